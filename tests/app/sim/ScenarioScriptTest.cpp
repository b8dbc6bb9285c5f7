/*
 * Checks how a scenario's JSON becomes a script of a person's acts and an engine's answers, and
 * how that script then plays on a simulated machine. A script is read first, a player is built
 * from it with its reach into the environment, and the acts count from the moment a suitable key
 * tap runs, or from the player's making if one runs already. Tests then push the simulated clock
 * forward and look at what came out: recorded key events, captured samples, posted notifications,
 * stderr. The last tests drop the script and type straight into the simulated editor to see when
 * its focused text is written to disk. Order matters throughout, since a tap, a capture or a
 * listening notice started earlier or later shifts the expected times.
 */
#include "velmot/app/sim/FocusedTextFile.hpp"
#include "velmot/app/sim/ScenarioPerson.hpp"
#include "velmot/app/sim/ScenarioScript.hpp"

#include "audio/AudioFileWriter.hpp"
#include "velmot/platform/RunBlocking.hpp"
#include "velmot/audio/AudioCapture.hpp"
#include "velmot/input/HotkeyMonitor.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/Transcriber.hpp"
#include "velmot/platform/Menu.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/TakeStage.hpp"

#include <cmath>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <sys/inotify.h>
#include <unistd.h>

namespace velmot::platform::sim {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;
using Verb = PersonAct::Verb;
using ::testing::HasSubstr;

// Appears as 800000 in the hexadecimal flags of the recorded key lines below.
constexpr uint64_t kFnFlag = ModifierFlag::fn;

// A simulated machine with a scenario folder beside its home, holding 1.5 s of speech.
class ScenarioScriptTest : public ::testing::Test {
protected:
    // Runs before each test on a fresh fixture, so the folder, the clock and the files of one test
    // do not reach the next.
    void SetUp() override
    {
        fs::create_directories(folder());
        // 24000 samples at 16000 a second make 1.5 s. The tone's peak of 0.3 lies well above the
        // 0.05 that the tests count as loud.
        std::vector<float> speech(24000);
        for (size_t i = 0; i < speech.size(); ++i)
            speech[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
        test::writeAudioFile(folder() / "speech.wav", test::Encoding::int16, 16000, 1, speech);
        // Exists and can be opened, so a "speak" act naming it fails on its content, unlike one
        // naming a file that is not there.
        PrivateFile::write("not audio", folder() / "notes.txt");
    }

    fs::path folder() const { return env.home() / "sim"; }
    // Only a path: no test writes this file. The reader gets parsed JSON and uses the path to
    // resolve audio names and to begin its error lines.
    fs::path scenario() const { return folder() / "scenario.json"; }
    // Malformed JSON throws the parser's own exception, not a ScenarioScriptError, so a typing
    // slip in a test's script fails that test rather than passing as a refusal.
    ScenarioScript read(std::string_view text) { return readScenarioScript(json::parse(text), scenario()); }
    std::string refusal(std::string_view text)
    {
        try {
            read(text);
        } catch (const ScenarioScriptError& error) {
            return error.what();
        }
        // Cannot equal an expected refusal, since each of those begins with the scenario's path. A
        // script accepted by mistake therefore fails with a readable message.
        return "(accepted)";
    }

    // What the take session posts once it listens.
    void listening() { env.platform().appCenter.post(takeStageNotification(TakeStage::listening)); }

    SimEnvironment env;
};

TEST_F(ScenarioScriptTest, eachAudioFileIsDecodedOnceAndHandedOn)
{
    auto script = read(R"({"person": [{"at": 0, "speak": "speech.wav"}, {"at": 5, "speak": "speech.wav"}]})");
    ASSERT_EQ(script.person.size(), 2u);
    ASSERT_TRUE(script.person[0].decoded);
    // The file is already at 16 kHz, so its length of 24000 samples comes through unchanged.
    EXPECT_EQ(script.person[0].decoded->size(), 24000u);
    EXPECT_EQ(script.person[0].decoded, script.person[1].decoded) << "one decoding serves every act that speaks it";
}

TEST_F(ScenarioScriptTest, readsActsKeysAndEngine)
{
    // "apps" is deliberately text here instead of a list, which must not disturb the reading of
    // the acts. "Right-Option" shows that key names are matched without regard to case, and the
    // three acts from 2 s on mix numeric codes for a modifier, an ordinary key and a release.
    auto script = read(R"({
        "apps": "not this reader's business",
        "person": [
            {"at": 0, "press": "fn"},
            {"at": 0.25, "speak": "speech.wav"},
            {"at": 1, "press": "Right-Option"},
            {"at": 1.5, "release": "shift"},
            {"at": 2, "press": 63},
            {"at": 2, "press": 0},
            {"at": 3, "release": 105},
            {"at": 4, "quit": true}
        ],
        "engine": {"hears": ["um hello world", ""], "installed": ["parakeet-tdt-0.6b", "whisper-base.en"]}
    })");
    // What each act should hold after reading. Verbs without a key, such as speak and quit, leave
    // both keyCode and flag at 0.
    struct Expected {
        double at;
        Verb verb;
        uint16_t keyCode;
        uint64_t flag;
    };
    const Expected expected[] = {
        { 0, Verb::press, 63, kFnFlag },
        { 0.25, Verb::speak, 0, 0 },
        { 1, Verb::press, 61, ModifierFlag::option },
        { 1.5, Verb::release, 56, ModifierFlag::shift }, // a latch modifier is its left-hand key
        { 2, Verb::press, 63, kFnFlag }, // a modifier's code carries its flag
        { 2, Verb::press, 0, 0 }, // an ordinary key
        { 3, Verb::release, 105, 0 },
        { 4, Verb::quit, 0, 0 },
    };
    // Stops the test on a wrong count, since the loop below indexes both lists by the same number.
    ASSERT_EQ(script.person.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto& act = script.person[i];
        // Exact comparison of doubles works because 0.25, 1.5 and the whole seconds are all
        // represented exactly in binary.
        EXPECT_EQ(act.at.count(), expected[i].at);
        EXPECT_EQ(act.verb, expected[i].verb);
        EXPECT_EQ(act.keyCode, expected[i].keyCode);
        EXPECT_EQ(act.flag, expected[i].flag);
    }
    EXPECT_EQ(script.person[1].audio, folder() / "speech.wav") << "relative to the scenario's folder";
    // The label counts acts from 1 and repeats the act as compact JSON. Error lines open with the
    // same wording.
    EXPECT_EQ(script.person[0].label, R"(person act 1 {"at":0,"press":"fn"})");
    EXPECT_EQ(script.engine.hears, (std::vector<std::string> { "um hello world", "" }));
    EXPECT_EQ(script.engine.installed, (std::vector<std::string> { "parakeet-tdt-0.6b", "whisper-base.en" }));

