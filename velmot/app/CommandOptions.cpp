// The options of the commands that run on Qt, declared in the executable itself: their help and a
// refused command line are answered from here, before the library that holds their code is loaded.
#include "velmot/app/BundleCommand.hpp"
#include "velmot/app/DoctorCommand.hpp"
#include "velmot/app/Run.hpp"
#include "velmot/app/TranscribeCommand.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/Command.hpp"
#include "velmot/platform/Shortened.hpp"

#include <CLI/CLI.hpp>
#include <ostream>

namespace velmot {

namespace {

// Kept out of the call below because of its length; the parser shows it as the flag's help.
constexpr const char* kLogTranscriptsHelp
    = "Log each transcript to ~/Library/Caches/velmot/transcripts.log (owner-only, capped). "
      "Off by default, and never to stderr: under the LaunchAgent that is a world-readable file, and transcripts "
      "are the most sensitive thing velmot touches. "
      "\"log_transcripts\": true in the settings file does the same.";

} // namespace

// The parser keeps references to the fields of `o` and writes them while parsing, so `o` must
// outlive the parser's use. An option that is not given leaves its field as `Options` initialised
// it, which lets the command tell "not given" from a chosen value where the field is optional.
void Run::addOptions(CLI::App& app, Options& o)
{
    app.add_flag("--skip-doctor", o.skipDoctor, "Skip permission checks at startup.");
    app.add_flag("--debug-hotkey", o.debugHotkey, "Print every keyboard event the tap sees (debug).");
    app.add_flag("--dump-wav", o.dumpWav,
        "Write each capture to ~/Library/Caches/velmot/last-capture.wav for inspection (owner-only; deleted at the "
        "next launch).");
    app.add_flag("--no-overlay", o.noOverlay, "Disable the on-screen recording overlay.");
    app.add_flag("--no-preview", o.noPreview, "Disable the live transcript preview in the overlay.");
    // option_text replaces the type the parser would print after the option, so the help reads
    // "--stop-phrase text". The parser also accepts this together with --no-stop-phrase, since
    // neither is declared to exclude the other; the code that reads the options must settle it.
    app.add_option("--stop-phrase", o.stopPhrase, "Spoken phrase that finishes a hands-free take.")->option_text("text");
    app.add_flag("--no-stop-phrase", o.noStopPhrase, "Disable the spoken stop phrase.");
    app.add_flag("--keep-fillers", o.keepFillers, "Keep filler words (um, uh) instead of stripping them.");
    app.add_flag("--log-transcripts", o.logTranscripts, kLogTranscriptsHelp);
    app.add_option("--model", o.model, "Model id to use. Defaults to the recommended model.")->option_text("id");
    // The list in the help comes from Hotkey::names(), so it follows the keys known there. No
    // validator is attached, so an unknown name gets through parsing.
    app.add_option("--hotkey", o.hotkey, "Push-to-talk key. One of: " + Hotkey::names() + ".")->option_text("name");
    app.add_option("--input-device", o.inputDevice,
           "Microphone to record from, by name or uid. Defaults to the system input. See `velmot devices`.")
        ->option_text("name or uid");
    // No range is attached, so limits on the number are not enforced at this point.
    app.add_option("--mic-idle", o.micIdle,
           "Seconds to keep the mic open after a take, so the next one starts instantly. 0 closes it immediately.")
        ->option_text("seconds");
    app.add_flag("--mic-always-on", o.micAlwaysOn,
        "Keep the mic open the whole session — snappiest, but the macOS recording indicator stays lit while velmot "
        "runs.");
    // This flag works in one direction: no counterpart here turns the clipboard on, which is left
    // to the settings file.
    app.add_flag("--no-clipboard", o.noClipboard,
        "Don't leave transcripts on the clipboard, even when the settings file asks for it. A take that could not be "
        "typed is still copied.");
    app.add_flag("--no-recall", o.noRecall, "Don't keep the last transcript on disk for `velmot last`.");
}

void DoctorCommand::addOptions(CLI::App& app, Options& options)
{
    app.add_option("--hotkey", options.hotkey, "Hotkey to check for. Defaults to the configured one.");
    app.add_flag("--mic", options.mic, "Open the mic for a few seconds and show the level, to prove it hears you.");
    app.add_option("--input-device", options.inputDevice,
        "Microphone to test, by name or uid. Defaults to the configured or system input.");
}

void BundleCommand::addOptions(CLI::App& app, Options& options)
{
    // required() rejects a command line without the option, but an empty value still counts as
    // given; BundleCommand::run refuses that one.
    app.add_option("--output", options.output, "Directory to write velmot.app into.")->required();
    // Left unset, the optional tells BundleCommand::run to look up the default identity, and that
    // one skips the validity check made on a typed one.
    app.add_option("--identity", options.identity, "Signing identity. Defaults to the local development certificate.");
}

void TranscribeCommand::addOptions(CLI::App& app, Options& options)
{
    // Without leading dashes the name declares a positional argument, as in `velmot transcribe
    // talk.wav`. Whether the file exists is not checked while parsing.
    app.add_option("path", options.path, "Audio file path (wav/aiff/m4a \u2014 anything AVAudioFile reads).")
        ->required();
    app.add_option("--model", options.model, "Model id to use. Defaults to the recommended model.");
    app.add_flag("--live", options.live,
        "Simulate live dictation: stream the file into the preview loop and print each hypothesis (debug).");
}

} // namespace velmot
