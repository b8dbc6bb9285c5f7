/*
 * Talks to an oMLX server over HTTP: it lists models, loads one, transcribes a recording and
 * rewrites text through chat. request() builds each request from the server address and key as
 * they are at that moment. send() turns transport errors into Trouble but hands back any HTTP
 * status for the caller to judge; load goes round it and ignores failures. Model names,
 * transcripts, rewrites and the server's error messages pass through safe() before they leave, and
 * rephrase recasts Trouble as RephraseFallback.
 */
#include "velmot/models/OMLX.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/input/TextInjector.hpp"
#include "velmot/models/OMLXKey.hpp"
#include "velmot/platform/HttpFraming.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/Uuid.hpp"
#include "velmot/text/Rephrase.hpp"
#include "velmot/text/RephrasePrompt.hpp"

#include <algorithm>
#include <cctype>

namespace velmot::OMLX {

using nlohmann::json;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::Seconds;
using platform::Url;
using platform::UrlError;

namespace {

// Used by get() alone; loading a model and transcribing may take up to the longer limit below.
constexpr Seconds kGetTimeout { 5 };
constexpr Seconds kLongTimeout { 300 };
constexpr std::string_view kStatusPath = "/v1/models/status";
constexpr std::string_view kTranscriptionsPath = "/v1/audio/transcriptions";
constexpr std::string_view kCrlf = "\r\n";

std::string lowered(std::string_view text)
{
    std::string result(text);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 127 can be where char is signed.
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

// The server rules: an http or https URL with a host, no user, password, query or fragment and a
// usable port; the scheme lower-cased and trailing slashes gone.
std::optional<Url> server(Url url)
{
    url.scheme = lowered(url.scheme);
    if (url.scheme != "http" && url.scheme != "https")
        return std::nullopt;
    if (!url.host || url.host->empty())
        return std::nullopt;
    if (url.user || url.password || url.query || url.fragment)
        return std::nullopt;
    if (url.port && (*url.port < 1 || *url.port > 65535))
        return std::nullopt;
    while (url.path.ends_with('/'))
        url.path.pop_back();
    return url;
}

// Separates a server that answered but could not be verified from one that did not answer, because
// the user needs different advice: send() maps these errors to untrusted and not to unreachable.
bool isTLSFailure(UrlError error)
{
    switch (error) {
    case UrlError::secureConnectionFailed:
    case UrlError::certificateUntrusted:
    case UrlError::certificateBadDate:
    case UrlError::certificateUnknownRoot:
    case UrlError::certificateNotYetValid:
    case UrlError::clientCertificateRejected:
    case UrlError::clientCertificateRequired:
        return true;
    default:
        return false;
    }
}

// A key that cannot stand in a header line as it is (a line break, a NUL) would corrupt the
// request: it is not sent.
bool fitsInHeader(std::string_view key)
{
    // The length 3 is spelled out because a view made from the bare literal would end at its NUL,
    // and a key containing a NUL would then be let through.
    return key.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Builds a multipart form with two parts, the model name and the recording. Each part opens with
// "--" and the boundary, an empty line ends its headers, and the closing delimiter carries a
// further "--". The boundary must be the one named in the Content-Type header.
std::string body(std::span<const uint8_t> wav, std::string_view model, std::string_view boundary)
{
    std::string result;
    // Three boundaries are written and the fixed text comes to less than 200 bytes, so this covers
    // the whole body and the recording is not copied again by a growing buffer.
    result.reserve(wav.size() + model.size() + 4 * boundary.size() + 200);
    result.append("--").append(boundary).append(kCrlf);
    result.append("Content-Disposition: form-data; name=\"model\"").append(kCrlf).append(kCrlf);
    result.append(model).append(kCrlf);
    result.append("--").append(boundary).append(kCrlf);
    result.append("Content-Disposition: form-data; name=\"file\"; filename=\"take.wav\"").append(kCrlf);
    result.append("Content-Type: audio/wav").append(kCrlf).append(kCrlf);
    result.append(reinterpret_cast<const char*>(wav.data()), wav.size());
    result.append(kCrlf).append("--").append(boundary).append("--").append(kCrlf);
    return result;
}

std::optional<json> jsonObject(std::string_view text)
{
    // Callers look members up by name, so a reply that is an array, a number or a bare string
    // counts as no answer.
    auto value = platform::parseJson(text);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

// The pointer refers into `object` and is valid only while that object lives unchanged; null means
// the member is absent or is not a string.
const std::string* stringMember(const json& object, std::string_view name)
{
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A text the server wrote, as it may be printed, logged, typed or kept: without escape sequences,
// other control characters or bidirectional overrides; line breaks only where `lines` keeps them.
std::string safe(std::string_view text, bool lines = false) { return TextInjector::typeable(text, lines); }

// The error message of a JSON error reply ({"error": {"message": ...}}), made safe.
std::optional<std::string> errorMessage(const std::optional<json>& reply)
{
    if (!reply)
        return std::nullopt;
    auto error = reply->find("error");
    if (error == reply->end() || !error->is_object())
        return std::nullopt;
    const std::string* message = stringMember(*error, "message");
    return message ? std::optional(safe(*message)) : std::nullopt;
}

// The ids of the served models of `type`, made safe, in the server's order. Throws noStatus when
// the status answer has no usable "models" list, and get()'s troubles.
std::vector<std::string> servedModels(const Link& link, std::string_view type, std::stop_token stop)
{
    auto status = get(link, kStatusPath, std::move(stop));
    // get() gives nothing both for a status other than 200 and for a body that is no JSON object;
    // either is read as a server without a usable status route.
    if (!status)
        throw Trouble::noStatus();
    auto models = status->find("models");
    // A single entry that is not an object rejects the whole list, whereas an object without a
    // string type or id is merely skipped in the loop below.
    if (models == status->end() || !models->is_array()
        || !std::ranges::all_of(*models, [](const json& model) { return model.is_object(); }))
        throw Trouble::noStatus();
    std::vector<std::string> ids;
    for (const json& model : *models) {
        const std::string* kind = stringMember(model, "model_type");
        const std::string* id = stringMember(model, "id");
        if (kind && *kind == type && id)
            if (std::string name = safe(*id); !name.empty())
                ids.push_back(std::move(name));
    }
    return ids;
}

// Runs while a Trouble is being constructed, so a sentence that names the server shows the address
// configured at that moment. Only missing and badReply make use of the detail.
std::string describe(Trouble::Kind kind, const std::string& detail)
{
    switch (kind) {
    case Trouble::Kind::missing:
        return "oMLX is not serving " + detail + " any more";
    case Trouble::Kind::badReply:
        return detail;
    case Trouble::Kind::unreachable:
        return "no oMLX server at " + currentServer().absoluteString();
    case Trouble::Kind::untrusted: {
        Url current = currentServer();
        std::string host = current.host ? *current.host : current.absoluteString();
        return host
            + " answered, but Velmot could not open a verified HTTPS connection to it. Either that server does not "
              "speak HTTPS, or its certificate could not be verified. Velmot does not send a recording to a server it "
              "cannot identify. Give that server a certificate this Mac trusts, or type the address with an explicit "
              "http:// to send the recording in the clear on purpose.";
    }
    case Trouble::Kind::timedOut:
        return "no answer in time from oMLX at " + currentServer().absoluteString();
    case Trouble::Kind::needsKey:
        return "oMLX needs an API key — add it in Velmot's Model settings under Custom models, or switch off the key "
               "check in the oMLX dashboard";
    case Trouble::Kind::noStatus:
        return "this oMLX is too old to say which of its models transcribe speech — update it";
    }
    return detail;
}

} // namespace

// The base class is initialised first, so describe() reads `detail` before it is moved into the
// member.
Trouble::Trouble(Kind kind, std::string detail)
    : Error(describe(kind, detail))
    , kind_(kind)
    , detail_(std::move(detail))
{
}

std::string Trouble::plain() const
{
    // Quoted and escaped as a string literal; a byte that is no UTF-8 shows as U+FFFD.
    auto quoted = [this] { return json(detail_).dump(-1, ' ', false, json::error_handler_t::replace); };
    switch (kind_) {
    case Kind::missing:
        return "missing(" + quoted() + ")";
    case Kind::badReply:
        return "badReply(" + quoted() + ")";
    case Kind::unreachable:
        return "unreachable";
    case Kind::untrusted:
        return "untrusted";
    case Kind::timedOut:
        return "timedOut";
    case Kind::needsKey:
        return "needsKey";
    case Kind::noStatus:
        return "noStatus";
    }
    return "unknown";
}

// Uses the factory's session without redirects, so a 3xx answer comes back as a status; rephrase
// has a branch for it.
Link link(platform::HttpSessionFactory& http, platform::Keychain& keychain) { return { http.noRedirects(), keychain }; }

const Url& defaultHost()
{
    static const Url host = *Url::parse("http://127.0.0.1:8000");
    return host;
}

// Text with "://" keeps the scheme it was typed with. Otherwise the host picks one:
// "localhost:8000" becomes http, while "studio:8000" becomes https. Both routes end in server(),
// which may still refuse the address.
std::optional<Url> address(std::string_view typed)
{
    std::string text = unicode::toUtf8(unicode::trimmedBlanks(unicode::fromUtf8(typed)));
    if (text.empty())
        return std::nullopt;
    if (text.find("://") != std::string::npos) {
        auto url = Url::parse(text);
        return url ? server(std::move(*url)) : std::nullopt;
    }
    auto probe = Url::parse("http://" + text);
    if (!probe || !probe->host || probe->host->empty())
        return std::nullopt;
    std::string scheme = isLoopback(*probe->host) ? "http" : "https";
    auto url = Url::parse(scheme + "://" + text);
    return url ? server(std::move(*url)) : std::nullopt;
}

bool isLoopback(std::string_view host)
{
    std::string name = lowered(host);
    return name == "127.0.0.1" || name == "localhost" || name == "::1" || name == "[::1]";
}

std::optional<std::string> insecureWarning(const Url& server)
{
    // The closing sentence about the API key holds only because requestKey withholds it under the
    // same test; change the two together.
    if (lowered(server.scheme) != "http" || !server.host || server.host->empty() || isLoopback(*server.host))
        return std::nullopt;
    return *server.host + " is plain HTTP, so your recordings travel to it unencrypted "
        + "and anything on the path can read them. Use an https:// address if that server has one."
        + " Velmot does not send your oMLX API key to it.";
}

// Reads the setting on each call, so a new address takes effect with the next request. A missing
// or unusable entry gives the default host.
Url currentServer()
{
    if (auto typed = Config::stringValue(SettingsKey::omlxHost.key))
        if (auto url = address(*typed))
            return *url;
    return defaultHost();
}

std::optional<std::string> requestKey(platform::Keychain& keychain, const Url& server)
{
    // A URL without a host counts as another machine, so in doubt the key stays back. Over https
    // the key goes to any host, and over http only to loopback.
    bool plainToAnotherMachine
        = lowered(server.scheme) == "http" && (!server.host || !isLoopback(*server.host));
    if (plainToAnotherMachine)
        return std::nullopt;
    // A key typed in Velmot wins; the one from oMLX's local settings is looked up only when none
    // was typed.
    auto key = OMLXKey::typed(keychain);
    if (!key)
        key = OMLXKey::localSettings();
    // A typed key that does not fit is not replaced by the local one: the request then goes out
    // without a key.
    if (key && !fitsInHeader(*key))
        return std::nullopt;
    return key;
}

HttpRequest request(platform::Keychain& keychain, std::string method, std::string_view path, Seconds timeout)
{
    // Read once, so that the key is judged against the same address the request goes to, even if
    // the setting changes in between.
    Url current = currentServer();
    HttpRequest request;
    request.method = std::move(method);
    request.url = current;
    // Appended and not assigned, so a base path survives: "/base" with "/v1/models/status" gives
    // "/base/v1/models/status".
    request.url.path += path;
    request.timeout = timeout;
    if (auto key = requestKey(keychain, current))
        request.headers.emplace_back("Authorization", "Bearer " + *key);
    return request;
}

// Encodes each segment between slashes separately, so the slashes themselves survive: "org/my
// model" with "/load" gives "/v1/models/org/my%20model/load".
std::string modelPath(std::string_view name, std::string_view suffix)
{
    std::string path = "/v1/models/";
    size_t start = 0;
    while (true) {
        size_t slash = name.find('/', start);
        std::string_view segment = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // Percent-encoding leaves dots as they are, and a "." or ".." segment may be resolved as a
        // path step, so the request would reach a different route.
        if (segment == "." || segment == "..")
            throw Trouble::badReply("oMLX's model name " + std::string(name) + " cannot be used in a request path");
        path += platform::percentEncodedSegment(segment);
        if (slash == std::string_view::npos)
            break;
        path += '/';
        start = slash + 1;
    }
    return path.append(suffix);
}

// Called for its exception only; the path is thrown away. This lets a caller reject a name before
// making any request with it.
void refuseUnusableName(std::string_view name) { modelPath(name, {}); }

std::optional<json> get(const Link& link, std::string_view path, std::stop_token stop)
{
    HttpResponse response = send(request(link.keychain, "GET", path, kGetTimeout), link.session, std::move(stop));
    // Tested before the general check so that a missing or wrong key is reported as such and not
    // mistaken for a server that lacks the route.
    if (response.status == 401 || response.status == 403)
        throw Trouble::needsKey();
    if (response.status != 200)
        return std::nullopt;
    return jsonObject(response.body);
}

std::vector<std::string> speechModels(const Link& link, std::stop_token stop)
{
    return servedModels(link, "audio_stt", std::move(stop));
}

void load(const Link& link, std::string_view name, std::stop_token stop)
{
    // Built outside the try block on purpose: an unusable name still throws to the caller, while
    // trouble with the request itself is swallowed.
    std::string path = modelPath(name, "/load");
    try {
        HttpRequest load = request(link.keychain, "POST", path, kLongTimeout);
        // The result is dropped, so neither a transport error nor an error status is noticed here.
        link.session.perform(load, std::move(stop));
    } catch (const std::exception&) {
        // A model that did not load shows up as a failing transcription.
    }
}

std::string transcribe(const Link& link, std::span<const uint8_t> wav, std::string_view model, std::stop_token stop)
{
    // A fresh random boundary for each upload makes it practically impossible for the recording's
    // bytes to contain the delimiter.
    std::string boundary = "velmot-" + uuidString();
    HttpRequest upload = request(link.keychain, "POST", kTranscriptionsPath, kLongTimeout);
    upload.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
    upload.body = body(wav, model, boundary);

    // A long take's reply may run to many megabytes: its text is taken out of the reply's own
    // buffer, and made safe into one more.
    HttpResponse response = send(upload, link.session, stop);
    upload.body = {};
    if (response.status == 401 || response.status == 403)
        throw Trouble::needsKey();
    if (response.status == 200) {
        static constexpr std::string_view kText[] = { "text" };
        // The body is moved from here, which is fine because this branch always returns or throws
        // and the error lookup further down never sees it.
        auto text = platform::takeJsonString(std::move(response.body), kText);
        // Only a missing text is an error; an empty one, or one of nothing but white space, comes
        // back as an empty string.
        if (!text)
            throw Trouble::badReply("oMLX's reply had no text");
        std::string made = safe(*text);
        // Lets go of the raw text once the cleaned one exists, so a long transcript is not held
        // twice.
        text.reset();
        unicode::trim(made, unicode::Spaces::whiteSpace);
        return made;
    }
    static constexpr std::string_view kMessage[] = { "error", "message" };
    if (auto message = platform::takeJsonString(std::move(response.body), kMessage))
        throw Trouble::badReply(safe(*message));
    // Reached when the reply carries no error message; a 500 then reads "oMLX returned 500".
    throw Trouble::badReply("oMLX returned " + std::to_string(response.status));
}

// Returns a response whatever its status, so callers must check for 401, 403 and other codes
// themselves. Only a transport error throws, and the specific kinds are tested first because
// unreachable takes whatever is left.
HttpResponse send(const HttpRequest& request, platform::HttpSession& session, std::stop_token stop)
{
    auto result = session.perform(request, stop);
    if (auto* response = std::get_if<HttpResponse>(&result))
        return std::move(*response);
    UrlError error = std::get<UrlError>(result);
    if (isTLSFailure(error))
        throw Trouble::untrusted();
    if (error == UrlError::timedOut)
        throw Trouble::timedOut();
    if (auto refused = platform::refusedAnswer(error, request.bodyLimit))
        throw Trouble::badReply("oMLX’s reply " + *refused);
    throw Trouble::unreachable();
}

HttpRequest rephraseRequest(
    platform::Keychain& keychain, std::string_view text, RephraseStyle style, std::string_view model, double timeout)
{
    // The request may last five seconds longer than the caller's limit, so a timeout of 10 gives
    // 15.
    HttpRequest chat = request(keychain, "POST", "/v1/chat/completions", Seconds(timeout + 5));
    chat.headers.emplace_back("Content-Type", "application/json");
    json body = {
        { "model", std::string(model) },
        { "messages",
            json::array({ { { "role", "system" }, { "content", RephrasePrompt::instructions(style) } },
                { { "role", "user" }, { "content", RephrasePrompt::prompt(text) } } }) },
        { "max_tokens", 2048 },
        { "temperature", 0.2 },
        { "stream", false },
        { "chat_template_kwargs", { { "enable_thinking", false } } },
    };
    // With the default handler, dump() throws on invalid UTF-8; here a bad byte in the text
    // becomes U+FFFD and the request still goes out.
    chat.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return chat;
}

// Sends the text as one chat request and returns the first choice's content. Each Trouble raised
// on the way, and each unusable answer, becomes a RephraseFallback with its reason, so callers
// need not know the Trouble kinds; other exceptions pass through unchanged.
std::string rephrase(const Link& link, std::string_view text, RephraseStyle style, std::string_view model,
    double timeout, std::stop_token stop)
{
    HttpResponse response;
    try {
        response = send(rephraseRequest(link.keychain, text, style, model, timeout), link.session, stop);
    } catch (const Trouble& trouble) {
        if (trouble.kind() == Trouble::Kind::untrusted)
            throw RephraseFallback::unavailable("oMLX’s HTTPS couldn’t be verified");
        if (trouble.kind() == Trouble::Kind::timedOut)
            throw RephraseFallback::timedOut();
        if (trouble.kind() == Trouble::Kind::badReply)
            throw RephraseFallback::failed(trouble.detail());
        throw RephraseFallback::unavailable("oMLX isn’t answering");
    }
    // Parsed before the status is looked at, since both a rewrite and an error message are read
    // from it.
    auto reply = jsonObject(response.body);
    const int status = response.status;
    if (status == 200) {
        // The default iterator is only a placeholder: the next condition tests `reply` first and
        // so never compares it.
        auto choices = reply ? reply->find("choices") : json::iterator();
        if (!reply || choices == reply->end() || !choices->is_array() || choices->empty()
            || !std::ranges::all_of(*choices, [](const json& choice) { return choice.is_object(); }))
            throw RephraseFallback::empty();
        const json& first = choices->front();
        // The answer ran into the token limit, so what arrived is only part of a rewrite; it is
        // refused and not passed off as complete.
        if (const std::string* finish = stringMember(first, "finish_reason"); finish && *finish == "length")
            throw RephraseFallback::truncated();
        auto message = first.find("message");
        // A choice without a usable message gives an empty string and not an exception, as does
        // one without string content, so callers have to expect an empty rewrite.
        if (message == first.end() || !message->is_object())
            return {};
        // A rewrite may have lines (an email): they stay.
        const std::string* content = stringMember(*message, "content");
        return content ? safe(*content, /*lines=*/true) : std::string();
    }
    if (status >= 300 && status <= 399)
        throw RephraseFallback::failed("oMLX answered with a redirect, which Velmot doesn’t follow");
    if (status == 401 || status == 403)
        throw RephraseFallback::unavailable("oMLX wants an API key");
    if (auto message = errorMessage(reply))
        throw RephraseFallback::failed(*message);
    throw RephraseFallback::failed("oMLX returned " + std::to_string(status));
}

std::function<std::string(const std::string&, RephraseStyle, const std::string&, double, std::stop_token)>
rephraseChat(platform::HttpSessionFactory& http, platform::Keychain& keychain)
{
    // Both references are captured, not copied, so the factory and the keychain must outlive the
    // returned function. The link is made anew on each call.
    return [&http, &keychain](const std::string& text, RephraseStyle style, const std::string& model, double timeout,
               std::stop_token stop) { return rephrase(link(http, keychain), text, style, model, timeout, std::move(stop)); };
}

// Differs from speechModels only in the model type it asks for, and throws the same Troubles.
std::vector<std::string> languageModels(const Link& link, std::stop_token stop)
{
    return servedModels(link, "llm", std::move(stop));
}

} // namespace velmot::OMLX
