/*
 * Checks what the config command prints for a settings file that is absent, blank, valid, broken
 * or unreadable, and that showing the settings changes no file. Tests write the file with put()
 * under a temporary home, then call runConfig(), which goes through the whole command line, or
 * run(), which takes a command built by the test. The expected text is put together from the
 * shared heading, default rows and closing, or a single row is picked out with rowOf(). The
 * command's own streams and the process's standard error are kept apart, because warnings about
 * the file go to the latter.
 */
#include "velmot/app/ConfigCommand.hpp"

#include "core/NestedSettings.hpp"
#include "velmot/app/RootCommand.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out;
    std::string err;
    std::string standardError; // what the settings reader wrote to the process's standard error
};

// Columns have fixed widths: two blanks, 18 characters for the name, a blank, 26 for the value, a
// blank, then the source. The rows below depend on these widths, so a change here means changing
// each of them.
const std::string kHeading = "  setting            value                      source\n";
const std::string kClosing = "\nCommand-line flags override both. Edit the file, then restart the daemon.\n";
// The order of the rows is part of the expected output, since the tests compare the whole text.
const std::string kDefaultRows = "  hotkey             fn                         default\n"
                                 "  model              recommended                default\n"
                                 "  input_device       system default             default\n"
                                 "  mic_idle           30.0s                      default\n"
                                 "  mic_always_on      false                      default\n"
                                 "  overlay            true                       default\n"
                                 "  preview            true                       default\n"
                                 "  stop_phrase        over and out               default\n"
                                 "  keep_fillers       false                      default\n"
                                 "  log_transcripts    false                      default\n"
                                 "  clipboard          false                      default\n"
                                 "  transcript_recall  true                       default\n";

// Every file under `folder` with its bytes and modification time.
std::map<fs::path, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path& folder)
{
    std::map<fs::path, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Skips whatever is not a regular file, following links. Reading the FIFO or the link to
        // /dev/zero that a later test creates would block or go on without end.
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The time is kept beside the bytes so that a rewrite with the same contents is noticed
        // too.
        files[entry.path()] = { std::string(std::istreambuf_iterator<char>(in), {}), entry.last_write_time() };
    }
    return files;
}

class ConfigCommandTest : public ::testing::Test {
protected:
    fs::path settings() const { return home_.path() / ".config/velmot/config.json"; }

    // Replaces the whole file and writes the bytes unchanged, a NUL included. The stream is a
    // temporary, so the file is closed and complete when this returns.
    void put(std::string_view text)
    {
        fs::create_directories(settings().parent_path());
        std::ofstream(settings(), std::ios::binary | std::ios::trunc) << text;
    }

    // Runs `velmot config` in-process, and checks that it left every file as it was.
    Outcome runConfig()
    {
        auto before = snapshot(home_.path());
        std::ostringstream out, err;
        CommandContext context { out, err };
        ::testing::internal::CaptureStderr();
        int status = RootCommand::main({ "config" }, context);
        // The settings reader writes to the process's standard error and not to the context's
        // stream, so it has to be captured around the call.
        auto standardError = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(snapshot(home_.path()), before) << "config wrote a file";
        return { status, out.str(), err.str(), standardError };
    }

    // For a command with its own device lookup. It returns the output alone and, unlike
    // runConfig(), does not compare the files before and after.
    std::string run(ConfigCommand& command)
    {
        std::ostringstream out, err;
        CommandContext context { out, err };
        command.run(context);
        return out.str();
    }

    // The output's row for `key`.
    static std::string rowOf(const std::string& output, std::string_view key)
    {
        // The line break before the name and the blank after it make the match a whole name at the
        // start of a row: "mic" does not find "mic_idle". An absent row gives empty text, which
        // then fails the comparison.
        auto at = output.find("\n  " + std::string(key) + " ");
        if (at == std::string::npos)
            return {};
        // Leaves out both line breaks: with one at 10 and the next at 60, it takes 49 characters
        // from 11 on.
        return output.substr(at + 1, output.find('\n', at + 1) - at - 1);
    }

