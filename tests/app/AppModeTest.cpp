#include "BuildPaths.hpp"
#include "ProcessOutcome.hpp"
#include "VelmotProcess.hpp"
#include "velmot/audio/WAVWriter.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "FileHelpers.hpp"

#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The commands that are not the agent, each a process of its own started from a terminal app
// (a copy of the shell inside an app bundle), on the simulated machine its scenario describes.
class AppModeTest : public ::testing::Test {
protected:
    AppModeTest()
    {
        fs::create_directories(simdir());
        fs::path folder = home_.path() / "Apps/Term.app/Contents/MacOS";
        fs::create_directories(folder);
        fs::copy_file("/bin/sh", terminal_);
    }

    fs::path simdir() const { return home_.path() / ".local/state/velmot-sim"; }
    void scenario(std::string_view text) { testing::writeFile(simdir() / "scenario.json", text); }

    // `velmot <command>` typed into the terminal app: its standard output and status.
    test::ProcessOutcome typed(const std::string& command)
    {
        return test::runShell("'" + terminal_.string() + "' -c '\"$0\" " + command + " 2>&1; exit $?' '" VELMOT_BINARY "'");
    }

    platform::sim::TemporaryHome home_;
    fs::path terminal_ = home_.path() / "Apps/Term.app/Contents/MacOS/Term";
};

TEST_F(AppModeTest, devicesDoctorSetupAndConfigSeeTheScenariosMachine)
{
    scenario(R"({"permissions": {"microphone": "denied"},
                 "devices": [{"name": "Desk Mic", "uid": "desk", "transport": "usb"},
                             {"name": "Studio Mic", "uid": "studio", "default": true}]})");
    testing::writeFile(home_.path() / ".config/velmot/config.json", R"({"input_device": "studio"})");

    auto devices = typed("devices");
    EXPECT_EQ(devices.status, 0);
    EXPECT_EQ(devices.out,
        "  Desk Mic\n"
        "    uid: desk\n"
        "* Studio Mic\n"
        "    uid: studio\n"
        "\n"
        "* = system default. Pass any name or uid to --input-device.\n");

    // The denied microphone fails the report; started from the terminal app, it is the one named.
    auto doctor = typed("doctor");
    EXPECT_EQ(doctor.status, 1);
    EXPECT_THAT(doctor.out,
        HasSubstr("checking permissions for Term.app — the background velmot agent has its own, which may differ\n\n"
                  "✗ microphone: denied\n"));
    EXPECT_THAT(doctor.out, Not(HasSubstr("mic level")));

    auto mic = typed("doctor --mic");
    EXPECT_EQ(mic.status, 1);
    EXPECT_EQ(mic.out, "✗ microphone access denied\n  → System Settings → Privacy & Security → Microphone\n");

    auto setup = typed("setup");
    EXPECT_EQ(setup.status, 0);
    EXPECT_THAT(setup.out, HasSubstr("current grants for Term.app — velmot.app has its own"));
    EXPECT_THAT(setup.out, HasSubstr("  microphone:       denied\n"));

    auto config = typed("config");
    EXPECT_EQ(config.status, 0);
    EXPECT_THAT(config.out, HasSubstr("  input_device       Studio Mic                 config\n"));
}

// Every command gives the same answer, whatever the settings hold: `config` with or without a
// chosen microphone as well.
TEST_F(AppModeTest, aScenarioThatCannotBeCarriedOutEndsTheCommandWithOneLine)
{
    const char* scenarios[] = {
        R"({"microphone": "missing.wav"})",
        R"({"devices": [{"name": "Desk Mic", "audio": "missing.wav"}]})",
    };
    for (const char* settings : { "{}", R"({"input_device": "studio"})" }) {
        testing::writeFile(home_.path() / ".config/velmot/config.json", settings);
        for (const char* text : scenarios) {
            scenario(text);
            for (const std::string command : { "devices", "doctor", "setup", "config" }) {
                SCOPED_TRACE(command + " with " + settings + " on " + text);
                auto outcome = typed(command);
                EXPECT_EQ(outcome.status, 1);
                EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1) << outcome.out;
                EXPECT_THAT(outcome.out, HasSubstr("missing.wav"));
            }
        }
    }
}

// A scenario that does not read stops `config` as it stops the others, before anything is shown.
TEST_F(AppModeTest, configRefusesAScenarioThatDoesNotReadAsTheOthersDo)
{
    scenario(R"({"apps": 3})");
    for (const std::string command : { "config", "devices" }) {
        SCOPED_TRACE(command);
        auto outcome = typed(command);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, (simdir() / "scenario.json").string() + ": \"apps\": must be a list\n");
    }
}

