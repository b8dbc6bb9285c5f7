/*
 * Checks the command line of `run` from both sides: the help text it prints and the options it
 * hands on. No agent is started in the parsing test, because RunCommand gets a callback that just
 * stores the parsed options. An empty `parsed` therefore shows that the command was not reached.
 */
#include "app/CommandOutcome.hpp"
#include "velmot/app/Run.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace velmot {
namespace {

using test::invoke;

TEST(RunOptionsTest, helpListsTheSixteenOptionsInOrder)
{
    // The order of the rows is part of the check. The hotkey row takes its names from
    // Hotkey::names(), so a new key needs no change here.
    const std::pair<std::string, std::string> rows[] = {
        { "--skip-doctor", "Skip permission checks at startup." },
        { "--debug-hotkey", "Print every keyboard event the tap sees (debug)." },
        { "--dump-wav",
            "Write each capture to ~/Library/Caches/velmot/last-capture.wav for inspection (owner-only; deleted at the "
            "next launch)." },
        { "--no-overlay", "Disable the on-screen recording overlay." },
        { "--no-preview", "Disable the live transcript preview in the overlay." },
        { "--stop-phrase <text>", "Spoken phrase that finishes a hands-free take." },
        { "--no-stop-phrase", "Disable the spoken stop phrase." },
        { "--keep-fillers", "Keep filler words (um, uh) instead of stripping them." },
        { "--log-transcripts",
            "Log each transcript to ~/Library/Caches/velmot/transcripts.log (owner-only, capped). Off by default, and "
            "never to stderr: under the LaunchAgent that is a world-readable file, and transcripts are the most "
            "sensitive thing velmot touches. \"log_transcripts\": true in the settings file does the same." },
        { "--model <id>", "Model id to use. Defaults to the recommended model." },
        { "--hotkey <name>", "Push-to-talk key. One of: " + Hotkey::names() + "." },
        { "--input-device <name or uid>",
            "Microphone to record from, by name or uid. Defaults to the system input. See `velmot devices`." },
        { "--mic-idle <seconds>",
            "Seconds to keep the mic open after a take, so the next one starts instantly. 0 closes it immediately." },
        { "--mic-always-on",
            "Keep the mic open the whole session — snappiest, but the macOS recording indicator stays lit while "
            "velmot runs." },
        { "--no-clipboard",
            "Don't leave transcripts on the clipboard, even when the settings file asks for it. A take that could not "
            "be typed is still copied." },
        { "--no-recall", "Don't keep the last transcript on disk for `velmot last`." },
    };
    auto help = invoke({ "run", "--help" });
    EXPECT_EQ(help.status, 0);
    // The search position only moves forward, so an option printed before its predecessor is not
    // found and the test fails.
    size_t at = 0;
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        auto found = help.out.find("  " + name, at);
        ASSERT_NE(found, std::string::npos) << help.out;
        // Skips the two leading spaces and the name. For "--model <id>", 12 characters long, this
        // is the character at found + 14; a space or line end there shows the name is complete and
        // not the start of a longer one.
        char after = help.out[found + 2 + name.size()];
        EXPECT_TRUE(after == ' ' || after == '\n');
        auto described = help.out.find(text + "\n", found);
        ASSERT_NE(described, std::string::npos);
        // The text follows the name on its line, or on the next for a long name.
        EXPECT_LE(std::count(help.out.begin() + static_cast<long>(found), help.out.begin() + static_cast<long>(described), '\n'), 1);
        at = described;
    }
}

TEST(RunOptionsTest, theCommandLineFillsTheOptions)
{
    std::optional<Run::Options> parsed;
    // A table with `run` as its sole entry, so the root command's own parsing and its default are
    // used while the work is replaced by the callback.
    const std::vector<SubcommandInfo> table = {
        { "run", "Run the daemon (default).", false,
            [&] {
                return std::make_unique<RunCommand>([&](const Run::Options& options, CommandContext&) { parsed = options; });
            } },
    };
    auto parse = [&](std::vector<std::string> args) {
        // Cleared on each call, so options from an earlier parse cannot pass for the result of
        // this one.
        parsed.reset();
        std::ostringstream out, err;
        CommandContext context { out, err };
        return RootCommand::main(args, context, table);
    };

    // All sixteen options at once, including pairs that pull against each other such as
    // --stop-phrase with --no-stop-phrase. Parsing keeps both values; it does not settle which one
    // wins.
    ASSERT_EQ(parse({ "run", "--skip-doctor", "--debug-hotkey", "--dump-wav", "--no-overlay", "--no-preview",
                  "--stop-phrase", "that's all", "--no-stop-phrase", "--keep-fillers", "--log-transcripts", "--model",
                  "whisper-small.en", "--hotkey", "right-option", "--input-device", "Yeti", "--mic-idle", "2.5",
                  "--mic-always-on", "--no-clipboard", "--no-recall" }),
        0);
    ASSERT_TRUE(parsed);
    const auto& o = *parsed;
    EXPECT_TRUE(o.skipDoctor && o.debugHotkey && o.dumpWav && o.noOverlay && o.noPreview && o.noStopPhrase
        && o.keepFillers && o.logTranscripts && o.micAlwaysOn && o.noClipboard && o.noRecall);
    EXPECT_EQ(o.stopPhrase, "that's all");
    EXPECT_EQ(o.model, "whisper-small.en");
    EXPECT_EQ(o.hotkey, "right-option");
    EXPECT_EQ(o.inputDevice, "Yeti");
    EXPECT_EQ(o.micIdle, 2.5);

    // No subcommand named: run, with nothing given.
    ASSERT_EQ(parse({}), 0);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->skipDoctor || parsed->micAlwaysOn);
    // These are optionals, so the test is whether a value was given at all, not whether it is zero
    // or empty.
    EXPECT_FALSE(parsed->stopPhrase || parsed->model || parsed->hotkey || parsed->inputDevice || parsed->micIdle);

    // Without a subcommand name the option still reaches `run`. The 0 has to arrive as a given
    // value, because it means closing the mic at once, unlike leaving the option out.
    ASSERT_EQ(parse({ "--mic-idle", "0" }), 0);
    EXPECT_EQ(parsed->micIdle, 0.0);
    // A value that is not a number is the parser's to refuse; the command never runs.
    EXPECT_EQ(parse({ "run", "--mic-idle", "soon" }), 64);
    EXPECT_FALSE(parsed);
}

} // namespace
} // namespace velmot
