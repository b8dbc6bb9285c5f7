/*
 * Checks the request built for an OMLX server and what different replies turn into. The first part
 * builds requests with no host configured and picks their URL, headers and JSON body apart. The
 * second points omlx_host at a local stub, hands it one answer at a time and records either the
 * rewrite or the fallback thrown. Both parts share the configuration and the keychain, so the
 * order matters: the key or the host is set before the call that depends on it and cleared
 * afterwards.
 */
#include "velmot/core/Config.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/models/OMLXKey.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/selftest/kit/ChatStub.hpp"
#include "velmot/selftest/rephrase/Rephrase.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmot::rephrasecheck {

namespace {

using nlohmann::json;

// Follows the path one key at a time. A missing object, a missing key, a non-object on the way and
// a value of the wrong type come back as nullopt, so a malformed body shows up as a failed
// comparison and does not end the run with an exception. Numbers convert: 2048.0 read as int64_t
// is 2048.
template <class T> std::optional<T> member(const std::optional<json>& object, std::initializer_list<const char*> path)
{
    if (!object)
        return std::nullopt;
    const json* at = &*object;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key))
            return std::nullopt;
        // On a const json, operator[] cannot add a key and needs it to exist, so the test above
        // has to come first.
        at = &(*at)[key];
    }
    try {
        return at->get<T>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<json> parsed(std::string_view text)
{
    auto value = platform::parseJson(text);
    return value.is_discarded() ? std::nullopt : std::optional(value);
}

// Characters, not bytes, of UTF-8 text.
size_t characters(std::string_view text)
{
    // Continuation bytes in UTF-8 have the form 10xxxxxx, so counting the other bytes counts each
    // code point once: ’ is three bytes and adds 1.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
}

struct Reply {
    std::optional<std::string> text;
    std::optional<RephraseFallback> fallback;
};

} // namespace

