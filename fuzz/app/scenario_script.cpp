// The scenario's "person" and "engine" keys, whatever JSON the scenario file holds: they read
// whole or are refused with one line that names the scenario file, and what reads is within its
// rules (times from 0 to a day, every act named, every audio file one that read, every menu act a
// row's title, every focus act an app or an element, every model one of the catalogue's on-device
// models). Audio names stay inside the scratch folder, which holds
// "speech.wav" (a tenth of a second of tone) and "notes.txt" (not audio).
#include "FuzzSupport.hpp"

#include "velmot/app/sim/ScenarioScript.hpp"
#include "velmot/audio/WAVWriter.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

using namespace velmot;
using platform::sim::ScenarioScript;

namespace {

const std::filesystem::path& scenarioFile()
{
    static const std::filesystem::path file = [] {
        std::vector<float> tone(1600);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.17));
        auto wav = WAVWriter::data(tone, 16000);
        PrivateFile::write(std::as_bytes(std::span(wav)), fuzz::scratch() / "speech.wav");
        PrivateFile::write("not audio", fuzz::scratch() / "notes.txt");
        return fuzz::scratch() / "scenario.json";
    }();
    return file;
}

// Audio names that could reach a device or a folder outside the scratch space are not read.
bool staysInScratch(const nlohmann::json& root)
{
    auto person = root.find("person");
    if (person == root.end() || !person->is_array())
        return true;
    for (const auto& act : *person) {
        if (!act.is_object())
            continue;
        auto speak = act.find("speak");
        if (speak != act.end() && speak->is_string()) {
            const auto& name = speak->get_ref<const std::string&>();
            if (name.find('/') != std::string::npos || name.starts_with("."))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto root = nlohmann::json::parse(fuzz::bytes(data, size), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || (root.is_object() && !staysInScratch(root)))
        return 0;
    const auto& file = scenarioFile();
    ScenarioScript script;
    try {
        script = platform::sim::readScenarioScript(root, file);
    } catch (const platform::sim::ScenarioScriptError& error) {
        std::string_view line = error.what();
        fuzz::check(line.starts_with(file.string() + ": "), "a refusal names the scenario file");
        fuzz::check(line.find('\n') == std::string_view::npos && line.find('\r') == std::string_view::npos,
            "a refusal is one line");
        fuzz::check(line.size() < 1024, "a refusal stays short");
        return 0;
    }
    auto person = root.is_object() ? root.find("person") : root.end();
    size_t acts = person != root.end() ? person->size() : 0;
    fuzz::check(script.person.size() == acts, "every act is read");
    for (size_t i = 0; i < script.person.size(); ++i) {
        const auto& act = script.person[i];
        fuzz::check(act.at.count() >= 0 && act.at.count() <= ScenarioScript::kLatestAct, "times lie within a day");
        fuzz::check(act.label.starts_with("person act " + std::to_string(i + 1) + " "), "every act is named");
        if (act.verb == platform::sim::PersonAct::Verb::speak)
            fuzz::check(act.audio == fuzz::scratch() / "speech.wav", "only the audio file that reads is spoken");
        if (act.verb == platform::sim::PersonAct::Verb::menu)
            fuzz::check(!act.name.empty(), "a menu act names its row");
        if (act.verb == platform::sim::PersonAct::Verb::focus)
            fuzz::check(!act.name.empty() || act.element.has_value(), "a focus act names an app or an element");
    }
    for (const auto& id : script.engine.installed) {
        auto model = ModelRegistry::find(id);
        fuzz::check(model && model->engine != Engine::omlx, "installed models are on-device catalogue models");
    }
    return 0;
}
