/*
 * Turns the "person" and "engine" parts of a scenario's JSON into checked values, and hands the
 * engine's part to the simulated speech. Reader does the checking: the first thing it can't accept
 * ends in a ScenarioScriptError of one line with the file, the place and the reason. Acts are
 * checked against the app names and menu titles the same scenario yields, so those sets are
 * gathered from the root before any act is read. Audio files are decoded during the reading, and
 * acts that speak the same file share the samples. SpokenTexts stands apart from the parsing: it
 * answers the transcriber with one text at a time, moved on by next().
 */
#include "velmot/app/sim/ScenarioScript.hpp"

#include "velmot/app/sim/Scenario.hpp"

#include "velmot/audio/AudioFileLoader.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/sim/SimAudio.hpp"
#include "velmot/platform/sim/SimSpeech.hpp"
#include "velmot/ui/model/MenuBarController.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace velmot::platform::sim {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr size_t kShownLength = 120;
// Key codes are kept in a uint16_t, and this is the largest it holds.
constexpr int64_t kLargestKeyCode = 65535;
// A verb added here also needs a branch in Reader::act or a row in kEvents: the last branch there
// counts on finding it.
constexpr std::string_view kVerbs[] = { "press", "release", "speak", "focus", "menu", "sleep", "wake", "lock", "unlock",
    "quit" };
// The verbs that take true, each a thing the system tells the program.
constexpr std::pair<std::string_view, PersonAct::Verb> kEvents[] = { { "sleep", PersonAct::Verb::sleep },
    { "wake", PersonAct::Verb::wake }, { "lock", PersonAct::Verb::lock }, { "unlock", PersonAct::Verb::unlock },
    { "quit", PersonAct::Verb::quit } };

// A JSON value as it appears in a line: compact, ASCII, cut short when long.
std::string shown(const json& value)
{
    // Bytes that aren't valid UTF-8 are replaced, where dump would throw by default. As all else
    // is escaped to ASCII, the cut below can't split a character.
    std::string text = value.dump(-1, ' ', true, json::error_handler_t::replace);
    // The dots count toward the limit: a text of 121 characters becomes 117 and three dots, while
    // one of exactly 120 stays whole.
    if (text.size() > kShownLength)
        text = text.substr(0, kShownLength - 3) + "...";
    return text;
}

// One short line whatever the path or a decoder's reason holds: a long path or reason loses its
// middle.
[[noreturn]] void refuse(const fs::path& file, std::string_view where, std::string_view reason)
{
    std::string line = fmt::format("{}: {}: {}", Scenario::shortened(file.string(), Scenario::kShownPath), where,
        Scenario::shortened(reason, Scenario::kShownReason));
    // Done on the finished line, so a line break in the path, the place or the reason is caught
    // alike.
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    throw ScenarioScriptError(line);
}

// A flag of 0 means an ordinary key. ScenarioPerson::perform picks the modifier or the plain key
// path by it.
struct Key {
    uint16_t code;
    uint64_t flag;
};

// A modifier named as the hands-free latch is its left-hand key.
std::optional<Key> leftKeyWith(uint64_t flag)
{
    // The flag alone can fit the keys on both sides of the keyboard, so the name decides which row
    // is taken.
    for (const auto& row : Hotkey::table())
        if (row.flag == flag && row.name.starts_with("left-"))
            return Key { static_cast<uint16_t>(row.keyCode), row.flag };
    return std::nullopt;
}

// A key by the settings file's names (push-to-talk keys, latch modifiers) or by key code; a code
// of a modifier key in the table carries that key's flag.
std::optional<Key> keyFrom(const json& value)
{
    if (value.is_string()) {
        auto name = value.get<std::string>();
        if (auto hotkey = Hotkey::named(name))
            return Key { static_cast<uint16_t>(hotkey->keyCode), hotkey->flag };
        if (auto latch = LatchKey::named(name))
            return leftKeyWith(latch->flag);
        return std::nullopt;
    }
    // Only integers pass: 49.0 is a floating-point value in JSON and is turned down like a list or
    // a boolean.
    if (!value.is_number_integer())
        return std::nullopt;
    // The parser stores a number without a minus sign as unsigned, and a huge one would wrap if
    // read as int64_t, so each kind is compared in its own type. 0 and 65535 pass; -1 and 65536
    // don't.
    if (value.is_number_unsigned() ? value.get<uint64_t>() > static_cast<uint64_t>(kLargestKeyCode)
                                   : value.get<int64_t>() < 0 || value.get<int64_t>() > kLargestKeyCode)
        return std::nullopt;
    auto code = static_cast<uint16_t>(value.get<int64_t>());
    for (const auto& row : Hotkey::table())
        if (row.keyCode == code)
            return Key { code, row.flag };
    // Not in the table, so it is pressed as an ordinary key.
    return Key { code, 0 };
}