    // Dumping the path as JSON adds the quotes and escapes any character that would break the
    // script. The doubled braces are fmt's way of writing a single one.
    auto absolute = read(fmt::format(R"({{"person": [{{"at": 0, "speak": {}}}]}})", json((folder() / "speech.wav").string()).dump()));
    // An absolute name is taken as it stands and not placed under the scenario's folder.
    EXPECT_EQ(absolute.person.at(0).audio, folder() / "speech.wav");

    // A key of the engine's no reader knows is named by the scenario's warning line, as at every
    // other level: it stops nothing.
    for (const char* nothing : { "{}", "[]", "3", R"({"person": [], "engine": {}})", R"({"engine": {"says": []}})" }) {
        SCOPED_TRACE(nothing);
        // Even a top level that is a list or a bare number reads as an empty script rather than an
        // error.
        auto empty = read(nothing);
        EXPECT_TRUE(empty.person.empty());
        EXPECT_TRUE(empty.engine.hears.empty());
        EXPECT_TRUE(empty.engine.installed.empty());
    }
}

TEST_F(ScenarioScriptTest, readsTheActsOfFocusTheMenuAndTheSystem)
{
    // "apps" is needed this time: a "focus" act may only name an application the scenario lists.
    auto script = read(R"({"apps": [{"name": "Scribe"}, {"name": "Mail"}], "person": [
        {"at": 1, "focus": "Mail"},
        {"at": 2, "focus": {"text": "a label", "editable": false}},
        {"at": 3, "focus": {"app": "Scribe", "text": "draft"}},
        {"at": 4, "menu": "Copy Last Transcript"},
        {"at": 5, "sleep": true}, {"at": 6, "wake": true}, {"at": 7, "lock": true}, {"at": 8, "unlock": true}
    ]})");
    ASSERT_EQ(script.person.size(), 8u);
    const auto& acts = script.person;
    EXPECT_EQ(acts[0].verb, Verb::focus);
    EXPECT_EQ(acts[0].name, "Mail");
    // Naming just an application leaves the element unset, which later means that the application
    // keeps whatever element it had focused.
    EXPECT_FALSE(acts[0].element);
    EXPECT_EQ(acts[1].name, "") << "the front app";
    ASSERT_TRUE(acts[1].element);
    EXPECT_EQ(acts[1].element->text, "a label");
    EXPECT_FALSE(acts[1].element->editable);
    EXPECT_EQ(acts[2].name, "Scribe");
    ASSERT_TRUE(acts[2].element);
    // The third act does not mention "editable", so this pins its default to true, while the
    // second act had to switch it off.
    EXPECT_TRUE(acts[2].element->editable);
    EXPECT_EQ(acts[3].verb, Verb::menu);
    EXPECT_EQ(acts[3].name, "Copy Last Transcript");
    const Verb system[] = { Verb::sleep, Verb::wake, Verb::lock, Verb::unlock };
    // The four system acts sit at indexes 4 to 7, in the order in which the script lists them.
    for (size_t i = 0; i < std::size(system); ++i)
        EXPECT_EQ(acts[4 + i].verb, system[i]);

    // Without "apps" the default machine's editor is there to focus.
    EXPECT_EQ(read(R"({"person": [{"at": 0, "focus": "Scribe"}]})").person.at(0).name, "Scribe");
}

