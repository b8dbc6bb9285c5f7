/*
 * Checks how a JSON description of a simulated Mac is read, refused and carried out. Text goes
 * through Scenario::parse, or through Scenario::load when it comes from a file, and either yields
 * a description or throws Scenario::Refused with a one-line reason. Keys that no reader knows do
 * not refuse the file: unknownKeys collects them and Scenario::warning words them. The machine
 * stays untouched until apply writes the description into an AppPlatform, so an audio file that
 * cannot be decoded shows up there and not at load. Tests that touch files or apply a scenario
 * build their own SimEnvironment first.
 */
#include "velmot/app/sim/Scenario.hpp"

#include "velmot/app/sim/AppPlatform.hpp"
#include "velmot/audio/WAVWriter.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "FileHelpers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmot::platform::sim {
namespace {

using ::testing::HasSubstr;

TEST(ScenarioTest, withoutAFileTheMachineIsTheDefaultOne)
{
    // The expected path is built from this environment's home, so the environment has to exist
    // before path() and load() are asked. A missing file is an ordinary answer, an empty optional,
    // and does not throw Refused.
    SimEnvironment env;
    EXPECT_EQ(Scenario::load(Scenario::path()), std::nullopt);
    EXPECT_EQ(Scenario::path(), env.home() / ".local/state/velmot-sim/scenario.json");

    // A default-constructed scenario is what a start without a file uses: one app in front, no
    // extra devices, and an accessibility value that is unset. Unset differs from false here,
    // because false would be a refusal the file asked for.
    Scenario standard;
    ASSERT_EQ(standard.apps().size(), 1u);
    EXPECT_EQ(standard.apps()[0].name, "Scribe");
    EXPECT_TRUE(standard.apps()[0].frontmost);
    EXPECT_TRUE(standard.devices().empty());
    EXPECT_FALSE(standard.permissions().accessibility.has_value());
}

TEST(ScenarioTest, everyKeyItKnowsAndTheOnesItLeavesToOthers)
{
    // The second argument is the folder that relative audio names are resolved against. The text
    // mixes both forms on purpose: "speech.wav" is relative and "/abs/voice.wav" is absolute.
    auto scenario = Scenario::parse(R"({
        "permissions": {"accessibility": false, "inputMonitoring": "denied", "microphone": "notDetermined"},
        "apps": [{"name": "Viewer", "editable": false}, {"name": "Pad", "bundleId": "com.example.pad",
                  "window": "todo", "text": "Dear", "frontmost": true}],
        "devices": [{"name": "Desk Mic", "uid": "usb:1", "transport": "usb", "sampleRate": 44100, "channels": 2,
                     "default": true, "audio": "speech.wav"}, {"name": "Headset", "transport": "bluetooth"}],
        "microphone": "/abs/voice.wav",
        "person": {"says": "hello"}, "engine": {"hears": "hello"}
    })",
        "/sims/one");
    // The value is optional, so comparing it with false passes only when it is set and false; an
    // unset one would fail here.
    EXPECT_EQ(scenario.permissions().accessibility, false);
    EXPECT_EQ(scenario.permissions().inputMonitoring, HidAccess::denied);
    EXPECT_EQ(scenario.permissions().microphone, MicAuth::notDetermined);
    ASSERT_EQ(scenario.apps().size(), 2u);
    // Viewer comes first in the list but says nothing about being in front, and Pad claims the
    // place. The rule that puts the first app in front applies only when no app claims it.
    EXPECT_FALSE(scenario.apps()[0].frontmost);
    EXPECT_FALSE(scenario.apps()[0].editable);
    EXPECT_TRUE(scenario.apps()[1].frontmost);
    EXPECT_EQ(scenario.apps()[1].window, "todo");
    ASSERT_EQ(scenario.devices().size(), 2u);
    // The relative name is joined to the folder, "/sims/one" plus "speech.wav", while the absolute
    // microphone path checked below comes through unchanged.
    EXPECT_EQ(scenario.devices()[0].audio, std::filesystem::path("/sims/one/speech.wav"));
    EXPECT_EQ(scenario.devices()[0].channels, 2u);
    // The headset gives no uid, so its name serves as one. Uniqueness is judged on that filled-in
    // value, which is why a later refusal case can collide with a name.
    EXPECT_EQ(scenario.devices()[1].uid, "Headset");
    EXPECT_EQ(scenario.devices()[1].transport, Transport::bluetooth);
    EXPECT_EQ(scenario.microphone(), std::filesystem::path("/abs/voice.wav"));
    // The keys of other readers stay reachable with the file's folder.
    EXPECT_EQ(scenario.root()["person"]["says"], "hello");
    EXPECT_EQ(scenario.folder(), std::filesystem::path("/sims/one"));

    // Without a front app named, the first one is in front.
    auto first = Scenario::parse(R"({"apps": [{"name": "A"}, {"name": "B"}]})", "/");
    EXPECT_TRUE(first.apps()[0].frontmost);
    // An explicit empty list is kept as no apps at all; it does not fall back to the single
    // default app.
    EXPECT_TRUE(Scenario::parse(R"({"apps": []})", "/").apps().empty());
}

