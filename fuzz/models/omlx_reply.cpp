// oMLX's answers: the status with its model list and the reply to a transcription. The first byte
// picks the HTTP status (200 most of the time), the rest is the body. Every answer gives a list, a
// text or an oMLX trouble, never another exception; a listed model is a speech model of the body,
// made safe as typed text is, and a text is the body's "text" as nlohmann's own tree reads it, made
// safe and trimmed. No text, id or trouble that comes out holds a control character.
#include "FuzzSupport.hpp"

#include "velmot/input/TextInjector.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/sim/SimKeychain.hpp"
#include "velmot/platform/sim/StubTransport.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

using namespace velmot;
using namespace velmot::platform;
using nlohmann::json;

namespace {

bool holdsControl(std::string_view text)
{
    return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const platform::ScopedEnv config("VELMOT_CONFIG", (fuzz::scratch() / "config.json").string());
    static const platform::ScopedEnv settings("VELMOT_OMLX_SETTINGS", (fuzz::scratch() / "omlx.json").string());
    static constexpr std::array<int, 8> kStatuses = { 200, 200, 200, 200, 200, 401, 404, 500 };
    if (size == 0)
        return 0;
    int status = kStatuses[data[0] % kStatuses.size()];
    std::string body(fuzz::bytes(data + 1, size - 1));

    auto transport = std::make_shared<sim::StubTransport>([&](const HttpRequest&) -> HttpResult {
        HttpResponse response;
        response.status = status;
        response.httpVersion = "HTTP/1.1";
        response.body = body;
        return response;
    });
    HttpSession session(transport);
    sim::SimKeychain keychain;
    OMLX::Link link { session, keychain };

    try {
        auto models = OMLX::speechModels(link);
        fuzz::check(status == 200, "models are listed only from a 200 answer");
        auto parsed = platform::parseJson(body);
        for (const auto& id : models) {
            bool listed = false;
            for (const auto& model : parsed["models"]) {
                const json name = model.value("id", json());
                listed = listed
                    || (name.is_string() && TextInjector::typeable(name.get<std::string>(), false) == id
                        && model.value("model_type", json()) == "audio_stt");
            }
            fuzz::check(listed, "each listed model is a speech model of the answer");
            fuzz::check(!id.empty() && !holdsControl(id), "a listed id is not empty and holds no control character");
        }
    } catch (const OMLX::Trouble& trouble) {
        fuzz::check(!holdsControl(trouble.what()), "a trouble's sentence holds no control character");
    }

    const std::array<uint8_t, 4> wav = { 'R', 'I', 'F', 'F' };
    try {
        auto text = OMLX::transcribe(link, wav, "whisper");
        fuzz::check(status == 200, "a text comes only from a 200 answer");
        // What nlohmann's own tree of the body holds as its "text", made safe and trimmed.
        auto parsed = platform::parseJson(body);
        auto said = parsed.is_object() ? parsed.find("text") : parsed.end();
        fuzz::check(said != parsed.end() && said->is_string()
                && text == unicode::trimmed(TextInjector::typeable(said->get<std::string>(), false), unicode::Spaces::whiteSpace),
            "the text is the body's own text, made safe and trimmed");
        auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
        fuzz::check(text.empty() || (!blank(text.front()) && !blank(text.back())), "the text comes trimmed");
        fuzz::check(!holdsControl(text), "the text holds no control character");
    } catch (const OMLX::Trouble& trouble) {
        fuzz::check(!holdsControl(trouble.what()), "a trouble's sentence holds no control character");
    }
    return 0;
}