TEST_F(ScenarioScriptTest, refusesWhatItCannotCarryOutWithOneLineNamingTheAct)
{
    // `line` is what follows the scenario's path and ": " in the message. With `prefix` set, only
    // the beginning is compared, because the wording after it comes from the audio loader.
    struct Case {
        std::string name, scenario, line;
        bool prefix = false; // the rest is the audio loader's own reason
    };
    // In the last case, act and key are each cut to 120 characters. The act's text up to "one"
    // takes 26 characters, the ellipsis 3, so 91 of the 200 x's survive; the key's text with its
    // opening quote takes 10, so 107 survive. The \n in that script is a JSON escape for a real
    // line break, which must come out escaped again to keep the message on one line. The value
    // 65536 in another case is one more than a 16-bit key code can hold.
    const Case cases[] = {
        { "person not a list", R"({"person": {"at": 0}})", R"("person": not a list of acts)" },
        { "focus on an app the scenario lacks", R"({"person": [{"at": 0, "focus": "Mail"}]})",
            R"(person act 1 {"at":0,"focus":"Mail"}: no app "Mail" in the scenario)" },
        { "focus of a wrong shape", R"({"apps": [{"name": "Mail"}], "person": [{"at": 0, "focus": {"app": "Mail", "x": 1}}]})",
            R"(person act 1 {"at":0,"focus":{"app":"Mail","x":1}}: "focus" takes an app's name or {"app", "text", "editable"})" },
        { "focus on nothing", R"({"person": [{"at": 0, "focus": {}}]})",
            R"(person act 1 {"at":0,"focus":{}}: "focus" takes an app's name or {"app", "text", "editable"})" },
        { "menu without a title", R"({"person": [{"at": 0, "menu": ""}]})",
            R"(person act 1 {"at":0,"menu":""}: "menu" takes the title of a row)" },
        { "a title no row of the agent's menu has", R"({"person": [{"at": 0, "menu": "Quit"}]})",
            R"(person act 1 {"at":0,"menu":"Quit"}: the agent's menu has no row titled "Quit")" },
        { "a device the scenario does not have", R"({"devices": [{"name": "Desk Mic"}], "person": [{"at": 0, "menu": "Studio Mic"}]})",
            R"(person act 1 {"at":0,"menu":"Studio Mic"}: the agent's menu has no row titled "Studio Mic")" },
        { "sleep not true", R"({"person": [{"at": 0, "sleep": false}]})",
            R"(person act 1 {"at":0,"sleep":false}: "sleep" takes true)" },
        { "act not an object", R"({"person": [1]})", R"(person act 1 1: not an object with "at" and a verb)" },
        { "no at", R"({"person": [{"press": "fn"}]})", R"(person act 1 {"press":"fn"}: no "at")" },
        { "negative at", R"({"person": [{"at": -1, "quit": true}]})",
            R"(person act 1 {"at":-1,"quit":true}: "at" is not a number of seconds from 0 to 86400)" },
        { "at as text", R"({"person": [{"at": "1", "quit": true}]})",
            R"(person act 1 {"at":"1","quit":true}: "at" is not a number of seconds from 0 to 86400)" },
        { "at beyond a day", R"({"person": [{"at": 1e9, "quit": true}]})",
            R"(person act 1 {"at":1000000000.0,"quit":true}: "at" is not a number of seconds from 0 to 86400)" },
        { "unknown verb", R"({"person": [{"at": 0, "hold": "fn"}]})",
            R"(person act 1 {"at":0,"hold":"fn"}: unknown verb "hold")" },
        { "no verb", R"({"person": [{"at": 0}]})", R"(person act 1 {"at":0}: no verb (press, release, speak, focus, menu, sleep, wake, lock, unlock or quit))" },
        { "two verbs", R"({"person": [{"at": 0, "press": "fn", "release": "fn"}]})",
            R"(person act 1 {"at":0,"press":"fn","release":"fn"}: more than one verb)" },
        { "unknown key name, after a good act", R"({"person": [{"at": 0, "press": "fn"}, {"at": 1, "release": "fnn"}]})",
            R"(person act 2 {"at":1,"release":"fnn"}: unknown key "fnn")" },
        { "key code too large", R"({"person": [{"at": 0, "press": 65536}]})",
            R"(person act 1 {"at":0,"press":65536}: unknown key 65536)" },
        { "negative key code", R"({"person": [{"at": 0, "press": -1}]})",
            R"(person act 1 {"at":0,"press":-1}: unknown key -1)" },
        { "fractional key code", R"({"person": [{"at": 0, "press": 63.5}]})",
            R"(person act 1 {"at":0,"press":63.5}: unknown key 63.5)" },
        { "an extra key's name is no settings name", R"({"person": [{"at": 0, "press": "f13"}]})",
            R"(person act 1 {"at":0,"press":"f13"}: unknown key "f13")" },
        { "missing audio file", R"({"person": [{"at": 0, "speak": "missing.wav"}]})",
            R"(person act 1 {"at":0,"speak":"missing.wav"}: audio file does not read: )", true },
        { "not an audio file", R"({"person": [{"at": 0, "speak": "notes.txt"}]})",
            R"(person act 1 {"at":0,"speak":"notes.txt"}: audio file does not read: )", true },
        { "speak without a name", R"({"person": [{"at": 0, "speak": ""}]})",
            R"(person act 1 {"at":0,"speak":""}: "speak" takes the name of an audio file)" },
        { "speak before the press that starts its take",
            R"({"person": [{"at": 0.5, "speak": "speech.wav"}, {"at": 0.2, "press": "fn"}, {"at": 2, "release": "fn"}]})",
            R"(person act 1 {"at":0.5,"speak":"speech.wav"}: comes before every "press": no take listens to it, and the press waits behind it)" },
        { "quit false", R"({"person": [{"at": 0, "quit": false}]})",
            R"(person act 1 {"at":0,"quit":false}: "quit" takes true)" },
        { "engine not an object", R"({"engine": ["um"]})",
            R"("engine": not an object with "hears" or "installed")" },
        { "hears not texts", R"({"engine": {"hears": ["a", 1]}})", R"(engine "hears": not a list of texts)" },
        { "unknown model", R"({"engine": {"installed": ["parakeet-tdt-9b"]}})",
            R"(engine "installed": no on-device model "parakeet-tdt-9b")" },
        { "an oMLX model is not on the device", R"({"engine": {"installed": ["omlx:whisper-large-v3"]}})",
            R"(engine "installed": no on-device model "omlx:whisper-large-v3")" },
        { "a long act is cut short and stays one line",
            R"({"person": [{"at": 0, "press": "line\none)" + std::string(200, 'x') + R"("}]})",
            R"(person act 1 {"at":0,"press":"line\none)" + std::string(120 - 3 - 26, 'x') + R"(...: unknown key "line\none)"
                + std::string(120 - 3 - 10, 'x') + "...",
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line = refusal(c.scenario);
        // Each refusal must lead with the scenario's path, so the person reading it knows which
        // file to open.
        std::string expected = scenario().string() + ": " + std::string(c.line);
        // Requiring more text than the prefix makes sure that the loader's reason really follows
        // the colon.
        if (c.prefix)
            EXPECT_TRUE(line.starts_with(expected) && line.size() > expected.size()) << line;
        else
            EXPECT_EQ(line, expected);
        EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    }
}

TEST_F(ScenarioScriptTest, aMenuActNamesARowTheAgentsMenuCanShow)
{
    // `scenario` is only the opening of a JSON object, either a bare brace or a "devices" list
    // with a trailing comma. The loop appends the "person" part and closes it.
    struct Case {
        const char* scenario;
        const char* title;
    };
    // Rows for microphones depend on the scenario. With no "devices" the default machine's
    // microphone is accepted by name; with a list, a row exists for a device in it, and the system
    // default row carries the name of the device marked as default.
    const Case cases[] = {
        { "{", "Start Dictation" },
        { "{", "Stop Dictation" },
        { "{", "Finish Setting Up Velmot…" },
        { "{", "Quit Velmot" },
        { "{", "MacBook Pro Microphone" },
        { "{", "System Default (MacBook Pro Microphone)" },
        { R"({"devices": [{"name": "Desk Mic"}, {"name": "Studio Mic", "default": true}],)", "Desk Mic" },
        { R"({"devices": [{"name": "Desk Mic"}, {"name": "Studio Mic", "default": true}],)", "System Default (Studio Mic)" },
        { R"({"devices": [{"name": "Desk Mic"}],)", "Forget It and Use System Default" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto script = read(std::string(c.scenario) + R"( "person": [{"at": 0, "menu": ")" + c.title + R"("}]})");
        // Reading at all is the main check, since an unknown title would throw. The size guards
        // the index on the next line.
        ASSERT_EQ(script.person.size(), 1u);
        EXPECT_EQ(script.person[0].name, c.title);
    }
}

TEST_F(ScenarioScriptTest, aRefusalUnderLongNamesIsOneShortLineNamingTheActAndTheReason)
{
    // A file deep in long folders whose act names a long, missing audio file: the path turns up
    // in the act, in the loader's reason and in front of the line.
    fs::path deep = folder() / std::string(200, 'a') / std::string(200, 'b') / std::string(200, 'c');
    // Each folder name has 200 characters and the audio name 204, below the usual limit of 255
    // bytes for one name on Linux. The folders can therefore be made, and it is the missing audio
    // that gets reported.
    fs::create_directories(deep);
    std::string audio = std::string(200, 'd') + ".wav";
    std::string line;
    try {
        // Calls the reader directly because read() always passes the fixture's own short path. If
        // nothing is thrown, `line` stays empty and the substring checks fail.
        readScenarioScript(json::parse(fmt::format(R"({{"person": [{{"at": 0, "speak": "{}"}}]}})", audio)),
            deep / "scenario.json");
    } catch (const ScenarioScriptError& error) {
        line = error.what();
    }
    // The three long folder names alone exceed 600 characters, so 400 can be met only if the path
    // is shortened both in front and inside the reason.
    EXPECT_LE(line.size(), 400u) << line;
    EXPECT_THAT(line, HasSubstr(R"(person act 1 {"at":0,"speak":")"));
    EXPECT_THAT(line, HasSubstr("audio file does not read"));
    EXPECT_THAT(line, HasSubstr("scenario.json: ")) << "the file keeps its own name";
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

// The key monitor's tap, seen from outside: every event with its time from the tap's start.
struct TapRecorder {
    // The default mask 0x1400 sets bits 10 and 12: presses of ordinary keys and changes of
    // modifiers. Releases of ordinary keys are type 11 and stay unheard unless the test adds that
    // bit.
    explicit TapRecorder(SimEnvironment& env, uint64_t mask = 0x1400)
        : env(env)
    {
        // Creating the tap does not start it; start() does. The callback keeps `this`, so a
        // recorder must stay where it was built while its tap lives. A line such as "0.50 12 63
        // 800000" reads as seconds since the start, event type, key code and flags in hexadecimal.
        tap = env.keyboard().createListenOnly(mask, [this](const KeyEvent& event) {
            heard.push_back(fmt::format("{:.2f} {} {} {:x}", (this->env.clock().uptime() - startedAt).count(),
                static_cast<int>(event.type), event.keyCode, event.flags));
        });
    }
    void start()
    {
        // Taken just before the tap is enabled, so the recorder's zero is the same instant as the
        // person's startedAt().
        startedAt = env.clock().uptime();
        tap->attach(env.runLoop());
        tap->setEnabled(true);
    }

    SimEnvironment& env;
    std::unique_ptr<EventTap> tap;
    Seconds startedAt {};
    std::vector<std::string> heard;
};

TEST_F(ScenarioScriptTest, thePersonActsOnTimeFromWhenTheKeyTapRuns)
{
    // The quit is listed first but is due last, which shows that acts run by their time and not by
    // their place in the list.
    auto script = read(R"({"person": [
        {"at": 2.5, "quit": true},
        {"at": 0.5, "press": "fn"},
        {"at": 0.6, "speak": "speech.wav"},
        {"at": 1.2, "press": 0},
        {"at": 1.2, "release": 0},
        {"at": 2.2, "release": "fn"}
    ]})");
    std::vector<double> quits;
    // Built before any tap exists, so the script's zero is still open at this point.
    ScenarioPerson person(script.person, PersonReach::of(env, env.runLoop()),
        [&] { quits.push_back(env.clock().uptime().count()); });

    // A slow start eats nothing; a mouse-moved tap is not the key monitor's.
    TapRecorder mouse(env, uint64_t { 1 } << 5); // mouse moved
    mouse.start();
    env.advance(3s);
    // Three seconds have gone by with a tap running, but its mask covers only mouse movement, and
    // that must not start the script.
    EXPECT_FALSE(person.startedAt());

    // Adds the release of ordinary keys to the default mask, so that the "release" of key 0 is
    // recorded as well.
    TapRecorder keys(env, 0x1400 | eventMaskBit(EventType::keyUp));
    AudioCapture capture(env.platform(), {}, [](std::string_view) { });
    // The capture begins 0.25 s before the key tap, an offset that returns when the sound's
    // position is checked.
    ASSERT_TRUE(capture.start());
    env.advance(0.25s);
    keys.start();
    ASSERT_EQ(person.startedAt(), keys.startedAt);
    // Stops between the press at 0.5 s and the speech at 0.6 s. Posting the listening notice here
    // means that the speech has nothing to wait for.
    env.advance(0.55s); // the tap's 0.55 s
    EXPECT_EQ(keys.heard, (std::vector<std::string> { "0.50 12 63 800000" }));
    listening();
    env.advance(2s);
    auto samples = capture.stop();

    // Key 0 carries 800000 on its way down and up because fn is still held. The flags fall to 0
    // only with the release of fn at 2.2 s.
    EXPECT_EQ(keys.heard,
        (std::vector<std::string> {
            "0.50 12 63 800000", "1.20 10 0 800000", "1.20 11 0 800000", "2.20 12 63 0" }));
    // The quit callback ran exactly once, 2.5 s after the tap started and not after the person was
    // made.
    EXPECT_EQ(quits, (std::vector<double> { keys.startedAt.count() + 2.5 }));
    EXPECT_EQ(person.done(), 6u);
    EXPECT_TRUE(mouse.heard.empty());

    // The microphone heard the file once from the tap's 0.6 s: 1.5 s of sound, then silence.
    size_t firstLoud = samples.size(), loud = 0;
    // `firstLoud` begins at the number of samples, meaning none found, and `loud` counts the
    // samples beyond the threshold in either direction.
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 0.05f) {
            firstLoud = std::min(firstLoud, i);
            ++loud;
        }
    // The speech is due 0.6 s into the tap's time, and the capture is 0.25 s older, so the sound
    // should begin at 0.85 s of the recording.
    EXPECT_NEAR(static_cast<double>(firstLoud) / 16000, 0.25 + 0.6, 0.02);
    // A sine with peak 0.3 drops below 0.05 around each zero crossing, so roughly nine tenths of
    // its samples count as loud. That is about 1.34 s of the 1.5 s, within the tolerance; a file
    // played twice would fall far outside it.
    EXPECT_NEAR(static_cast<double>(loud) / 16000, 1.5 * 0.85, 0.15) << "about the file's length, once";
    EXPECT_LT(std::abs(samples.back()), 0.01f);
}

TEST_F(ScenarioScriptTest, actsWhoseTimeHasPassedRunAtOnceInOrder)
{
    auto script = read(R"({"person": [
        {"at": 0.5, "press": "fn"}, {"at": 1.0, "press": "left-shift"}, {"at": 1.5, "release": "left-shift"},
        {"at": 3.0, "release": "fn"}
    ]})");
    ScenarioPerson person(script.person, PersonReach::of(env, env.runLoop()), {});
    TapRecorder keys(env);
    keys.start();
    // The main sequence is busy for two seconds: three acts fall due meanwhile.
    env.runLoop().post([&] { env.clock().sleepFor(2s, ClockKind::uptime); });
    env.runUntilIdle();
    // The three overdue acts share the time 2.00 but keep the script's order. Left Shift adds
    // 20000 to the 800000 of the held fn key, giving 820000, and its release takes that away
    // again.
    EXPECT_EQ(keys.heard, (std::vector<std::string> { "2.00 12 63 800000", "2.00 12 56 820000", "2.00 12 56 800000" }));
    env.advance(2s);
    EXPECT_EQ(keys.heard.back(), "3.00 12 63 0") << "the next act keeps its own time";

    // The tap stopping and starting again does not start the script over.
    keys.tap->setEnabled(false);
    keys.tap->setEnabled(true);
    env.advance(5s);
    // Still the four events from before. A second start would have added at least another press of
    // fn.
    EXPECT_EQ(keys.heard.size(), 4u);
}

