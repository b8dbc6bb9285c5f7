// oMLX's answers to a rewrite and its list of language models. The first byte picks the HTTP
// status, or a reply refused on the way (too large, framing too large, no answer in time); the
// rest is the body. A rewrite gives a text or a rewrite fallback, never another exception: a text
// only from a 200 answer, and then exactly the first choice's content; a cut-off reply, a key
// refusal and a redirect each end as their own fallback. The list gives exactly the answer's
// language models, in order, their ids made typeable, or an oMLX trouble.
#include "FuzzSupport.hpp"

#include "velmot/input/TextInjector.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/HttpFraming.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/sim/SimKeychain.hpp"
#include "velmot/platform/sim/StubTransport.hpp"
#include "velmot/text/Rephrase.hpp"

#include <array>
#include <nlohmann/json.hpp>

using namespace velmot;
using namespace velmot::platform;
using nlohmann::json;

namespace {

// An HTTP status, or a failure below HTTP where it is negative.
constexpr std::array<int, 12> kOutcomes = { 200, 200, 200, 200, 200, 307, 401, 403, 500, -1, -2, -3 };

HttpResult outcome(int pick, const std::string& body)
{
    if (pick == -1)
        return platform::UrlError::dataLengthExceedsMaximum;
    if (pick == -2)
        return kFramingTooLarge;
    if (pick == -3)
        return platform::UrlError::timedOut;
    HttpResponse response;
    response.status = pick;
    response.httpVersion = "HTTP/1.1";
    response.body = body;
    return response;
}

// The first choice of a 200 answer, when the answer has an array of choices that are all objects.
const json* firstChoice(const json& reply)
{
    if (!reply.is_object() || !reply.contains("choices"))
        return nullptr;
    const json& choices = reply["choices"];
    if (!choices.is_array() || choices.empty())
        return nullptr;
    for (const auto& choice : choices)
        if (!choice.is_object())
            return nullptr;
    return &choices.front();
}

void checkRewrite(int pick, const std::string& body, OMLX::Link& link)
{
    using Kind = RephraseFallback::Kind;
    const json reply = platform::parseJson(body);
    try {
        std::string text = OMLX::rephrase(link, "hello there", RephraseStyle::rephrase, "qwen3-8b", 10);
        fuzz::check(pick == 200, "a rewrite comes only from a 200 answer");
        const json* first = firstChoice(reply);
        fuzz::check(first != nullptr, "a rewrite comes only from an answer with choices");
        const json* message = first && first->contains("message") ? &(*first)["message"] : nullptr;
        std::string content;
        if (message && message->is_object() && message->contains("content") && (*message)["content"].is_string())
            content = (*message)["content"].get<std::string>();
        // What a server sends is made safe to type where it comes in; a rewrite keeps its lines.
        fuzz::check(text == TextInjector::typeable(content, true), "the rewrite is the first choice's content, made typeable");
    } catch (const RephraseFallback& fallback) {
        if (pick == -3)
            fuzz::check(fallback.kind() == Kind::timedOut, "no answer in time is a time-out");
        if (pick == -1 || pick == -2)
            fuzz::check(fallback.kind() == Kind::failed && fallback.text().starts_with("oMLX’s reply "),
                "a refused reply says what was wrong with it");
        if (pick == 401 || pick == 403)
            fuzz::check(fallback == RephraseFallback::unavailable("oMLX wants an API key"), "a key refusal asks for a key");
        if (pick == 307)
            fuzz::check(fallback.kind() == Kind::failed && fallback.text().find("redirect") != std::string::npos,
                "a redirect is named");
        if (pick == 200) {
            const json* first = firstChoice(reply);
            bool cutOff = first && first->contains("finish_reason") && (*first)["finish_reason"] == "length";
            fuzz::check(fallback.kind() == (cutOff ? Kind::truncated : Kind::empty),
                "a 200 answer fails only for no choices or a cut-off reply");
            fuzz::check(cutOff || first == nullptr, "an answer with choices gives its text");
        }
    }
}

void checkModels(int pick, const std::string& body, OMLX::Link& link)
{
    try {
        auto models = OMLX::languageModels(link);
        fuzz::check(pick == 200, "models are listed only from a 200 answer");
        const json status = platform::parseJson(body);
        std::vector<std::string> expected;
        for (const auto& model : status.at("models")) {
            const json* type = model.contains("model_type") ? &model["model_type"] : nullptr;
            const json* id = model.contains("id") ? &model["id"] : nullptr;
            // An id is listed as it may be shown: made typeable, and left out when nothing remains.
            if (type && *type == "llm" && id && id->is_string())
                if (std::string shown = TextInjector::typeable(id->get<std::string>(), false); !shown.empty())
                    expected.push_back(std::move(shown));
        }
        fuzz::check(models == expected, "the list is the answer's language models, in order");
    } catch (const OMLX::Trouble& trouble) {
        if (pick == 401 || pick == 403)
            fuzz::check(trouble.kind() == OMLX::Trouble::Kind::needsKey, "a key refusal asks for a key");
        if (pick == -1 || pick == -2)
            fuzz::check(trouble.kind() == OMLX::Trouble::Kind::badReply && trouble.detail().starts_with("oMLX’s reply "),
                "a refused reply says what was wrong with it");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const platform::ScopedEnv config("VELMOT_CONFIG", (fuzz::scratch() / "config.json").string());
    static const platform::ScopedEnv settings("VELMOT_OMLX_SETTINGS", (fuzz::scratch() / "omlx.json").string());
    if (size == 0)
        return 0;
    const int pick = kOutcomes[data[0] % kOutcomes.size()];
    const std::string body(fuzz::bytes(data + 1, size - 1));

    auto transport = std::make_shared<sim::StubTransport>([&](const HttpRequest&) { return outcome(pick, body); });
    HttpSession session(transport);
    sim::SimKeychain keychain;
    OMLX::Link link { session, keychain };
    checkRewrite(pick, body, link);
    checkModels(pick, body, link);
    return 0;
}