// The names of the scenario's apps: its "apps" as listed, else the default machine's.
std::set<std::string> appNames(const json& root)
{
    std::set<std::string> names;
    auto apps = root.find("apps");
    // A scenario without a list of apps runs on the default machine, so a default Scenario is
    // asked for its names. An empty list is different: it gives no names, and every "focus" on a
    // named app is refused.
    if (apps == root.end() || !apps->is_array()) {
        Scenario machine;
        for (const auto& app : machine.apps())
            names.insert(app.name);
        return names;
    }
    // Entries of the wrong shape are passed over without a word; this only collects names to check
    // against.
    for (const auto& app : *apps)
        if (app.is_object())
            if (auto name = app.find("name"); name != app.end() && name->is_string())
                names.insert(name->get<std::string>());
    return names;
}

// The titles the agent's menu can show on the scenario's machine: its fixed rows, and a row for
// each input device (its name, and "System Default (name)" while it is the default).
std::set<std::string> menuTitles(const json& root)
{
    const auto& fixed = MenuBarController::fixedTitles();
    std::set<std::string> titles(fixed.begin(), fixed.end());
    std::vector<std::string> devices;
    auto listed = root.find("devices");
    // Without a list of devices the only input counted on is the built-in microphone.
    if (listed == root.end() || !listed->is_array())
        devices.push_back(SimAudio::builtInMicrophone().name);
    else
        for (const auto& device : *listed)
            if (device.is_object())
                if (auto name = device.find("name"); name != device.end() && name->is_string())
                    devices.push_back(name->get<std::string>());
    // Which device is the default isn't looked at, so each gets both titles: "Desk" allows "Desk"
    // and "System Default (Desk)".
    for (const auto& name : devices) {
        titles.insert(name);
        titles.insert("System Default (" + name + ")");
    }
    return titles;
}

// Checks one scenario file's script. The file's path serves the messages and its folder the audio
// names; the two sets say which apps and menu rows an act may name. Every refusal throws, so a
// caller gets a whole result or none.
class Reader {
public:
    Reader(const fs::path& file, std::set<std::string> apps, std::set<std::string> menuTitles = {})
        : file_(file)
        , folder_(file.parent_path())
        , apps_(std::move(apps))
        , menuTitles_(std::move(menuTitles))
    {
    }

    std::vector<PersonAct> person(const json& acts)
    {
        if (!acts.is_array())
            refuse(file_, "\"person\"", "not a list of acts");
        std::vector<PersonAct> out;
        // Acts are counted from 1 in the label, as in "person act 1" followed by the act's JSON.
        // The label stays with the act, and ScenarioPerson puts it in its log lines.
        for (size_t i = 0; i < acts.size(); ++i)
            out.push_back(act(acts[i], fmt::format("person act {} {}", i + 1, shown(acts[i]))));
        // A "speak" waits for a take to listen, and the acts after it wait with it: one before
        // every "press" holds back the press that would start its take, and is never heard.
        auto isPress = [](const PersonAct& act) { return act.verb == PersonAct::Verb::press; };
        auto press = std::find_if(out.begin(), out.end(), isPress);
        // The search ends at the first "press", so getting `press` back means no "speak" stands
        // before it. A script without any "press" passes the test below.
        auto speak = std::find_if(out.begin(), press, [](const PersonAct& act) { return act.verb == PersonAct::Verb::speak; });
        if (press != out.end() && speak != press)
            refuse(file_, speak->label, "comes before every \"press\": no take listens to it, and the press waits behind it");
        return out;
    }

