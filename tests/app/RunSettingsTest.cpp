/*
 * Checks how launch flags, the stored settings file and the built-in defaults combine into one
 * resolved settings value, and which bad input ends the launch instead. Both tests are tables: a
 * row says what it changes, and the loop builds the run, resolves and compares the result. The
 * settings file sits in the fixture's home and outlasts a row, so the first test removes it before
 * each row, while the second shares one file of unusable values between its rows. A stored value
 * that cannot be used never stops the launch here, whereas an unknown hotkey or device given as a
 * flag ends it with status 1.
 */
#include "app/RunFixture.hpp"

#include "velmot/core/Config.hpp"

namespace velmot {
namespace {

using test::statusOf;

class RunSettingsTest : public test::RunFixture {
protected:
    using Run = velmot::Run;

    // The result expected with neither file nor flags: the fn key and the phrase "over and out",
    // the rest as Settings initialises itself. Each row starts from a fresh copy and changes only
    // what it is about, so a changed default is corrected here once.
    static Run::Settings defaults()
    {
        Run::Settings settings;
        settings.key = Hotkey::fn();
        settings.take.phraseText = "over and out";
        return settings;
    }
};

// Compares the whole Settings value, not just the field a row is named for, so a flag that also
// disturbs another setting fails its row.
TEST_F(RunSettingsTest, eachSettingFromTheFlagElseTheFileElseTheDefault)
{
    using Options = Run::Options;
    using Settings = Run::Settings;
    // An empty file member means no settings file at all, which is a different case from "{}". The
    // flags function edits fresh Options, and the expected function edits a copy of defaults().
    struct Case {
        std::string_view name;
        std::optional<std::string> file;
        std::function<void(Options&)> flags;
        std::function<void(Settings&)> expected;
    };
    // Placeholders for rows without flags (none) and for rows that must end up with the plain
    // defaults (same).
    auto none = [](Options&) {};
    auto same = [](Settings&) {};
    // Some rows pin more than precedence. A hotkey name is matched without regard to case, and a
    // device may be given by part of its name: "yeti" becomes the UID of the USB microphone. Idle
    // seconds are capped at 86'400, so 100000 and 1e9 both give that. An idle flag of -1, NaN or
    // infinity gives the default and not the file's 5: a flag that was given hides the file even
    // when its own value is unusable. Curly quotes make the third row's file invalid JSON, so its
    // "preview": false is lost as well.
    const std::vector<Case> cases = {
        { "nothing anywhere", std::nullopt, none, same },
        { "empty file", "{}", none, same },
        { "a file that does not read means defaults", "{ \"hotkey\": \u201Cright-option\u201D, \"preview\": false }", none,
            same },

        { "hotkey flag", "{\"hotkey\": \"left-command\"}", [](Options& o) { o.hotkey = "Right-Option"; },
            [](Settings& s) { s.key = *Hotkey::named("right-option"); } },
        { "hotkey file", "{\"hotkey\": \"left-command\"}", none,
            [](Settings& s) { s.key = *Hotkey::named("left-command"); } },
        { "hotkey file, recorded key", "{\"hotkey\": {\"name\": \"F13\", \"keyCode\": 105, \"flag\": 131072}}", none,
            [](Settings& s) { s.key = *Hotkey::fromStored(nlohmann::json { { "keyCode", 105 }, { "flag", 131072 } }); } },
        { "hotkey file, unknown name", "{\"hotkey\": \"hyper\"}", none, same },
        { "hotkey file, wrong type", "{\"hotkey\": 63}", none, same },

        { "device flag by name", "{\"input_device\": \"BuiltInMicrophoneDevice\"}",
            [](Options& o) { o.inputDevice = "yeti"; },
            [](Settings& s) { s.deviceUID = "AppleUSBAudioEngine:Blue:Yeti:1"; } },
        { "device flag by uid", std::nullopt, [](Options& o) { o.inputDevice = "BuiltInMicrophoneDevice"; },
            [](Settings& s) { s.deviceUID = "BuiltInMicrophoneDevice"; } },
        { "device file by name", "{\"input_device\": \"MacBook Pro Microphone\"}", none,
            [](Settings& s) { s.deviceUID = "BuiltInMicrophoneDevice"; } },
        { "device file, not present: the stored text", "{\"input_device\": \"AirPods Pro\"}", none,
            [](Settings& s) { s.deviceUID = "AirPods Pro"; } },
        { "device file, wrong type", "{\"input_device\": 3}", none, same },
        { "device file, empty", "{\"input_device\": \"\"}", none, same },

        { "model flag", "{\"model\": \"whisper-small.en\"}", [](Options& o) { o.model = "parakeet-tdt-0.6b-v3"; },
            [](Settings& s) { s.modelID = "parakeet-tdt-0.6b-v3"; } },
        { "model file", "{\"model\": \"whisper-small.en\"}", none, [](Settings& s) { s.modelID = "whisper-small.en"; } },
        { "model file, wrong type", "{\"model\": [\"whisper-small.en\"]}", none, same },

        { "idle file", "{\"mic_idle\": 5}", none, [](Settings& s) { s.idleSeconds = 5; } },
        { "idle flag 0 over the file", "{\"mic_idle\": 5}", [](Options& o) { o.micIdle = 0; },
            [](Settings& s) { s.idleSeconds = 0; } },
        { "idle file, wrong type", "{\"mic_idle\": \"5\"}", none, same },
        { "idle file, negative", "{\"mic_idle\": -5}", none, same },
        { "idle file, capped", "{\"mic_idle\": 100000}", none, [](Settings& s) { s.idleSeconds = 86'400; } },
        { "idle flag, negative: the default", "{\"mic_idle\": 5}", [](Options& o) { o.micIdle = -1; }, same },
        { "idle flag, not a number: the default", std::nullopt, [](Options& o) { o.micIdle = std::nan(""); }, same },
        { "idle flag, endless: the default", std::nullopt,
            [](Options& o) { o.micIdle = std::numeric_limits<double>::infinity(); }, same },
        { "idle flag, capped", std::nullopt, [](Options& o) { o.micIdle = 1e9; },
            [](Settings& s) { s.idleSeconds = 86'400; } },

        { "always on flag", "{\"mic_always_on\": false}", [](Options& o) { o.micAlwaysOn = true; },
            [](Settings& s) { s.alwaysOn = true; } },
        { "always on file", "{\"mic_always_on\": true}", none, [](Settings& s) { s.alwaysOn = true; } },
        { "always on file, wrong type", "{\"mic_always_on\": \"yes\"}", none, same },

        { "preview file off", "{\"preview\": false}", none, [](Settings& s) { s.take.wantPreview = false; } },
        { "preview file on, flag off", "{\"preview\": true}", [](Options& o) { o.noPreview = true; },
            [](Settings& s) { s.take.wantPreview = false; } },
        { "preview file, wrong type", "{\"preview\": 0}", none, same },

        { "fillers flag against the file", "{\"keep_fillers\": false}", [](Options& o) { o.keepFillers = true; },
            [](Settings& s) { s.take.keepFillers = true; } },
        { "fillers file", "{\"keep_fillers\": true}", none, [](Settings& s) { s.take.keepFillers = true; } },
        { "log flag", std::nullopt, [](Options& o) { o.logTranscripts = true; },
            [](Settings& s) { s.take.logTranscripts = true; } },
        { "log file", "{\"log_transcripts\": true}", none, [](Settings& s) { s.take.logTranscripts = true; } },

        { "clipboard file", "{\"clipboard\": true}", none, [](Settings& s) { s.take.useClipboard = true; } },
        { "clipboard file, flag off", "{\"clipboard\": true}", [](Options& o) { o.noClipboard = true; }, same },
        { "clipboard file, wrong type", "{\"clipboard\": \"true\"}", none, same },
        { "recall file off", "{\"transcript_recall\": false}", none, [](Settings& s) { s.take.useRecall = false; } },
        { "recall flag off", "{\"transcript_recall\": true}", [](Options& o) { o.noRecall = true; },
            [](Settings& s) { s.take.useRecall = false; } },

        { "stop phrase file, trimmed", "{\"stop_phrase\": \"  that's all  \"}", none,
            [](Settings& s) { s.take.phraseText = "that's all"; } },
        { "stop phrase file, empty: off", "{\"stop_phrase\": \"\"}", none,
            [](Settings& s) {
                // An empty phrase is a choice, not a missing value: the default text must not come
                // back, and listening for a phrase is switched off. A value of the wrong type, as
                // in the next row, does keep the default phrase.
                s.take.phraseText = "";
                s.take.wantStopPhrase = false;
            } },
        { "stop phrase file, wrong type", "{\"stop_phrase\": false}", none, same },
        { "stop phrase flag over the file", "{\"stop_phrase\": \"\"}", [](Options& o) { o.stopPhrase = "finish up"; },
            [](Settings& s) { s.take.phraseText = "finish up"; } },
        { "no stop phrase flag wins over the phrase flag", std::nullopt,
            [](Options& o) {
                // Both flags at once: the text is still taken over, but the switch decides whether
                // it is used.
                o.stopPhrase = "finish up";
                o.noStopPhrase = true;
            },
            [](Settings& s) {
                // The phrase survives in the result although it is switched off, unlike the empty
                // phrase, which clears the text too.
                s.take.phraseText = "finish up";
                s.take.wantStopPhrase = false;
            } },
        { "stop phrase flag, empty: off", std::nullopt, [](Options& o) { o.stopPhrase = ""; },
            [](Settings& s) {
                // The flag follows the same rule as the file: empty text turns the stop phrase off
                // instead of falling through to "over and out".
                s.take.phraseText = "";
                s.take.wantStopPhrase = false;
            } },
        { "dump flag", std::nullopt, [](Options& o) { o.dumpWav = true; }, [](Settings& s) { s.take.dumpWav = true; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file of the row before would otherwise still be read by rows that have none, such as
        // "device flag by uid".
        std::filesystem::remove(settingsFile());
        if (c.file)
            settings(*c.file);
        Options options;
        c.flags(options);
        auto expected = defaults();
        c.expected(expected);
        // Stays empty if resolving ends the launch before it returns, so the check below can tell
        // that from a wrong value.
        std::optional<Run::Settings> resolved;
        // statusOf gives the exit status the call asked for, or nothing when it ran to its end, as
        // it must in every row here.
        EXPECT_EQ(statusOf([&] { resolved = make(options).resolveSettings(); }), std::nullopt);
        // Has to be an ASSERT, since the next line dereferences the value.
        ASSERT_TRUE(resolved);
        EXPECT_EQ(*resolved, expected);
    }
    // Reading never writes: the broken file of the third row stays as it was.
    settings("{ \"preview\": \u201Coff\u201D }");
    make().resolveSettings();
    EXPECT_EQ(testing::contents(settingsFile()), "{ \"preview\": \u201Coff\u201D }");
}

// Covers the flags that refuse a launch: what is printed, the exit status, and that the agent lock
// is free again afterwards.
TEST_F(RunSettingsTest, refusalsPrintTheirTwoLinesAndEndWithStatusOne)
{
    // The choices come from Hotkey::names(), so a key added to the list needs no change here.
    const std::string hotkeyLines = "unknown hotkey: hyper\nchoose one of: " + Hotkey::names()
        + " — or record any key in Velmot ▸ Dictation\n";
    struct Case {
        std::string_view name;
        Run::Options options;
        std::string lines;
    };
    // An empty device flag is refused, while an empty device in the file just means the default.
    // In the last row both flags are bad: the hotkey is checked first and ends the launch, so the
    // device is never mentioned.
    const std::vector<Case> cases = {
        { "unknown hotkey", { .hotkey = "hyper" }, hotkeyLines },
        { "unknown device", { .inputDevice = "AirPods Pro" },
            "unknown input device: AirPods Pro\nrun `velmot devices` to see options.\n" },
        { "empty device", { .inputDevice = "" }, "unknown input device: \nrun `velmot devices` to see options.\n" },
        { "both: the hotkey first and only", { .hotkey = "hyper", .inputDevice = "AirPods Pro" }, hotkeyLines },
    };
    // A stored key or device that does not read is no refusal.
    settings("{\"hotkey\": \"hyper\", \"input_device\": \"AirPods Pro\"}");
    // The stored "hyper" is in place for all rows. The "unknown device" row shows that it is
    // passed over, because only the device's two lines are printed there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resolving runs with the lock held, as in a real launch. Taking it anew in each row also
        // depends on the row before having released it.
        ASSERT_EQ(lock_.take(env_.process().pid()), platform::posix::AgentLock::Taken::yes);
        EXPECT_EQ(statusOf([&] { make(c.options).resolveSettings(); }), 1);
        // Equality, not a substring: these two lines must be all that was printed, with nothing
        // added about the stored values.
        EXPECT_EQ(err(), c.lines);
        // A refused launch must not keep the lock, or the next one would take it for a running
        // agent and give way.
        EXPECT_FALSE(lock_.held());
    }
}

} // namespace
} // namespace velmot
