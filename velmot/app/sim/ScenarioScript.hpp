#pragma once

#include "velmot/platform/Error.hpp"
#include "velmot/platform/Types.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmot::platform::sim {

class SimSpeech;

// One thing the scenario's person does, at a time counted from the moment the key monitor's
// event tap runs.
struct PersonAct {
    enum class Verb { press, release, speak, focus, menu, sleep, wake, lock, unlock, quit };
    // focus: a new focused element in the app, instead of the one it has.
    struct Element {
        std::string text;
        bool editable = true;
    };

    Seconds at { 0 };
    Verb verb = Verb::quit;
    uint16_t keyCode = 0;
    uint64_t flag = 0; // the modifier flag of a modifier key; 0: an ordinary key (key-down, key-up)
    std::filesystem::path audio = {}; // speak: the file, made absolute
    std::string name = {}; // focus: the app, as the scenario names it; menu: the row's title
    std::optional<Element> element = {};
    // speak: the file as the check decoded it (16 kHz mono), so it is decoded once
    std::shared_ptr<const std::vector<float>> decoded = {};
    // speak: the file at the default input's rate (the rate and the samples), converted before
    // any take listens
    std::optional<std::pair<double, std::shared_ptr<const std::vector<float>>>> converted = {};
    std::string label = {}; // "person act 3 {…}", for lines about it
};

// What the simulated on-device engines answer and which models are on disk.
struct EngineScript {
    std::vector<std::string> hears; // one text per transcription, or per utterance (SpokenTexts)
    std::vector<std::string> installed; // catalogue ids of on-device models
};

// The scenario's "person" and "engine" keys, read and checked whole.
struct ScenarioScript {
    std::vector<PersonAct> person; // in the file's order
    EngineScript engine;

    // The latest time an act may name, in seconds.
    static constexpr double kLatestAct = 86400;
};

// An act (or engine entry) the scenario cannot carry out. what() is one line naming the scenario
// file and the act, for standard error.
class ScenarioScriptError : public Error {
public:
    using Error::Error;
};

// Reads "person" and "engine" from the scenario's root object (absent keys mean no acts, no
// answers, no models); "apps" and "devices" only for the names a "focus" or "menu" act may use.
// Relative audio paths are taken from the folder of `scenarioFile`; each audio file is decoded once
// to prove it reads.
// Throws ScenarioScriptError for the first act it cannot carry out: an unknown key name or code, an
// audio file that does not read, an app the scenario does not have, a menu row the agent's menu
// never shows, an unknown or missing verb, a bad "at", an unknown model. Writes nothing. Any thread.
ScenarioScript readScenarioScript(const nlohmann::json& root, const std::filesystem::path& scenarioFile);

// The "engine" key alone, read and checked as readScenarioScript does (no engine: no answers, no
// models). Throws ScenarioScriptError. Any thread.
EngineScript readEngineScript(const nlohmann::json& root, const std::filesystem::path& scenarioFile);

// Queues the engines' answers and puts the models on disk whole, recorded as the program's own
// downloads, under the home folder of the moment. Throws ScenarioScriptError when a model's files
// cannot be written. Call once at start, before the engines are used.
void applyEngineScript(const EngineScript& engine, SimSpeech& speech);

// What the engines hear when the person speaks: each "speak" act is one utterance, and every
// transcription with sound in it (live preview passes too) hears the next text of "hears" until the
// person speaks again, so a preview pass does not use up the take's text. Made after
// applyEngineScript, it takes the place of its one-per-transcription queue. Any thread.
class SpokenTexts {
public:
    SpokenTexts(std::vector<std::string> texts, SimSpeech& speech);
    // The person started the next utterance.
    void next();

private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> texts;
        size_t spoken = 0; // utterances begun
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace velmot::platform::sim