// Where the first loud sample of a capture falls, in seconds from its start.
double firstSound(const std::vector<float>& samples)
{
    // With no loud sample the search ends at the end of the list, so the result is the whole
    // recording's length. The silence test relies on that.
    auto loud = std::find_if(samples.begin(), samples.end(), [](float sample) { return std::abs(sample) > 0.05f; });
    return static_cast<double>(loud - samples.begin()) / 16000;
}

TEST_F(ScenarioScriptTest, thePersonSpeaksOnceTheTakeListensAndTheRestOfTheScriptWaitsAsLong)
{
    auto script = read(R"({"person": [
        {"at": 0.2, "press": "fn"}, {"at": 0.2, "speak": "speech.wav"}, {"at": 2.0, "release": "fn"},
        {"at": 3.0, "speak": "speech.wav"}, {"at": 3.5, "press": "fn"}
    ]})");
    std::vector<std::string> spoke; // the tap's seconds
    ScenarioPerson person(script.person, PersonReach::of(env, env.runLoop()), {});
    // startedAt() holds a value by the time this runs, because no act is carried out before the
    // tap has started the script.
    person.onSpeak([&] { spoke.push_back(fmt::format("{:.2f}", (env.clock().uptime() - *person.startedAt()).count())); });
    TapRecorder keys(env);
    AudioCapture capture(env.platform(), {}, [](std::string_view) { });
    // The capture and the tap start at the same simulated instant, so a position in the samples
    // equals the tap's time.
    ASSERT_TRUE(capture.start());
    keys.start();

    // A loaded machine: the take shows that it listens 0.7 s after the press.
    env.advance(0.9s);
    // The speech was due at 0.2 s together with the press, but is held back for want of a
    // listening take.
    EXPECT_TRUE(spoke.empty()) << "nobody listens yet";
    EXPECT_EQ(keys.heard, (std::vector<std::string> { "0.20 12 63 800000" }));
    listening();
    // Brings the tap's time to 2.75 s. The release was due at 2.0 s and moves by the 0.7 s spent
    // waiting, to 2.7 s.
    env.advance(1.85s);
    EXPECT_EQ(spoke, (std::vector<std::string> { "0.90" }));
    EXPECT_EQ(keys.heard.back(), "2.70 12 63 0") << "the release keeps its distance from the speech";
    // Waiting is counted from the time when the speech was due: 0.9 less 0.2 s.
    EXPECT_NEAR(person.waited().count(), 0.7, 1e-9);
    auto samples = capture.stop();
    EXPECT_NEAR(firstSound(samples), 0.9, 0.02) << "the whole speech is heard";

    // The take ends; a later "speak" with no take listening waits at most 5 s, then is spoken.
    env.platform().appCenter.post(takeStageNotification(TakeStage::transcribing));
    // The time is now 5.95 s. The second speech, shifted to 3.7 s by the first wait, is due but
    // must still hold back, as the take has left its listening stage.
    env.advance(3.2s);
    EXPECT_EQ(spoke.size(), 1u);
    env.advance(ScenarioPerson::kLongestWait);
    // 3.7 s plus the longest wait of 5 s gives 8.7 s.
    EXPECT_EQ(spoke, (std::vector<std::string> { "0.90", "8.70" }));
    env.advance(0.5s);
    // The final press inherits both waits: 3.5 + 0.7 + 5 = 9.2 s.
    EXPECT_EQ(keys.heard.back(), "9.20 12 63 800000");
    EXPECT_EQ(person.done(), 5u);
}