TEST(ScenarioTest, eachPermissionTakesTrueFalseAndEveryWordForTheSameState)
{
    struct Case {
        const char* value;
        bool accessibility;
        HidAccess inputMonitoring;
        MicAuth microphone;
    };
    // One word has to fit three settings with different numbers of states. Accessibility knows
    // only yes and no, so "unknown" becomes false there, while the other two have an undecided
    // state. "restricted" exists only for the microphone and reads as denied for input monitoring.
    const Case cases[] = {
        { "true", true, HidAccess::granted, MicAuth::authorized },
        { R"("granted")", true, HidAccess::granted, MicAuth::authorized },
        { R"("authorized")", true, HidAccess::granted, MicAuth::authorized },
        { "false", false, HidAccess::denied, MicAuth::denied },
        { R"("denied")", false, HidAccess::denied, MicAuth::denied },
        { R"("unknown")", false, HidAccess::unknown, MicAuth::notDetermined },
        { R"("notDetermined")", false, HidAccess::unknown, MicAuth::notDetermined },
        { R"("restricted")", false, HidAccess::denied, MicAuth::restricted },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Doubled braces come out of fmt as single ones, and {0} puts the same value in three
        // places. The table's strings bring their own quotes, so true arrives as a JSON boolean
        // and "granted" as a JSON string.
        auto scenario = Scenario::parse(fmt::format(R"({{"permissions": {{"accessibility": {0}, "inputMonitoring": {0}, )"
                                                    R"("microphone": {0}}}}})",
                                            c.value),
            "/");
        EXPECT_EQ(scenario.permissions().accessibility, c.accessibility);
        EXPECT_EQ(scenario.permissions().inputMonitoring, c.inputMonitoring);
        EXPECT_EQ(scenario.permissions().microphone, c.microphone);
    }
    // A word none of them uses names every word the key takes.
    for (const char* key : { "accessibility", "inputMonitoring", "microphone" }) {
        SCOPED_TRACE(key);
        try {
            // A parse that returns runs on to ADD_FAILURE, so accepting the word fails the test
            // just as a wrong message does.
            Scenario::parse(fmt::format(R"({{"permissions": {{"{}": "yes"}}}})", key), "/");
            ADD_FAILURE() << "accepted";
        } catch (const Scenario::Refused& refused) {
            EXPECT_THAT(refused.what(),
                HasSubstr("true, false, granted, authorized, denied, unknown, notDetermined or restricted"));
        }
    }
}

