#pragma once

#include "velmot/platform/Command.hpp"
#include "velmot/selftest/kit/Checks.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

namespace platform {
    class Clock;
    class ParakeetEngine;
    class ToolRunner;
}

// `velmot selftest`: holds the running system against known cases. It walks the section table in
// order, lends every section the run's one `Checks`, and ends with a summary line and an exit
// status. Main thread only, from start to end.
class SelfTest : public Command {
public:
    struct Section {
        std::string name;
        std::function<void(Checks&)> body; // an error it throws ends the run
    };

    // What the model checks are handed by the program: the Parakeet engine that judges whether a
    // model folder is whole, and the clock a copy waits on.
    struct Models {
        const platform::ParakeetEngine& parakeet;
        const platform::Clock& clock;
    };

    SelfTest() = default;
    explicit SelfTest(Models models)
        : models_(models)
    {
    }

    // The parsed options.
    std::optional<std::string> only;
    bool keychain = false;
    bool model = false;

    void configure(CLI::App&) override;
    void run(CommandContext&) override;

    // The section table in the order the sections run, built from the current options.
    std::vector<Section> sections() const;

    // Runs the sections of `table` whose names contain `only` (every one when it is absent) with
    // VELMOT_LAST_TRANSCRIPT pointing into a scratch folder, then prints the summary. Returns when
    // every expectation was met; throws ExitCode(1) when one failed or no section ran; a section's
    // own error leaves unchanged, with no summary. The variable is back to what it was afterwards.
    static void runSections(const std::vector<Section>& table, const std::optional<std::string>& only, std::ostream& out);

    // Whether the section `name` is chosen by `--only value`: case-insensitive containment under
    // the user's locale; an empty value is contained in no name.
    static bool matches(std::string_view name, std::string_view value);

    // The sections, in table order.
    static void stopPhrase(Checks&);
    static void hotkeys(Checks&);
    static void audioDevices(Checks&);
    static void transcriptRecall(Checks&); // throws when the last transcript cannot be cleared
    static void config(Checks&); // throws when its scratch folder or a settings write fails
    static void hotkeyStateMachine(Checks&);
    static void takeGeneration(Checks&);
    static void textCleaner(Checks&);
    static void textInjector(Checks&);
    static void whisperSanitize(Checks&);
    static void audioFormat(Checks&);
    static void captureLogic(Checks&); // ends with tapConverter
    static void health(Checks&); // throws when its scratch folder cannot be made
    // The menu bar, alerts, key monitor, settings wording, onboarding, updater and uninstaller in
    // six rounds. Throws what its checks throw (a scratch file or process that cannot be made).
    static void uxShell(Checks&);
    static void uxTake(Checks&); // throws when its scratch vocabulary cannot be made, written or removed
    static void vocabulary(Checks&); // throws when its scratch vocabulary cannot be made or written
    static void parakeetInput(Checks&);
    static void installerOutput(Checks&, platform::ToolRunner&);
    static void signing(Checks&);
    static void releaseGate(Checks&);
    // Throws when its scratch folder cannot be made or filled.
    static void appleSiliconOnly(Checks&, platform::ToolRunner&);
    static void loginItemPlist(Checks&);
    static void brand(Checks&, platform::ToolRunner&); // throws when its scratch folders cannot be made
    static void updaterRelaunchOwnership(Checks&);
    static void omlxIdentifiers(Checks&);
    static void omlxKey(Checks&); // throws when its scratch files cannot be made or a settings write fails
    // Without the models handed in, the copy from the sibling application is skipped.
    static void modelWeights(Checks&, const std::optional<Models>&);
    static void hotkeyRecording(Checks&);
    // The rephrase feature with no model answering for real; `model` adds live runs on the
    // on-device model. Throws when its scratch files or settings cannot be written.
    static void rephrase(Checks&, bool model);
    // Runs on a stand-in model and, with the models handed in, the copy from the sibling
    // application. Throws when a sample model file or a scratch settings file cannot be made.
    static void r10(Checks&, const std::optional<Models>&);
    // The settings window on transparent, off-screen windows; never throws.
    static void settings(Checks&);
    // The pill by the caret, the meter, the guard and refusals, the pill's notes, retired and
    // linked settings files, and links into the sibling application. Throws when a scratch
    // settings file cannot be made or written.
    static void r8Take(Checks&, const std::optional<Models>&);
    // An oMLX rewrite's time-out, on the wire and on to the engine.
    static void r8Timeout(Checks&);
    // What the agent does by itself at launch and in the background. Throws when a scratch file
    // cannot be made, written or read back.
    static void r9Daemon(Checks&);
    // Alerts, the alert ledger, quiet menu rows and updates over simulated weeks. Throws when a
    // scratch folder cannot be made.
    static void r9Shell(Checks&);