TEST_F(ScenarioScriptTest, theSpokenFileIsReadyBeforeTheTakeListensSoTheTakeHearsItFromItsFirstBuffer)
{
    auto script = read(R"({"person": [{"at": 0.2, "press": "fn"}, {"at": 0.2, "speak": "speech.wav"},
        {"at": 2.0, "release": "fn"}]})");
    ScenarioPerson person(script.person, PersonReach::of(env, env.runLoop()), {});
    std::vector<std::string> failed;
    // From here on nothing may be decoded or converted: a long file would take that long after
    // the take began to listen, and the take would hear silence meanwhile.
    env.audio().setFilePlayback({ [&](const fs::path&) -> std::vector<float> {
                                     // The list keeps a trace even if the exception below is
                                     // caught on its way up, so a late decoding cannot go
                                     // unnoticed.
                                     failed.push_back("decoded");
                                     throw std::runtime_error("decoded while the take listens");
                                 },
        [&](const std::vector<float>&, double) -> std::vector<float> {
            failed.push_back("converted");
            throw std::runtime_error("converted while the take listens");
        } });
    TapRecorder keys(env);
    AudioCapture capture(env.platform(), {}, [](std::string_view) { });
    keys.start();
    // At 0.25 s both the press and the speech are already due, and the speech waits for the notice
    // that follows the capture's start.
    env.advance(0.25s);
    ASSERT_TRUE(capture.start());
    listening();
    env.advance(1.5s);
    auto samples = capture.stop();
    // front() on an empty list would be undefined, but the streamed message is evaluated only when
    // the check fails, and then the list has an entry.
    EXPECT_TRUE(failed.empty()) << failed.front();
    EXPECT_NEAR(firstSound(samples), 0.0, 0.02) << "the take hears the speech from its first buffer";
}