    platform::sim::TemporaryHome home_;
};

TEST_F(ConfigCommandTest, withoutFileEverySettingIsItsDefault)
{
    auto result = runConfig();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "config: " + settings().string() + "  (not present)\n\n" + kHeading + kDefaultRows + kClosing);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.standardError, "");
    // The snapshot in runConfig() records files only, so a folder made by merely reading the
    // settings has to be looked for here.
    EXPECT_FALSE(fs::exists(settings().parent_path()));
}

TEST_F(ConfigCommandTest, blankFileIsPresentWithEverySettingItsDefault)
{
    // Blanks alone are no JSON value, yet such a file counts as present and gives no warning.
    put(" \n");
    auto result = runConfig();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "config: " + settings().string() + "\n\n" + kHeading + kDefaultRows + kClosing);
    EXPECT_EQ(result.standardError, "");
}

TEST_F(ConfigCommandTest, withFileShowsStoredValuesAndTheirSource)
{
    // The values are chosen to differ from what is shown. Key code 105 decides over the name "fn"
    // and shows as f13; "yes" is not a boolean, so overlay keeps its default; the stop phrase
    // loses its outer blanks; the unknown "theme" gets no row. Clipboard is stored as false, the
    // same as its default, and its source is still config.
    put(R"({
  "hotkey" : {"name": "fn", "keyCode": 105, "flag": 8388608},
  "model" : "parakeet-tdt-0.6b-v3-coreml-int8",
  "input_device" : "BuiltInMicrophoneDevice",
  "mic_idle" : 45,
  "mic_always_on" : true,
  "overlay" : "yes",
  "preview" : false,
  "stop_phrase" : "  stop now  ",
  "log_transcripts" : true,
  "clipboard" : false,
  "transcript_recall" : false,
  "theme" : "amber"
})");
    auto result = runConfig();
    EXPECT_EQ(result.status, 0);
    // The stored uid is the machine's built-in microphone: the row shows its name.
    EXPECT_EQ(result.out,
        "config: " + settings().string() + "\n\n" + kHeading
            + "  hotkey             f13                        config\n"
              "  model              parakeet-tdt-0.6b-v3-corem config\n"
              "  input_device       MacBook Pro Microphone     config\n"
              "  mic_idle           45.0s                      config\n"
              "  mic_always_on      true                       config\n"
              "  overlay            true                       default\n"
              "  preview            false                      config\n"
              "  stop_phrase        stop now                   config\n"
              "  keep_fillers       false                      default\n"
              "  log_transcripts    true                       config\n"
              "  clipboard          false                      config\n"
              "  transcript_recall  false                      config\n"
            + kClosing);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.standardError, "");
}

TEST_F(ConfigCommandTest, brokenFileShowsDefaultsWarnsOnceAndIsLeftAlone)
{
    // The curly opening quote is what breaks the JSON. A broken file is listed as not present, and
    // only the warning tells it from a missing one.
    const std::string broken = "{\n  \"hotkey\" : “right-option\"\n}";
    put(broken);
    auto first = runConfig();
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "config: " + settings().string() + "  (not present)\n\n" + kHeading + kDefaultRows + kClosing);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.standardError, "warning: " + settings().string() + " is not valid JSON — ignoring it\n");

    // The second run is in the same process with the file untouched, so the warning is not
    // repeated while the output stays the same.
    auto again = runConfig();
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(again.standardError, "");
    // One entry in the folder means that no backup or temporary file was left beside the broken
    // one.
    EXPECT_EQ(std::distance(fs::directory_iterator(settings().parent_path()), fs::directory_iterator()), 1);
}

// A file nested far beyond any setting, which writers refuse, still shows.
TEST_F(ConfigCommandTest, aDeeplyNestedFileStillShows)
{
    for (const auto& c : test::tooDeepSettings()) {
        SCOPED_TRACE(c.name);
        put(c.text);
        EXPECT_EQ(runConfig().status, 0);
    }
}