    // What a take leaves behind: recovery copies and pastes on a scratch clipboard, the last
    // transcript and the transcript log, refused redirects, the oMLX key (in the app's keychain
    // only with `keychain`) and the key-downs the key monitor reads. Throws when a scratch file of
    // the last transcript or the log cannot be handled.
    static void r7Text(Checks&, bool keychain);
    // What Velmot keeps on disk: models moved out of ~/Documents, model files and their record,
    // unreadable settings and vocabulary, the update at quit and uninstall during a take. Throws
    // when a scratch file cannot be made, read or removed.
    static void r7Storage(Checks&);
    // "<temporary folder>/velmot-r7-<name>-<UUID>", standardised; not made here.
    static std::filesystem::path scratchHome(std::string_view name);
    // The shell's visuals, rendered off screen and measured; never throws.
    static void r8Shell(Checks&);

    // The copy from the sibling application: pinned imports, refusals and their log lines, the
    // sweep of copies cut short, and the room a copy needs.
    static void quarvelinPinned(Checks&, const Models&);
    static void refusalsLogged(Checks&, const Models&);
    static void deadCopiesSwept(Checks&, const Models&);
    static void lowSpaceCopy(Checks&, const Models&);

    // "velmot-r10-<name>-", the prefix of a round-10 scratch folder.
    static std::string r10Prefix(std::string_view name);
    // Runs `body` with VELMOT_CONFIG on "config.json" in a scratch folder of its own, then puts
    // the variable back and removes the folder, also when `body` throws.
    static void r10Config(std::string_view name, const std::function<void(const std::filesystem::path&)>& body);

    // What `step` writes to standard error (the descriptor itself, so children and every writer
    // are caught); empty when the capture cannot be read. Standard error is put back afterwards,
    // also when `step` throws.
    static std::string stderrText(const std::function<void()>& step);
    // Runs `check`, whose simulated agents log to a sink of the check's own: their lines reach
    // standard error, after it, only when it failed a row or raised.
    static void keepingLog(Checks& checks, const std::function<void()>& check);
    // A file of `bytes` that reads as zeros and takes almost no room, its folders made first.
    // Throws PosixError when the folder or the file cannot be made or sized.
    static void sparseFile(const std::filesystem::path& file, int64_t bytes);

    // The real 16 kHz converter against synthetic tones.
    static void tapConverter(Checks&);

    // The system tools the sections run, as this machine serves them: the simulated Mac's
    // runner, made on first use.
    static platform::ToolRunner& machineTools();

    // The sibling application's import record as its checks write it: the model, the revision
    // (null when absent), a fixed import date and each file with its size and a blank digest.
    // Empty when it cannot be written.
    static std::string quarvelinReceipt(const std::optional<std::string>& revision, const std::map<std::string, int64_t>& files);
    // Its name at the top of a model folder, and the name a copy cut short starts with beside the
    // engine's models: the checks' own, so a renamed file in the program shows.
    static constexpr std::string_view kQuarvelinReceipt = "quarvelin-import.json";
    static constexpr std::string_view kCopyPrefix = ".velmot-copy-";

private:
    std::optional<Models> models_;
};

} // namespace velmot