TEST_F(ScenarioScriptTest, thePersonMovesTheFocusClicksTheMenuPressesHotKeysAndTellsOfSleepAndTheLock)
{
    // The test must add Mail to the machine itself. Reading a script touches no environment, and
    // its "apps" list only lets the name pass the reader's check.
    env.apps().add(SimApp(800, "com.example.mail", "Mail"));
    env.apps().focusElement(800, SimElement { .text = u"inbox" });
    // The agent's menu: a row at the top, one in a submenu, one hidden.
    auto menu = std::make_shared<Menu>();
    std::vector<std::string> clicked;
    // The action keeps its own copy of the title, because it runs long after this helper has
    // returned, and refers to the shared `clicked` list.
    auto row = [&](std::string title) {
        auto item = std::make_shared<MenuItem>(title);
        item->setAction([&clicked, title] { clicked.push_back(title); });
        return item;
    };
    menu->add(row("Copy Last Transcript"));
    auto more = std::make_shared<MenuItem>("More");
    auto submenu = std::make_shared<Menu>();
    submenu->add(row("Check for Updates…"));
    more->setSubmenu(submenu);
    menu->add(more);
    auto hidden = row("Finish Setting Up Velmot…");
    hidden->setHidden(true);
    menu->add(hidden);
    // A "menu" act works through the status item, so the menu has to hang on one before the script
    // reaches 0.3 s.
    auto statusItem = env.statusBar().statusItem(22);
    statusItem->setMenu(menu);
    // Esc as the rephraser registers it.
    int escapes = 0;
    ASSERT_TRUE(env.hotKeys().installHandler([&] { ++escapes; }).ok());
    // Registers key 53 with no modifiers, which decides further down which of the two presses
    // counts as the hot key.
    ASSERT_TRUE(env.hotKeys().registerKey(53, 0, 1, 0x766c6d74).ok());

    // Both "Finish Setting Up Velmot…" and "Quit Velmot" are titles the reader accepts, but here
    // one row is hidden and the other is not in the menu. They can fail only when played.
    auto script = read(R"({"apps": [{"name": "Scribe"}, {"name": "Mail"}], "person": [
        {"at": 0.1, "focus": "Mail"},
        {"at": 0.2, "focus": {"text": "a label", "editable": false}},
        {"at": 0.3, "menu": "Copy Last Transcript"}, {"at": 0.3, "menu": "Check for Updates…"},
        {"at": 0.3, "menu": "Finish Setting Up Velmot…"}, {"at": 0.3, "menu": "Quit Velmot"},
        {"at": 0.4, "sleep": true}, {"at": 0.5, "wake": true}, {"at": 0.6, "lock": true}, {"at": 0.7, "unlock": true},
        {"at": 0.8, "press": 53}, {"at": 0.8, "release": 53}, {"at": 0.9, "press": "left-shift"}, {"at": 0.9, "press": 53}
    ]})");
    ScenarioPerson person(script.person, PersonReach::of(env, env.runLoop()), {});
    TapRecorder keys(env);
    keys.start();

    env.advance(0.15s);
    EXPECT_EQ(env.apps().frontmostPid(), 800);
    EXPECT_EQ(env.apps().text(800), "inbox") << "its own element keeps the focus";
    env.advance(0.1s);
    // An element without an application's name goes to the front one, which the first act made
    // Mail. The new element replaces "inbox".
    const auto& label = *env.apps().find(800)->focused;
    // "editable": false becomes static text whose value cannot be set, not merely a flag on a text
    // field.
    EXPECT_EQ(label.role, "AXStaticText");
    EXPECT_EQ(label.editable, false);
    EXPECT_FALSE(label.valueSettable);
    EXPECT_EQ(env.apps().text(800), "a label");

    ::testing::internal::CaptureStderr();
    // Moves from 0.25 to 0.35 s, so exactly the four menu acts run while stderr is being captured.
    env.advance(0.1s);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The second title lies in a submenu, so rows are found below the top level too.
    EXPECT_EQ(clicked, (std::vector<std::string> { "Copy Last Transcript", "Check for Updates…" }));
    EXPECT_FALSE(menu->isOpen());
    // Four acts make four clicks on the status item: the two that find no row have opened the menu
    // as well, and it is closed again afterwards.
    EXPECT_EQ(env.statusBar().items().back()->clicks(), 4) << "each act opens the menu first";
    EXPECT_THAT(err, HasSubstr(R"(: no row to click titled Finish Setting Up Velmot…)"));
    EXPECT_THAT(err, HasSubstr(R"(: no row to click titled Quit Velmot)"));

    env.advance(0.6s);
    auto names = [](const NotificationCenter& center) {
        std::vector<std::string> out;
        for (const auto& posted : center.posted())
            out.push_back(posted.name);
        return out;
    };
    // Sleep and wake arrive at the workspace center, the lock and unlock at the distributed one.
    // Code listening at the wrong center would miss them.
    EXPECT_EQ(names(env.platform().workspaceCenter),
        (std::vector<std::string> { "NSWorkspaceWillSleepNotification", "NSWorkspaceDidWakeNotification" }));
    EXPECT_EQ(names(env.platform().distributedCenter),
        (std::vector<std::string> { "com.apple.screenIsLocked", "com.apple.screenIsUnlocked" }));
    EXPECT_EQ(escapes, 1) << "Esc reaches the hot key and the tap; with Shift held it is another hot key";
    // The release of Esc at 0.8 s is missing because the default mask leaves out releases of
    // ordinary keys.
    EXPECT_EQ(keys.heard.size(), 3u) << "Esc down, Shift, Esc down again";
}