TEST(ScenarioTest, theFnKeySettingTakesTheValuesTheDoctorNames)
{
    SimEnvironment env;
    AppPlatform machine(env.runLoop(), env.clock());
    // Read as the doctor reads it.
    auto usage = [&] {
        machine.preferences().synchronize("com.apple.HIToolbox");
        return machine.preferences().copyValue("com.apple.HIToolbox", "AppleFnUsageType");
    };
    // This has to come before the loop: the loop writes the preference on the same machine, and
    // after that the unset state could no longer be seen.
    Scenario().apply(machine);
    EXPECT_TRUE(usage().isAbsent()) << "left unset by default";
    const std::pair<const char*, int64_t> values[] = { { "doNothing", 0 }, { "changeInputSource", 1 },
        { "showEmojiAndSymbols", 2 }, { "startDictation", 3 } };
    for (const auto& [name, code] : values) {
        SCOPED_TRACE(name);
        auto scenario = Scenario::parse(fmt::format(R"({{"fnKey": "{}"}})", name), "/");
        EXPECT_TRUE(scenario.unknownKeys().empty());
        // The machine is shared by all four rounds, so each apply must replace the code left by
        // the one before. The codes run 0, 1, 2, 3, and a write that kept the old value would fail
        // in the second round.
        scenario.apply(machine);
        // get answers null when the value is not held as an int64_t. The assertion ends the test
        // there, so the next line does not dereference null.
        ASSERT_NE(usage().get<int64_t>(), nullptr);
        EXPECT_EQ(*usage().get<int64_t>(), code);
    }
}

// Each refusal names its key as the file writes it, then where it stands.
TEST(ScenarioTest, aFileItCannotCarryOutIsRefusedWithOneLine)
{
    // says is the whole message, compared for equality, so any change of wording in a refusal has
    // to be made here too.
    struct Case {
        const char* name;
        const char* text;
        const char* says;
    };
    // An item is called by its number, counted from 1, until its name is known, and by its name
    // afterwards: "app 1" without a name, then app "A". Where two items conflict, the later one is
    // blamed. Device X without a uid takes "X", so Z with the uid "X" is the duplicate. The sample
    // rate 1e300 fits no integer type, so the range must be judged before any conversion to one.
    const Case cases[] = {
        { "not JSON", "{", "not JSON" },
        { "a list", "[1]", "not a JSON object" },
        { "permissions of a wrong type", R"({"permissions": ["all"]})", R"("permissions": must be an object)" },
        { "an unknown microphone state", R"({"permissions": {"microphone": "maybe"}})",
            R"("microphone" of permissions: must be true, false, granted, authorized, denied, unknown, notDetermined or restricted)" },
        { "an unknown input monitoring state", R"({"permissions": {"inputMonitoring": 1}})",
            R"("inputMonitoring" of permissions: must be true, false, granted, authorized, denied, unknown, notDetermined or restricted)" },
        { "apps of a wrong type", R"({"apps": 3})", R"("apps": must be a list)" },
        { "an app that is no object", R"({"apps": [3]})", R"(app 1 of "apps": must be an object)" },
        { "an app without a name", R"({"apps": [{"window": "w"}]})", R"(app 1 of "apps": needs a "name")" },
        { "a name that is no text", "{\"apps\": [{\"name\": 5}]}", R"("name" of app 1: must be a string)" },
        { "two apps in front", R"({"apps": [{"name": "A", "frontmost": true}, {"name": "B", "frontmost": true}]})",
            R"("frontmost" of app "B": only one app can be in front)" },
        { "an app's flag that is no boolean", R"({"apps": [{"name": "A", "editable": "yes"}]})",
            R"("editable" of app "A": must be true or false)" },
        { "a device of an unknown transport", R"({"devices": [{"name": "X", "transport": "serial"}]})",
            R"("transport" of device "X": must be builtIn, usb, bluetooth, bluetoothLE or virtual)" },
        { "two default inputs", R"({"devices": [{"name": "X", "default": true}, {"name": "Y", "default": true}]})",
            R"("default" of device "Y": only one device can be the default input)" },
        { "two devices with one uid", R"({"devices": [{"name": "X"}, {"name": "Z", "uid": "X"}]})",
            R"("uid" of device "Z": another device has the same uid)" },
        { "a device without a name", R"({"devices": [{"uid": "X"}]})", R"(device 1 of "devices": needs a "name")" },
        { "a sample rate out of range", R"({"devices": [{"name": "X", "sampleRate": 1e300}]})",
            R"("sampleRate" of device "X": must be a number from 8000 to 192000)" },
        { "no channels", R"({"devices": [{"name": "X", "channels": 0}]})",
            R"("channels" of device "X": must be a whole number from 1 to 8)" },
        { "an empty audio file name", R"({"microphone": ""})", R"("microphone": the name of an audio file is empty)" },
        { "a device's empty audio file name", R"({"devices": [{"name": "X", "audio": ""}]})",
            R"("audio" of device "X": the name of an audio file is empty)" },
        { "a microphone that is no text", R"({"microphone": 1})", R"("microphone": must be a string)" },
        { "an fnKey the system has not", R"({"fnKey": "emoji"})",
            R"("fnKey": must be doNothing, changeInputSource, showEmojiAndSymbols or startDictation)" },
        { "an appearance the system has not", R"({"appearance": "auto"})", R"("appearance": must be light or dark)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // parse only reads the text and opens no audio file, so the root folder will do for
            // every case. Its messages carry no file name; load puts that in front.
            Scenario::parse(c.text, "/");
            ADD_FAILURE() << "accepted";
        } catch (const Scenario::Refused& refused) {
            EXPECT_EQ(std::string(refused.what()), c.says);
        }
    }
}