// The whole file is the JSON text: an object followed by a NUL byte and junk is as broken as one
// followed by a blank and junk.
TEST_F(ConfigCommandTest, bytesAfterTheObjectMakeTheFileBroken)
{
    // The NUL is built as a string of length one, because a literal would end at it. Both rows use
    // the same path in one process and both expect the warning, so a file whose contents changed
    // must be warned about again.
    for (const std::string& after : { std::string(1, '\0') + "junk", std::string(" junk") }) {
        SCOPED_TRACE(after[0] == '\0' ? "a NUL and junk" : "a blank and junk");
        put(R"({"model":"whisper-base.en"})" + after);
        auto result = runConfig();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "config: " + settings().string() + "  (not present)\n\n" + kHeading + kDefaultRows + kClosing);
        EXPECT_EQ(result.standardError, "warning: " + settings().string() + " is not valid JSON — ignoring it\n");
    }
}

// Something there that cannot be read is not "not present": the first line says why, and so does
// a writer's refusal.
TEST_F(ConfigCommandTest, aFileThatCannotBeReadSaysWhy)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string why;
    };
    // The first two must be turned away by their type before being read: opening a FIFO can wait
    // for a writer, and /dev/zero has no end. The last one is valid JSON, two braces and 2,097,152
    // blanks, so only its size can be the reason.
    const Case cases[] = {
        { "a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file" },
        { "a link to a device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, "not a regular file" },
        { "a folder", [](const fs::path& file) { fs::create_directory(file); }, "not a regular file" },
        { "over 1 MB", [](const fs::path& file) { std::ofstream(file) << "{}" << std::string(2 << 20, ' '); },
            "larger than 1 MB" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the row before left, whatever its type. For the link this removes the link
        // itself and not the device it points to.
        fs::remove_all(settings());
        fs::create_directories(settings().parent_path());
        c.make(settings());
        auto result = runConfig();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out,
            "config: " + settings().string() + "  (cannot be read: " + c.why + ")\n\n" + kHeading + kDefaultRows + kClosing);
        // Reading falls back to defaults, but writing must throw, as a write would replace
        // something the user has there. Returning normally is reported as a failure.
        try {
            Config::set("model", "whisper-base.en");
            ADD_FAILURE() << "written";
        } catch (const Config::Unreadable& refused) {
            EXPECT_EQ(std::string(refused.what()),
                "Velmot can't read its settings file, so it didn't change it. " + settings().string() + " cannot be read: "
                    + c.why + ". Make it a readable settings file, or delete it to start again.");
        }
    }
}

