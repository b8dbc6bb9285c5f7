#pragma once

#include "velmot/platform/Error.hpp"
#include "velmot/platform/Http.hpp"
#include "velmot/platform/Keychain.hpp"
#include "velmot/platform/Url.hpp"
#include "velmot/text/RephraseStyle.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmot {

// The client of the oMLX server the user runs: its address, the speech models it serves, loading
// one, and transcribing a take. Stateless: the settings file (omlx_host) and the key are read
// again for every request. Requests block the calling thread until the server answers: call them
// from background work, never on the main sequence. What the server wrote (a transcript, a model
// id, an error message, a rewrite) comes out made safe as typed text is (TextInjector::typeable),
// only a rewrite keeping its line breaks. Any thread.
namespace OMLX {

    // Every oMLX failure, with its sentence in what().
    class Trouble : public Error {
    public:
        enum class Kind { missing, badReply, unreachable, untrusted, timedOut, needsKey, noStatus };

        static Trouble missing(std::string name) { return Trouble(Kind::missing, std::move(name)); }
        static Trouble badReply(std::string text) { return Trouble(Kind::badReply, std::move(text)); }
        static Trouble unreachable() { return Trouble(Kind::unreachable); }
        static Trouble untrusted() { return Trouble(Kind::untrusted); }
        static Trouble timedOut() { return Trouble(Kind::timedOut); }
        static Trouble needsKey() { return Trouble(Kind::needsKey); }
        static Trouble noStatus() { return Trouble(Kind::noStatus); }

        Kind kind() const { return kind_; }
        // The served name of `missing`, the text of `badReply`; empty for the other kinds.
        const std::string& detail() const { return detail_; }
        // The case and its value as a developer reads them ("badReply(\"text\")", "unreachable"):
        // what a log line shows instead of the sentence.
        std::string plain() const;
        // The same case with the same text (the server named in a sentence does not count).
        bool operator==(const Trouble& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

    private:
        // The sentence names the current server as it stands when the trouble is made.
        explicit Trouble(Kind kind, std::string detail = {});
        Kind kind_;
        std::string detail_;
    };

    // What a request goes out on and where its key comes from.
    struct Link {
        platform::HttpSession& session;
        platform::Keychain& keychain;
    };
    // The shared session of `http` that refuses redirects, and the keychain.
    Link link(platform::HttpSessionFactory& http, platform::Keychain& keychain);

    // http://127.0.0.1:8000, the server used while omlx_host names no valid address.
    const platform::Url& defaultHost();

    // The address a person typed as a server URL, or nothing. A bare host gets http:// when it is
    // this machine and https:// otherwise; only http and https with a host and without user,
    // password, query or fragment pass; trailing slashes go.
    std::optional<platform::Url> address(std::string_view typed);
    // 127.0.0.1, localhost, ::1 and [::1] in any letter case.
    bool isLoopback(std::string_view host);
    // The warning for a plain-HTTP server on another machine; nothing for any other server.
    std::optional<std::string> insecureWarning(const platform::Url& server);
    // address() of omlx_host when it gives one, else defaultHost(). Reads the settings file.
    platform::Url currentServer();

    // The key that goes with a request to `server`: the typed one, else oMLX's own key while the
    // configured server is this machine. Never a key for plain HTTP to another machine: that
    // request goes without one (its refusal then reads as needing a key).
    std::optional<std::string> requestKey(platform::Keychain& keychain, const platform::Url& server);

    // A request to the current server at `path` (appended to the server's own path), with the
    // key's "Authorization" header when there is a key for it.
    platform::HttpRequest request(
        platform::Keychain& keychain, std::string method, std::string_view path, platform::Seconds timeout);

    // "/v1/models/" + the served name + `suffix`, each segment of the name percent-encoded. A name
    // with a "." or ".." segment throws badReply: it would name another path.
    std::string modelPath(std::string_view name, std::string_view suffix);
    // Throws modelPath()'s badReply when `name` cannot be used in a request path; else nothing.
    void refuseUnusableName(std::string_view name);

    // The JSON object of a 200 answer to a GET of `path`, or nothing (another status, a body that
    // is no JSON object). Throws needsKey for 401 and 403, and send()'s troubles (`stop` ends the
    // request as unreachable). 5 s time-out.
    std::optional<nlohmann::json> get(const Link& link, std::string_view path, std::stop_token stop = {});

    // The ids of the served models whose model_type is "audio_stt", in the server's order. Throws
    // noStatus when the status answer has no usable "models" list, and get()'s troubles.
    std::vector<std::string> speechModels(const Link& link, std::stop_token stop = {});

    // Asks the server to load a served model. A name that cannot be used in a request path throws
    // modelPath()'s badReply before any request; every failure of the request is swallowed: a model
    // that did not load shows up as a failing transcription later. 300 s time-out; `stop` ends the
    // request.
    void load(const Link& link, std::string_view name, std::stop_token stop = {});

    // The text the server hears in one WAV file (trimmed). Throws needsKey for 401 and 403,
    // badReply for an error or an answer without text, and send()'s troubles (`stop` ends the
    // request as unreachable). 300 s time-out.
    std::string transcribe(
        const Link& link, std::span<const uint8_t> wav, std::string_view model, std::stop_token stop = {});

    // Performs the request; any answer comes back unchanged whatever its status. A failure below
    // HTTP throws untrusted (TLS set-up or certificate), timedOut (the request's time-out), or
    // unreachable (anything else, a cancel included).
    platform::HttpResponse send(
        const platform::HttpRequest& request, platform::HttpSession& session, std::stop_token stop = {});

    // The chat request that rewrites a take on the current server: the style's instructions as the
    // system message, "Transcript: " + text as the user message, time-out `timeout` + 5 s, and the
    // key as requestKey() allows it.
    platform::HttpRequest rephraseRequest(platform::Keychain& keychain, std::string_view text, RephraseStyle style,
        std::string_view model, double timeout);

    // The served model's raw reply to the chat request (not yet cleaned). Throws RephraseFallback
    // for every failure it knows (status, empty or cut reply, transport); stops when `stop` asks.
    std::string rephrase(const Link& link, std::string_view text, RephraseStyle style, std::string_view model,
        double timeout, std::stop_token stop = {});

    // rephrase() as the rewrite of a take asks for it, on a link made afresh for every request.
    std::function<std::string(const std::string& text, RephraseStyle style, const std::string& model, double timeout,
        std::stop_token stop)>
    rephraseChat(platform::HttpSessionFactory& http, platform::Keychain& keychain);

    // The ids of the served models whose model_type is "llm", in the server's order. Throws as
    // speechModels() does.
    std::vector<std::string> languageModels(const Link& link, std::stop_token stop = {});

} // namespace OMLX

} // namespace velmot