// Only a regular file of a document's size is read: a FIFO cannot hold the start, a device or a
// huge file cannot fill the memory.
TEST(ScenarioTest, aFileThatIsNoDocumentIsRefusedWithoutBlocking)
{
    SimEnvironment env;
    auto folder = env.home() / "sim";
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* says;
    };
    // The 17 MB document is valid JSON followed by 17,825,792 spaces, so its size is the only
    // ground for refusing it. The link shows that the target's type counts and not the link
    // itself: reading /dev/zero would have no end.
    const Case cases[] = {
        { "a FIFO", [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
            "not a regular file" },
        { "a document past 16 MB",
            [](const std::filesystem::path& file) {
                testing::writeFile(file, R"({"apps": []})" + std::string(17 << 20, ' '));
            },
            "larger than" },
        { "a link to a device",
            [](const std::filesystem::path& file) { std::filesystem::create_symlink("/dev/zero", file); },
            "not a regular file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = folder / "scenario.json";
        // All cases use the same path, so the previous file has to go first. mkfifo and
        // create_symlink fail on an existing name, and opening a leftover FIFO to write the large
        // document could block the test itself. Removing a link leaves its target alone.
        std::filesystem::remove(file);
        c.make(file);
        // The load gets its own thread, as a blocked open on the test's thread would hang the
        // whole run. launch::async matters: a deferred task would only start at get() and would
        // not report ready to wait_for.
        auto loading = std::async(std::launch::async, [&] {
            try {
                Scenario::load(file);
                return std::string("accepted");
            } catch (const Scenario::Refused& refused) {
                return std::string(refused.what());
            }
        });
        // The failure recorded in this branch does not end the test, because get() below still has
        // to collect the thread. Without the released FIFO that call, and the future's destructor
        // too, would wait forever.
        if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A load blocked in open: a writer lets it go on, so the test can end.
            ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the load blocked";
        }
        std::string why = loading.get();
        EXPECT_THAT(why, HasSubstr(file.string() + ": cannot be read: "));
        EXPECT_THAT(why, HasSubstr(c.says));
        // The reason is shown as one line, so neither the path nor the cause may bring a line
        // break into it.
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
}

TEST(ScenarioTest, keysNoReaderKnowsAreNamedInOneWarningLine)
{
    using Key = Scenario::UnknownKey;
    // "person" and "engine" belong to other readers: they are known here, and a list under
    // "person" is not refused. The two misspelt keys come back in alphabetical order, not in the
    // order of the file.
    auto scenario = Scenario::parse(R"({"apps": [], "person": [], "engine": {}, "permissons": {}, "devise": []})", "/");
    EXPECT_EQ(scenario.unknownKeys(), (std::vector<Key> { { "devise", "", "" }, { "permissons", "", "" } }));
    EXPECT_EQ(Scenario::warning("/sim/scenario.json", scenario.unknownKeys()),
        R"(/sim/scenario.json: warning: unknown keys "devise", "permissons" left alone (known: permissions, apps, )"
        R"(devices, microphone, person, engine, fnKey, appearance))");
    // The raw string expects a backslash and an n, two characters. A line break inside a key is
    // escaped, so a key cannot split the warning in two. With one key the wording also turns
    // singular.
    EXPECT_EQ(Scenario::warning("/s.json", { { "a\nb", "", "" } }),
        R"(/s.json: warning: unknown key "a\nb" left alone (known: permissions, apps, devices, microphone, person, engine, )"
        R"(fnKey, appearance))");
    EXPECT_TRUE(Scenario::parse(R"({"microphone": "a.wav", "devices": []})", "/").unknownKeys().empty());
}

// Inside its objects too: a misspelt key of an app, a permission no reader knows, a device's or
// the engine's, each named with its place and the keys known there, in the same one line.
TEST(ScenarioTest, keysNoReaderKnowsInsideObjectsAreNamedWithTheirPlace)
{
    using Key = Scenario::UnknownKey;
    auto scenario = Scenario::parse(R"({"permissions": {"camera": true, "microphone": true},
        "apps": [{"name": "Pad"}, {"name": "Mail", "editible": false}],
        "devices": [{"name": "Desk", "gain": 3}], "engine": {"voice": "x"}, "colour": "red"})",
        "/");
    // A key holds its name, its place and the kind of object it stands in. The kind picks the list
    // of known keys that the warning adds. Top-level keys come first, with place and kind empty,
    // then permissions, apps, devices and engine; places count from 1, so Mail is "app 2".
    EXPECT_EQ(scenario.unknownKeys(),
        (std::vector<Key> { { "colour", "", "" }, { "camera", "permissions", "permissions" },
            { "editible", "app 2", "an app" }, { "gain", "device 1", "a device" }, { "voice", "engine", "engine" } }));
    EXPECT_EQ(Scenario::warning("/s.json", scenario.unknownKeys()),
        R"(/s.json: warning: unknown keys "colour", "camera" in permissions, "editible" in app 2, "gain" in device 1, )"
        R"("voice" in engine left alone (known: permissions, apps, devices, microphone, person, engine, fnKey, )"
        R"(appearance; known in permissions: accessibility, inputMonitoring, microphone; known in an app: name, )"
        R"(bundleId, window, text, editable, frontmost; known in a device: name, uid, transport, sampleRate, )"
        R"(channels, default, audio; known in engine: hears, installed))");
}