    // Both keys may be left out; the list that belongs to a missing one stays empty.
    EngineScript engine(const json& engine)
    {
        if (!engine.is_object())
            refuse(file_, "\"engine\"", "not an object with \"hears\" or \"installed\"");
        EngineScript out;
        // A key of no reader's is named by the scenario's one warning line, as at every level.
        for (const auto& [key, value] : engine.items()) {
            if (key == "hears")
                out.hears = texts(value, "engine \"hears\"", "not a list of texts");
            else if (key == "installed")
                out.installed = models(value);
        }
        return out;
    }

private:
    // An act is an object with "at" and exactly one verb. The time is checked first, then the
    // verb, then the verb's argument, so an act with several faults is refused for the earliest of
    // these.
    PersonAct act(const json& value, const std::string& label)
    {
        if (!value.is_object())
            refuse(file_, label, "not an object with \"at\" and a verb");
        PersonAct out;
        out.label = label;
        out.at = Seconds(seconds(value, label));
        std::optional<std::string> verb;
        // Every key but "at" has to be a verb, so a misspelt extra key is refused and not ignored.
        // {"at": 1, "press": 49, "sleep": true} fails on its second verb.
        for (const auto& [key, ignored] : value.items()) {
            if (key == "at")
                continue;
            if (std::find(std::begin(kVerbs), std::end(kVerbs), key) == std::end(kVerbs))
                refuse(file_, label, fmt::format("unknown verb {}", shown(json(key))));
            if (verb)
                refuse(file_, label, "more than one verb");
            verb = key;
        }
        if (!verb)
            refuse(file_, label, "no verb (press, release, speak, focus, menu, sleep, wake, lock, unlock or quit)");
        // The verb was taken from this object's own keys, so the lookup finds it.
        const json& argument = value.at(*verb);
        if (*verb == "press" || *verb == "release") {
            auto key = keyFrom(argument);
            if (!key)
                refuse(file_, label, fmt::format("unknown key {}", shown(argument)));
            out.verb = *verb == "press" ? PersonAct::Verb::press : PersonAct::Verb::release;
            out.keyCode = key->code;
            out.flag = key->flag;
        } else if (*verb == "speak") {
            out.verb = PersonAct::Verb::speak;
            out.audio = audio(argument, label);
            // audio() has just read the file or found it read before, so the entry is there.
            out.decoded = read_.at(out.audio);
        } else if (*verb == "focus") {
            out.verb = PersonAct::Verb::focus;
            focus(argument, label, out);
        } else if (*verb == "menu") {
            if (!argument.is_string() || argument.get_ref<const std::string&>().empty())
                refuse(file_, label, "\"menu\" takes the title of a row");
            out.verb = PersonAct::Verb::menu;
            out.name = argument.get<std::string>();
            // A row hidden when the act falls due is told of then; a title the menu never shows
            // would wait all script long for nothing.
            if (!menuTitles_.contains(out.name))
                refuse(file_, label, fmt::format("the agent's menu has no row titled {}", shown(argument)));
        } else {
            // Nothing but the boolean counts: {"sleep": false} and {"sleep": 1} are both refused.
            if (argument != json(true))
                refuse(file_, label, fmt::format("\"{}\" takes true", *verb));
            // What gets here is in kVerbs and was not taken by a branch above, which leaves the
            // rows of kEvents; the result is used without a test for a miss.
            out.verb = std::find_if(std::begin(kEvents), std::end(kEvents), [&](const auto& event) {
                return event.first == *verb;
            })->second;
        }
        return out;
    }

    // "App name", or {"app": "App name", "text": "…", "editable": false}: the app comes to the
    // front; with "text" or "editable" a new element of it has the focus (the front app's when no
    // app is named).
    void focus(const json& value, const std::string& label, PersonAct& out)
    {
        static constexpr std::string_view kShape
            = "\"focus\" takes an app's name or {\"app\", \"text\", \"editable\"}";
        const json* app = &value;
        if (value.is_object()) {
            // For an object, `app` stays null until an "app" key turns up, which tells the code
            // below that no app was named.
            app = nullptr;
            // A key left out keeps the element's own default, so {"text": "hi"} settles the text
            // alone.
            PersonAct::Element element;
            bool changes = false;
            for (const auto& [key, field] : value.items()) {
                if (key == "app")
                    app = &field;
                else if (key == "text" && field.is_string())
                    element.text = field.get<std::string>();
                else if (key == "editable" && field.is_boolean())
                    element.editable = field.get<bool>();
                else
                    refuse(file_, label, kShape);
                changes = changes || key != "app";
            }
            // An element is set only when "text" or "editable" was given: {"app": "Notes"} brings
            // the app forward and leaves its focus alone. An empty object asks for nothing and is
            // refused.
            if (changes)
                out.element = element;
            else if (!app)
                refuse(file_, label, kShape);
        }
        // out.name stays empty, which ScenarioPerson::focus reads as the app in front.
        if (!app)
            return;
        if (!app->is_string())
            refuse(file_, label, kShape);
        out.name = app->get<std::string>();
        if (!apps_.contains(out.name))
            refuse(file_, label, fmt::format("no app {} in the scenario", shown(*app)));
    }

    double seconds(const json& act, const std::string& label)
    {
        auto at = act.find("at");
        if (at == act.end())
            refuse(file_, label, "no \"at\"");
        // The type is tested first because get<double>() throws on anything but a number or
        // boolean. Both ends of the range are allowed.
        if (!at->is_number() || !std::isfinite(at->get<double>()) || at->get<double>() < 0
            || at->get<double>() > ScenarioScript::kLatestAct)
            refuse(file_, label,
                fmt::format("\"at\" is not a number of seconds from 0 to {}", ScenarioScript::kLatestAct));
        return at->get<double>();
    }