TEST_F(ScenarioScriptTest, theLockActLocksTheSessionAndUnlockUnlocksIt)
{
    // A missing entry, or one that is not a boolean, counts as unlocked, so the state before the
    // first act needs no special case.
    auto screenLocked = [&] {
        auto dictionary = env.session().sessionDictionary();
        auto found = dictionary->find("CGSSessionScreenIsLocked");
        return found != dictionary->end() && found->second.get<bool>() && *found->second.get<bool>();
    };
    auto script = read(R"({"person": [{"at": 0.1, "lock": true}, {"at": 0.2, "unlock": true}]})");
    ScenarioPerson person(script.person, PersonReach::of(env, env.runLoop()), {});
    TapRecorder keys(env);
    keys.start();
    EXPECT_FALSE(screenLocked());
    // Lands between the lock at 0.1 s and the unlock at 0.2 s, so each state is seen on its own.
    env.advance(0.15s);
    EXPECT_TRUE(screenLocked());
    env.advance(0.1s);
    EXPECT_FALSE(screenLocked());
}

TEST_F(ScenarioScriptTest, withoutMicrophoneAccessThePersonIsHeardAsSilence)
{
    // The capture still starts and delivers samples without access; what changes is that they
    // contain no sound.
    env.permissions().setMicrophone(MicAuth::denied);
    auto script = read(R"({"person": [{"at": 0.1, "speak": "speech.wav"}]})");
    ScenarioPerson person(script.person, PersonReach::of(env, env.runLoop()), {});
    AudioCapture capture(env.platform(), {}, [](std::string_view) { });
    ASSERT_TRUE(capture.start());
    TapRecorder keys(env);
    keys.start();
    // Without this the speech would wait up to 5 s, beyond the end of the test, and the silence
    // would prove nothing.
    listening();
    env.advance(1s);
    auto samples = capture.stop();
    // More than half a second must have been recorded. With no samples the next comparison would
    // be 0 against 0 and would always pass.
    ASSERT_GT(samples.size(), 8000u);
    EXPECT_EQ(firstSound(samples), static_cast<double>(samples.size()) / 16000) << "not a loud sample";
}

TEST_F(ScenarioScriptTest, aScriptThatCannotStartSaysSoOnceAfterFiveSeconds)
{
    auto script = read(R"({"person": [{"at": 0, "press": "fn"}]})");
    ::testing::internal::CaptureStderr();
    ScenarioPerson person(script.person, PersonReach::of(env, env.runLoop()), {});
    // Stops just short of the 5 s limit. Capturing stderr in two stretches separates the silence
    // before it from the message after it.
    env.advance(4.9s);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    env.advance(20s);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("scenario: no key tap runs after 5 s: the person's acts wait for one"));
    // Twenty further seconds would leave room for repeats, so a single line break proves that the
    // message came once.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // A tap in time says nothing.
    ScenarioPerson second(script.person, PersonReach::of(env, env.runLoop()), {});
    TapRecorder keys(env);
    keys.start();
    ::testing::internal::CaptureStderr();
    // Goes past the 5 s limit again. The first person is still alive too, so its continued silence
    // is covered as well.
    env.advance(6s);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ScenarioScriptTest, aPersonMadeWhileTheKeyTapRunsCountsFromItsMaking)
{
    TapRecorder keys(env);
    keys.start();
    env.advance(2s);
    auto script = read(R"({"person": [{"at": 0, "press": "fn"}, {"at": 1, "release": "fn"}]})");
    ScenarioPerson person(script.person, PersonReach::of(env, env.runLoop()), {});
    env.advance(1.5s);
    // The recorder counts from the tap's start, 2 s before the person was made, so the acts at 0
    // and 1 s show up at 2.00 and 3.00.
    EXPECT_EQ(keys.heard, (std::vector<std::string> { "2.00 12 63 800000", "3.00 12 63 0" }));
}

TEST_F(ScenarioScriptTest, aPersonThatGoesAwayDoesNothingMore)
{
    auto script = read(R"({"person": [{"at": 1, "press": "fn"}]})");
    // Held by pointer so that the test can destroy it in the middle of the script.
    auto person = std::make_unique<ScenarioPerson>(script.person, PersonReach::of(env, env.runLoop()), nullptr);
    TapRecorder keys(env);
    keys.start();
    env.advance(0.5s);
    person.reset();
    // Takes the time to 1.5 s, past the press due at 1 s. An act still scheduled for the destroyed
    // person would show up here.
    env.advance(1s);
    EXPECT_TRUE(keys.heard.empty());
}

TEST_F(ScenarioScriptTest, aScriptedTakeThroughTheKeyMonitorMicrophoneAndInstalledEngine)
{
    auto script = read(R"({
        "person": [{"at": 0.2, "press": "fn"}, {"at": 0.3, "speak": "speech.wav"}, {"at": 2.0, "release": "fn"}],
        "engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world", "second take"]}
    })");
    // Gives the simulated speech engine its installed models and its answers. It has to come
    // before the model is looked at and a transcriber is made.
    applyEngineScript(script.engine, env.speech());
    ScenarioPerson person(script.person, PersonReach::of(env, env.runLoop()), {});

    std::ostringstream err;
    AudioCapture capture(env.platform(), {}, [](std::string_view) { });
    std::vector<float> samples;
    HotkeyMonitor monitor(env.platform(), Hotkey::fn(), std::nullopt, {}, false, err);
    // Here the monitor's own tap starts the script; no recorder is involved. The first event
    // begins the capture and announces the listening take, and any other event ends it and keeps
    // the samples.
    monitor.start([&](HotkeyMonitor::Event event) {
        if (event == HotkeyMonitor::Event::pressed) {
            capture.start();
            listening();
        } else
            samples = capture.stop();
    });
    env.advance(2.5s);
    ASSERT_EQ(person.done(), 3u);
    // From the press at 0.2 s to the release at 2.0 s.
    EXPECT_NEAR(static_cast<double>(samples.size()) / 16000, 1.8, 0.05) << "the hold's length at 16 kHz";

    // The model code sees the model whole and recorded as its own; no download happens.
    auto model = *ModelRegistry::find("parakeet-tdt-0.6b");
    EXPECT_TRUE(model.isWhole(env.files()));
    {
        // The record of downloads is read under its lock, and the inner block releases it before
        // the transcriber is built.
        std::lock_guard lock(DownloadedModels::lock());
        EXPECT_EQ(DownloadedModels::recorded(DownloadedModels::url()), (std::set<std::string> { "parakeet-tdt-0.6b" }));
    }
    TranscriberEngines engines { env.speech(), env.speech(), env.files(), env.clock(), {}, [](std::string_view) { }, {}, {} };
    auto transcriber = TranscriberFactory::make(model, engines);
    // Both calls pass the same samples but return different texts: the answers come from the
    // "hears" list, one for each call in order.
    EXPECT_EQ(runBlocking([&] { return transcriber->transcribe(samples); }), "um hello world");
    EXPECT_EQ(runBlocking([&] { return transcriber->transcribe(samples); }), "second take");
    EXPECT_EQ(env.speech().downloads(), 0);
}