// An audio file the scenario names that does not read: the line names the scenario and the key
// as well as the file; a scenario.json that links to nothing says so.
TEST_F(AppModeTest, aRefusalNamesTheScenarioAndTheKeyOfTheAudio)
{
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string says;
    };
    auto file = (simdir() / "scenario.json").string();
    const Case cases[] = {
        { "microphone", [&] { scenario(R"({"microphone": "missing.wav"})"); },
            file + ": \"microphone\": cannot open audio file " + (simdir() / "missing.wav").string() },
        { "a device's audio",
            [&] { scenario(R"({"devices": [{"name": "Desk Mic", "audio": "room.wav"}]})"); },
            file + ": \"audio\" of device \"Desk Mic\": cannot open audio file " + (simdir() / "room.wav").string() },
        { "a dangling link",
            [&] {
                fs::remove(simdir() / "scenario.json");
                fs::create_symlink(simdir() / "gone.json", simdir() / "scenario.json");
            },
            file + ": cannot be read: it links to " + (simdir() / "gone.json").string() + ", which does not exist\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        auto outcome = typed("devices");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.out.starts_with(c.says)) << outcome.out;
        EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1) << outcome.out;
    }
}

// A FIFO where an audio file is expected would hold the command in its open for ever: each road to
// the audio loader refuses it at once with one line. (A command that still hangs is killed after a
// generous wait, so the test fails rather than holds the run.)
TEST_F(AppModeTest, aFifoWhereAnAudioFileIsExpectedIsRefusedWithOneLine)
{
    auto fifo = simdir() / "voice.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string scenario; // empty: none
        std::vector<std::string> args;
    };
    const Case cases[] = {
        { "transcribe", "", { "transcribe", fifo.string(), "--model", "parakeet-tdt-0.6b" } },
        { "the microphone, for devices", R"({"microphone": "voice.wav"})", { "devices" } },
        { "a device's audio, for doctor", R"({"devices": [{"name": "Desk Mic", "audio": "voice.wav"}]})", { "doctor" } },
        { "the microphone, for setup", R"({"microphone": "voice.wav"})", { "setup" } },
        { "the microphone, for config", R"({"microphone": "voice.wav"})", { "config" } },
        { "a speak act, for run",
            R"({"person": [{"at": 0, "speak": "voice.wav"}, {"at": 1, "quit": true}]})", { "run", "--skip-doctor" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(simdir() / "scenario.json");
        if (!c.scenario.empty())
            scenario(c.scenario);
        test::Velmot command(home_.path(), "fifo", c.args);
        EXPECT_EQ(command.wait(std::chrono::seconds(60)), 1) << "killed after a minute: -1";
        auto err = command.err();
        EXPECT_THAT(err, HasSubstr(fifo.string()));
        EXPECT_THAT(err, HasSubstr("not a regular file"));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST_F(AppModeTest, everyReaderOfTheScenarioNamesTheKeysNoneKnowsInOneLine)
{
    scenario(R"({"permissons": {"microphone": "denied"}})");
    testing::writeFile(home_.path() / ".config/velmot/config.json", R"({"input_device": "studio"})");
    const std::string warning = "scenario.json: warning: unknown key \"permissons\" left alone";
    for (const std::string command : { "devices", "doctor", "setup", "config" }) {
        SCOPED_TRACE(command);
        auto outcome = typed(command);
        auto first = outcome.out.find(warning);
        EXPECT_NE(first, std::string::npos) << outcome.out;
        EXPECT_EQ(outcome.out.find(warning, first + 1), std::string::npos) << "once";
    }
}

// Keys inside the scenario's objects are named in the same one line, cut short when long, and
// `config` reads the scenario before it prints, whether or not a microphone is chosen.
TEST_F(AppModeTest, everyReaderNamesUnknownKeysInsideObjectsInOneShortLineBeforeItsOutput)
{
    scenario(R"({"permissions": {"camera": true}, "apps": [{"name": "Pad", "editible": false}], ")"
        + std::string(5 << 20, 'k') + R"(": 1})");
    for (const std::string command : { "devices", "doctor", "setup", "config" }) {
        SCOPED_TRACE(command);
        auto outcome = typed(command);
        auto end = outcome.out.find('\n');
        ASSERT_NE(end, std::string::npos);
        auto first = outcome.out.substr(0, end);
        EXPECT_THAT(first, HasSubstr("scenario.json: warning: unknown keys "));
        EXPECT_THAT(first, HasSubstr(R"("camera" in permissions)"));
        EXPECT_THAT(first, HasSubstr(R"("editible" in app 1)"));
        EXPECT_LT(first.size(), 1000u);
        EXPECT_EQ(outcome.out.find("warning", end), std::string::npos) << "once";
    }
}

TEST_F(AppModeTest, transcribeHearsWhatTheScenarioScriptsForTheOnDeviceEngines)
{
    scenario(R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]}})");
    auto bytes = WAVWriter::data(std::vector<float>(16000, 0.3f), 16000);
    testing::writeFile(home_.path() / "speech.wav",
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    auto outcome = test::runShell("'" VELMOT_BINARY "' transcribe '" + (home_.path() / "speech.wav").string()
        + "' --model parakeet-tdt-0.6b 2>/dev/null");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "Hello world\n");
}

} // namespace
} // namespace velmot