    fs::path audio(const json& value, const std::string& label)
    {
        if (!value.is_string() || value.get_ref<const std::string&>().empty())
            refuse(file_, label, "\"speak\" takes the name of an audio file");
        // A relative name is looked for beside the scenario file; joining an absolute one drops
        // the folder and uses it as it stands.
        fs::path path = folder_ / value.get<std::string>();
        // Paths are compared as written, so "a.wav" and "./a.wav" are decoded separately.
        if (read_.contains(path))
            return path;
        try {
            // The file is decoded before the entry is made, so one that fails leaves nothing in
            // the map.
            read_.emplace(path, std::make_shared<const std::vector<float>>(AudioFileLoader::load16kMono(path)));
        } catch (const std::exception& error) {
            refuse(file_, label, fmt::format("audio file does not read: {}", error.what()));
        }
        return path;
    }

    std::vector<std::string> texts(const json& value, std::string_view where, std::string_view reason)
    {
        // An empty list passes. Each element is tested before the conversion, so a wrong one is
        // refused with the caller's own words and not the JSON library's.
        if (!value.is_array() || !std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); }))
            refuse(file_, where, reason);
        return value.get<std::vector<std::string>>();
    }

    std::vector<std::string> models(const json& value)
    {
        auto ids = texts(value, "engine \"installed\"", "not a list of model ids");
        for (const auto& id : ids) {
            auto model = ModelRegistry::find(id);
            // Being in the registry isn't enough: a model of the omlx engine is turned down too,
            // as it is not one that runs on the device.
            if (!model || model->engine == Engine::omlx)
                refuse(file_, "engine \"installed\"", fmt::format("no on-device model {}", shown(json(id))));
        }
        return ids;
    }

    fs::path file_;
    fs::path folder_;
    std::set<std::string> apps_;
    std::set<std::string> menuTitles_;
    // Held by shared pointers because the acts keep the samples after the Reader is gone.
    std::map<fs::path, std::shared_ptr<const std::vector<float>>> read_; // audio files read, decoded
};

} // namespace

ScenarioScript readScenarioScript(const json& root, const fs::path& scenarioFile)
{
    ScenarioScript script;
    // A root that isn't an object gives an empty script and no refusal here.
    if (!root.is_object())
        return script;
    // Both sets come from the whole root, so acts can name apps and devices wherever those keys
    // stand in the file.
    Reader reader(scenarioFile, appNames(root), menuTitles(root));
    if (auto person = root.find("person"); person != root.end())
        script.person = reader.person(*person);
    if (auto engine = root.find("engine"); engine != root.end())
        script.engine = reader.engine(*engine);
    return script;
}

// Leaves "person" alone, so no audio file is decoded and a fault in the acts isn't noticed. The
// Reader gets no app names because nothing in the engine's part is checked against them.
EngineScript readEngineScript(const json& root, const fs::path& scenarioFile)
{
    if (!root.is_object())
        return {};
    auto engine = root.find("engine");
    return engine == root.end() ? EngineScript {} : Reader(scenarioFile, {}).engine(*engine);
}

void applyEngineScript(const EngineScript& engine, SimSpeech& speech)
{
    // Handed over in the order listed.
    for (const auto& text : engine.hears)
        speech.willHear(text);
    for (const auto& id : engine.installed) {
        try {
            speech.installModel(id);
        } catch (const std::exception& error) {
            // Only the id and the reason are known here, so unlike the other refusals this line
            // does not begin with the scenario's file.
            std::string line = fmt::format("engine \"installed\": {} could not be put on disk: {}", id, error.what());
            std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
            throw ScenarioScriptError(line);
        }
        // Recorded only after the install has succeeded, so a model that failed is not listed as
        // downloaded. Models installed before the failing one stay installed and recorded.
        DownloadedModels::add(id, DownloadedModels::url());
    }
}

SpokenTexts::SpokenTexts(std::vector<std::string> texts, SimSpeech& speech)
{
    // The transcriber shares the state by its own pointer, so it can still be called after this
    // object is gone.
    state_->texts = std::move(texts);
    speech.transcriber([state = state_](std::span<const float>) -> std::vector<std::string> {
        std::lock_guard lock(state->mutex);
        // The count starts at 0, before anything is spoken, and may run past the list; either way
        // there is nothing to hear. With two texts, counts 1 and 2 give the first and second, and
        // 3 gives none.
        if (state->spoken == 0 || state->spoken > state->texts.size())
            return {};
        // The samples aren't looked at, and the count isn't moved: transcribing the same speech
        // twice gives the same text.
        return { state->texts[state->spoken - 1] };
    });
}

void SpokenTexts::next()
{
    // The lock is the one the transcriber takes, so the count can be moved while a transcription
    // runs on another thread.
    std::lock_guard lock(state_->mutex);
    ++state_->spoken;
}

} // namespace velmot::platform::sim