void omlx(Context& c)
{
    auto& checks = c.checks;
    auto& keychain = c.env.keychain();
    checks.heading("OMLX.rephraseRequest");
    {
        // The built-in server: the settings name none.
        Config::remove({ "omlx_host" });
        // The key is there only while the first request is built. Clearing it right after lets the
        // second request, further down, be built without one.
        OMLXKey::store(keychain, std::string_view("k"));
        auto request = OMLX::rephraseRequest(keychain, "hello there", RephraseStyle::email, "qwen3-8b", 15);
        OMLXKey::store(keychain, std::nullopt);
        auto body = parsed(request.body);
        checks.expect(request.url.absoluteString(), std::string("http://127.0.0.1:8000/v1/chat/completions"),
            "to /v1/chat/completions");
        checks.expect(request.method, std::string("POST"), "posted");
        auto maxTokens = member<int64_t>(body, { "max_tokens" });
        checks.expect(maxTokens, std::optional<int64_t>(2048), "max_tokens");
        checks.expect(maxTokens == 2048, true, "is 2048");
        checks.expect(member<bool>(body, { "chat_template_kwargs", "enable_thinking" }), std::optional(false),
            "enable_thinking false");
        checks.expect(member<double>(body, { "temperature" }), std::optional(0.2), "temperature 0.2");
        checks.expect(member<bool>(body, { "stream" }), std::optional(false), "not streamed");
        checks.expect(member<std::string>(body, { "model" }), std::optional<std::string>("qwen3-8b"), "the chosen model");
        std::vector<std::string> roles;
        std::optional<std::string> first, last;
        // contains comes first because operator[] on this non-const body would add a null messages
        // entry.
        if (body && body->contains("messages") && (*body)["messages"].is_array()) {
            for (const auto& message : (*body)["messages"]) {
                auto text = member<std::string>(message, { "content" });
                roles.push_back(member<std::string>(message, { "role" }).value_or(""));
                if (!first)
                    first = text;
                last = text;
            }
        }
        checks.expect(roles, { "system", "user" }, "the instructions, then the take");
        checks.expect(last, std::optional<std::string>("Transcript: hello there"), "the take as a transcript, not a request");
        checks.expect(first.value_or("").find("email") != std::string::npos, true, "the style's instructions");
        checks.expect(platform::headerValue(request.headers, "Authorization"), std::optional<std::string>("Bearer k"),
            "the key, when there is one");
        auto bare = OMLX::rephraseRequest(keychain, "x", RephraseStyle::rephrase, "m", 15);
        checks.expect(platform::headerValue(bare.headers, "Authorization"), std::optional<std::string>(),
            "and none when there is not");
    }

    checks.heading("OMLX.rephrase — through a stub, never a server");
    ChatStub stub;
    auto session = stub.session(c.env.http());
    const OMLX::Link link { *session, keychain };
    // The answer and the host have to be in place before the call. The host is set anew each time
    // because the untrusted case needs the stub's secure address. An exception other than a
    // fallback goes to checks and leaves both fields of the Reply empty.
    auto reply = [&](int status, std::string text) {
        stub.answer(status, std::move(text));
        Config::set("omlx_host", status == ChatStub::kUntrusted ? stub.secureUrl() : stub.url());
        Reply out;
        try {
            out.text = OMLX::rephrase(link, "so um hi", RephraseStyle::rephrase, "m", 15);
        } catch (const RephraseFallback& fallback) {
            out.fallback = fallback;
        } catch (const std::exception& error) {
            checks.caught("rephrase", error);
        }
        return out;
    };
    checks.expect(reply(200, R"({"choices":[{"message":{"content":"Hi."},"finish_reason":"stop"}]})").text,
        std::optional<std::string>("Hi."), "a finished reply is the rewrite");
    auto bodies = stub.bodies();
    checks.expect(bodies.empty() ? std::nullopt : member<int64_t>(parsed(bodies.back()), { "max_tokens" }),
        std::optional<int64_t>(2048), "and the body on the wire carries max_tokens");
    // Status 200 and non-empty content are not enough: finish_reason is what tells this half
    // sentence from a whole reply.
    checks.expect(
        printed(reply(200, R"({"choices":[{"message":{"content":"Hi Tom, thanks for"},"finish_reason":"length"}]})").fallback),
        printed(RephraseFallback::truncated()), "finish_reason length is a failure, never a result");
    checks.expect(reply(200, R"({"choices":[{"message":{"content":""},"finish_reason":"stop"}]})").text,
        std::optional<std::string>(""), "an empty reply comes back empty");
    checks.expect(printed(reply(200, R"({"choices":[]})").fallback), printed(RephraseFallback::empty()),
        "no choice at all is empty");
    checks.expect(printed(reply(401, "{}").fallback), printed(RephraseFallback::unavailable("oMLX wants an API key")),
        "401: wants a key");
    checks.expect(printed(reply(500, R"({"error":{"message":"model not loaded"}})").fallback),
        printed(RephraseFallback::failed("model not loaded")), "500: oMLX's own words");
    auto untrusted = reply(ChatStub::kUntrusted, "");
    checks.expect(printed(untrusted.fallback), printed(RephraseFallback::unavailable("oMLX’s HTTPS couldn’t be verified")),
        "a certificate it cannot verify: a few words");
    // 18 characters of lead-in and 33 of reason make 51. The ’ and · take several bytes each,
    // hence a count of characters.
    checks.expect(untrusted.fallback && characters("Typed as spoken · " + untrusted.fallback->reason()) < 60, true,
        "a line the pill can hold, not a paragraph");

    // hosts is checked after this one request, so what the earlier ones left in the stub has to go
    // first.
    stub.clear();
    auto redirected = reply(ChatStub::kRedirect, "{}");
    checks.expect(redirected.fallback ? std::optional(redirected.fallback->kind() == RephraseFallback::Kind::failed)
                                      : std::nullopt,
        std::optional(true), "a 307 is a failure");
    // A 307 keeps method and body, so a client that followed it would post the take to the other
    // host.
    checks.expect(stub.hosts(), { "127.0.0.1" }, "and the text never went on to " + ChatStub::otherHost());
    session->invalidateAndCancel();
    Config::remove({ "omlx_host" });
}

} // namespace velmot::rephrasecheck