// A long key is cut in its middle, as a refusal cuts a long path, and a file of many unknown keys
// names the first ten and counts the rest: the warning stays one short line.
TEST(ScenarioTest, theWarningStaysShortWhateverTheKeys)
{
    // More than five million characters between two recognizable ends, so the checks below can
    // tell that the middle was cut and both ends were kept.
    std::string huge = "start" + std::string(5 << 20, 'k') + "end";
    nlohmann::json many = nlohmann::json::object();
    for (int i = 0; i < 1000; ++i)
        many[fmt::format("key{:04}", i)] = i;
    // The huge key sits inside an app, which puts it after the 1000 unknown keys at the top level.
    // That makes 1001 in all: ten are named and 991 are counted, so the huge one is not spelt out.
    many["apps"] = nlohmann::json::array({ { { "name", "Pad" }, { huge, true } } });
    auto line = Scenario::warning("/s.json", Scenario::parse(many.dump(), "/").unknownKeys());
    // The failure text is cut to 300 characters so that a broken warning does not print megabytes.
    EXPECT_LT(line.size(), 1000u) << line.substr(0, 300);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find(R"("key0000", "key0001")"), std::string::npos) << line;
    EXPECT_NE(line.find("and 991 more"), std::string::npos) << line;

    // A JSON initializer whose elements are pairs starting with a string becomes an object, so
    // this is one object with the huge key. As the only key it has to be named, and the cut is
    // then visible.
    auto one = Scenario::parse(nlohmann::json { { huge, 1 } }.dump(), "/").unknownKeys();
    auto cut = Scenario::warning("/s.json", one);
    EXPECT_NE(cut.find(R"("startkkkk)"), std::string::npos) << cut;
    EXPECT_NE(cut.find(R"(kkkkend")"), std::string::npos) << cut;
    EXPECT_NE(cut.find("..."), std::string::npos) << cut;
    EXPECT_LT(cut.size(), 300u);
}

TEST(ScenarioTest, anAppThatTakesNoTextHasAFocusedElementThatIsNoTextField)
{
    auto field = Scenario::field("Price: 12 EUR", false);
    EXPECT_EQ(field.role, "AXStaticText");
    EXPECT_EQ(field.editable, false);
    EXPECT_FALSE(field.valueSettable);
    auto area = Scenario::field("Dear ", true);
    EXPECT_EQ(area.role, "AXTextArea");
    // An ordinary text area leaves the editable attribute unset rather than true. Only the element
    // that takes no text states it, as false.
    EXPECT_EQ(area.editable, std::nullopt);
    EXPECT_TRUE(area.valueSettable);
    EXPECT_EQ(area.text, u"Dear ");
}

TEST(ScenarioTest, theMachineIsSetUpAsDescribed)
{
    SimEnvironment env;
    AppPlatform machine(env.runLoop(), env.clock());
    auto folder = env.home() / "sim";
    std::filesystem::create_directories(folder);
    // One second of sound at 16,000 samples a second, all at 0.25, encoded as a real WAV file
    // because apply has to decode it.
    std::vector<float> voice(16000, 0.25f);
    auto bytes = WAVWriter::data(voice, 16000);
    // The stream is a temporary, so it is closed and flushed when this statement ends and the file
    // is complete before apply reads it. Binary mode keeps the bytes as they are.
    std::ofstream(folder / "voice.wav", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
        static_cast<std::streamsize>(bytes.size()));
    testing::writeFile(folder / "scenario.json",
        R"({"permissions": {"accessibility": false, "microphone": "denied"},
            "apps": [{"name": "Pad", "text": "Dear ", "frontmost": true}], "microphone": "voice.wav", "appearance": "dark"})");

    EXPECT_FALSE(machine.workspace().darkAppearance());
    // load resolves "voice.wav" against the folder of the scenario file, which is why the sound
    // was written beside it.
    auto scenario = Scenario::load(folder / "scenario.json");
    ASSERT_TRUE(scenario.has_value());
    EXPECT_TRUE(scenario->unknownKeys().empty());
    scenario->apply(machine);
    EXPECT_TRUE(machine.workspace().darkAppearance());
    EXPECT_FALSE(machine.permissions().accessibilityGranted());
    EXPECT_EQ(machine.permissions().microphone(), MicAuth::denied);
    // The file says nothing about input monitoring, and after apply the machine has it granted. A
    // key left out does not deny anything.
    EXPECT_EQ(machine.permissions().inputMonitoring(), HidAccess::granted);
    ASSERT_TRUE(machine.apps().frontmostPid().has_value());
    EXPECT_EQ(machine.apps().find(*machine.apps().frontmostPid())->name, "Pad");
    EXPECT_EQ(machine.apps().text(*machine.apps().frontmostPid()), "Dear ");
    // The shared microphone goes back to a quiet room for the rest of this process.
    machine.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::NoiseFloor {});

    // An audio file that does not decode cannot be heard: the scenario is refused.
    testing::writeFile(folder / "broken.json", R"({"microphone": "nothing-here.wav"})");
    // Loading succeeds, since the name is well formed and no audio is opened yet. Only apply tries
    // the file, so a caller has to expect Refused from both steps.
    auto broken = Scenario::load(folder / "broken.json");
    ASSERT_TRUE(broken.has_value());
    EXPECT_THROW(broken->apply(machine), Scenario::Refused);
    testing::writeFile(folder / "unreadable.json", "{");
    try {
        Scenario::load(folder / "unreadable.json");
        ADD_FAILURE() << "accepted";
    } catch (const Scenario::Refused& refused) {
        // parse says just "not JSON"; load puts the path in front, so the reader learns which file
        // is meant.
        EXPECT_THAT(refused.what(), HasSubstr("unreadable.json: not JSON"));
    }
}

} // namespace
} // namespace velmot::platform::sim