TEST_F(ScenarioScriptTest, theFocusedTextIsWrittenBackAfterEveryTurnThatChangedItOrTheFocus)
{
    fs::path file = folder() / "focused-text.txt";
    PrivateFile::write("left from an earlier run", file);
    FocusedTextFile writeBack(env.apps(), env.runLoop(), file);
    // Making the object already replaces what an earlier run left, before any key is typed.
    EXPECT_EQ(PrivateFile::read(file), "") << "the editor starts empty";

    // Each change is a turn of the main loop of its own.
    auto type = [&](std::u16string text) {
        // Posting the key changes the text at once, while the write waits for the loop. Running
        // the loop until idle makes the file current when the helper returns.
        KeyEvent event { EventType::keyDown, 0, 0, 0, std::move(text) };
        env.keyboard().post(event);
        env.runLoop().runUntilIdle();
    };
    type(u"Hello world.");
    EXPECT_EQ(PrivateFile::read(file), "Hello world.");
    type(u" Gr\u00fc\u00dfe \U0001F600");
    // The literal is split before the "e" because a hexadecimal escape takes every hex digit after
    // it, and \x9F would swallow that letter.
    EXPECT_EQ(PrivateFile::read(file), "Hello world. Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80") << "UTF-8";
    // Readable and writable by the owner alone, also after the file has been replaced several
    // times. The mask leaves only the ordinary permission bits to compare.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The file follows the focus: another application in front, then its typing.
    env.apps().add(SimApp(800, "com.example.other", "Other"));
    env.apps().focusElement(800, SimElement { .text = u"draft" });
    // Changes the front application without typing anything, so a change of focus alone must cause
    // a write.
    env.apps().frontmost(800);
    env.runLoop().runUntilIdle();
    EXPECT_EQ(PrivateFile::read(file), "draft");
    type(u" elsewhere");
    EXPECT_EQ(PrivateFile::read(file), "draft elsewhere");

    // A failed write is tried again at the next change; nothing half-written is left.
    env.apps().frontmost(SimEnvironment::kScribePid);
    env.runLoop().runUntilIdle();
    // The editor kept its text while another application was in front, and the file shows it again
    // in full.
    EXPECT_EQ(PrivateFile::read(file), "Hello world. Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
    fs::remove(file);
    fs::create_directory(file); // the rename cannot replace a folder
    // The text in memory gains the "!", but its write fails because a folder stands at the file's
    // path.
    type(u"!");
    fs::remove(file);
    type(u"?");
    // Both marks are present because a write stores the whole current text and not just the latest
    // change.
    EXPECT_EQ(PrivateFile::read(file), "Hello world. Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80!?");
}

// A take is typed in one turn, 20 characters an event: the file is replaced once for it, not once
// a chunk (each replacement writes the whole text and waits for the disk), and a change still
// unwritten when the file ends is written then.
TEST_F(ScenarioScriptTest, aTakeTypedInManyChunksReplacesTheFileOnce)
{
    fs::path file = folder() / "focused-text.txt";
    fs::create_directories(folder());
    // Non-blocking, so reading with no event left returns an error at once and ends the counting
    // loop instead of hanging the test.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Reports names that are moved into the folder, which is how the file gets replaced. Set up
    // before the writer exists, so that its first write is counted too.
    ASSERT_GE(::inotify_add_watch(watch, folder().c_str(), IN_MOVED_TO), 0);
    // How many times a file was renamed onto focused-text.txt since the last count.
    auto replacements = [&] {
        int count = 0;
        // Events are read in place through a cast pointer, so the buffer needs the alignment of
        // the event structure.
        alignas(inotify_event) char events[64 * 1024];
        for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
            for (char* at = events; at < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // `len` covers the padding after the name as well. Building the view from the C
                // string stops at the first null, so padding does not spoil the comparison.
                if (event->len > 0 && std::string_view(event->name) == "focused-text.txt")
                    ++count;
                // Records vary in size: the fixed part plus the padded name leads to the next one.
                at += sizeof(inotify_event) + event->len;
            }
        return count;
    };

    // An optional lets the test end the writer's life by hand while the watch goes on.
    std::optional<FocusedTextFile> writeBack(std::in_place, env.apps(), env.runLoop(), file);
    EXPECT_EQ(replacements(), 1) << "written when made";
    std::u16string chunk = u"twenty characters ..";
    // The replacements while the chunks are typed, read after each (the system folds repeated
    // events that were not read yet into one).
    auto type = [&](int chunks) {
        // Unlike the helper in the test before, this one does not run the loop, so all chunks
        // belong to the same turn.
        int replaced = 0;
        for (int i = 0; i < chunks; ++i) {
            env.keyboard().post(KeyEvent { EventType::keyDown, 0, 0, 0, chunk });
            replaced += replacements();
        }
        return replaced;
    };
    EXPECT_EQ(type(1000), 0) << "nothing written while the take is typed";
    env.runLoop().runUntilIdle();
    EXPECT_EQ(replacements(), 1);
    // 1000 chunks of 20 ASCII characters, one byte each in UTF-8.
    EXPECT_EQ(fs::file_size(file), 20'000u);

    EXPECT_EQ(type(3), 0);
    // The three chunks are in memory only, as the loop has not run since. Destroying the writer
    // has to save them.
    writeBack.reset();
    EXPECT_EQ(replacements(), 1) << "the last change is written when the file ends";
    // 20000 bytes from the first take plus 3 times 20.
    EXPECT_EQ(fs::file_size(file), 20'060u);
    // Gives the write that was posted for the destroyed object its chance to run; it must neither
    // touch that object nor replace the file again.
    env.runLoop().runUntilIdle();
    EXPECT_EQ(replacements(), 0) << "and the write posted for it never runs";
    ::close(watch);
}

} // namespace
} // namespace velmot::platform::sim