TEST_F(ConfigCommandTest, eachRowShowsWhatTheAgentWouldUse)
{
    struct Case {
        std::string_view name;
        std::string_view file;
        std::string_view key;
        // Values are cut at 26 UTF-16 units, not bytes: "é" is two bytes but one unit, so 26 of
        // them fit. The emoji takes two units. After 25 letters it would reach 27, so it is
        // dropped whole and a blank pads the column; after 24 letters it ends exactly at 26 and
        // stays.
        std::string_view row;
    };
    // A value that cannot be used shows the default, with default as its source. An idle time
    // above the cap is lowered to 86400 seconds, one day, and still counts as config, while a
    // negative one is dropped. An empty stop phrase means off, and one that is not text shows the
    // default phrase with config as its source.
    const Case cases[] = {
        { "named key in capitals", R"({"hotkey":"Right-Option"})", "hotkey",
            "  hotkey             right-option               config" },
        { "unknown key falls back", R"({"hotkey":"banana"})", "hotkey",
            "  hotkey             fn                         default" },
        { "key recorded by code", R"({"hotkey":{"keyCode":179,"flag":8388608}})", "hotkey",
            "  hotkey             key 179                    config" },
        { "recorded key that does not read", R"({"hotkey":{"keyCode":61,"flag":-1}})", "hotkey",
            "  hotkey             fn                         default" },
        { "empty model", R"({"model":""})", "model", "  model              recommended                default" },
        { "model of 30 characters", R"({"model":"abcdefghijklmnopqrstuvwxyz0123"})", "model",
            "  model              abcdefghijklmnopqrstuvwxyz config" },
        { "idle as a real", R"({"mic_idle":2.5})", "mic_idle", "  mic_idle           2.5s                       config" },
        { "small idle", R"({"mic_idle":0.0001})", "mic_idle",
            "  mic_idle           0.0001s                    config" },
        { "negative idle", R"({"mic_idle":-5})", "mic_idle", "  mic_idle           30.0s                      default" },
        { "idle above the cap", R"({"mic_idle":1000000})", "mic_idle",
            "  mic_idle           86400.0s                   config" },
        { "idle as text", R"({"mic_idle":"45"})", "mic_idle",
            "  mic_idle           30.0s                      default" },
        { "overlay as text", R"({"overlay":"false"})", "overlay",
            "  overlay            true                       default" },
        { "empty stop phrase", R"({"stop_phrase":""})", "stop_phrase",
            "  stop_phrase        off                        config" },
        { "stop phrase not text", R"({"stop_phrase":5})", "stop_phrase",
            "  stop_phrase        over and out               config" },
        { "wide characters cut in units", R"({"model":"ééééééééééééééééééééééééééééé"})", "model",
            "  model              éééééééééééééééééééééééééé config" },
        { "surrogate pair not split", R"({"model":"abcdefghijklmnopqrstuvwxy😀z"})", "model",
            "  model              abcdefghijklmnopqrstuvwxy  config" },
        { "pair that fits", R"({"model":"abcdefghijklmnopqrstuvwx😀z"})", "model",
            "  model              abcdefghijklmnopqrstuvwx😀 config" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.file);
        auto result = runConfig();
        EXPECT_EQ(rowOf(result.out, c.key), c.row);
    }
}

TEST_F(ConfigCommandTest, inputDeviceShowsTheNameOfTheDeviceItFinds)
{
    std::vector<std::string> asked;
    // Stands in for the search among the machine's microphones and records each query, so the test
    // sees both what was asked and when nothing was.
    ConfigCommand command([&](std::string_view query) -> std::optional<std::string> {
        asked.emplace_back(query);
        if (query == "builtinmicrophonedevice")
            return "MacBook Pro Microphone";
        return std::nullopt;
    });

    // Without a stored device there is nothing to look up, so the lookup must not be called.
    EXPECT_EQ(rowOf(run(command), "input_device"), "  input_device       system default             default");
    EXPECT_TRUE(asked.empty());

    put(R"({"input_device":"builtinmicrophonedevice"})");
    EXPECT_EQ(rowOf(run(command), "input_device"), "  input_device       MacBook Pro Microphone     config");
    put(R"({"input_device":"USB-Mic-42"})");
    // A device that is not found shows its stored text, and the source is config either way.
    EXPECT_EQ(rowOf(run(command), "input_device"), "  input_device       USB-Mic-42                 config");
    // One lookup for each run, with the text exactly as stored: the capitals of "USB-Mic-42"
    // arrive unchanged.
    EXPECT_EQ(asked, (std::vector<std::string> { "builtinmicrophonedevice", "USB-Mic-42" }));
}

TEST_F(ConfigCommandTest, followsTheVariable)
{
    auto elsewhere = home_.path() / "velmot-settings.json";
    // The tilde is not expanded by a shell here, so the program has to replace it with the home
    // folder itself.
    platform::ScopedEnv variable("VELMOT_CONFIG", "~/velmot-settings.json");
    std::ofstream(elsewhere) << R"({"preview":false})";
    auto result = runConfig();
    // The line break straight after the path also shows that the file was found, as a missing one
    // would add "(not present)".
    EXPECT_TRUE(result.out.starts_with("config: " + elsewhere.string() + "\n\n")) << result.out;
    EXPECT_EQ(rowOf(result.out, "preview"), "  preview            false                      config");
}

} // namespace
} // namespace velmot
