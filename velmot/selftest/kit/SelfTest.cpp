/*
 * Builds the selftest command, holds its table of sections and runs the chosen ones. Options must
 * be parsed before `run`, which builds the table from them and passes it on with the name filter.
 * The runner itself is static and works on whatever table it is given, lending one `Checks` to the
 * sections in order and turning the outcome into a summary and, on failure, an ExitCode.
 */
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/kit/SelfTestOptions.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/TemporaryFolder.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTestCommand.hpp"

#include <ostream>
#include <unicode/locid.h>

namespace velmot {

namespace {

constexpr const char* kRecallVariable = "VELMOT_LAST_TRANSCRIPT";
constexpr const char* kRecallFolderPrefix = "velmot-selftest-recall-";
constexpr const char* kRecallFileName = "last-transcript.txt";

// Lower-cased in the user's own locale, and composed so that canonically equivalent texts match.
icu::UnicodeString folded(std::string_view text)
{
    // Composed after lower-casing, so the result is in one form whatever the input's: "É" written
    // as E and a combining accent becomes e and the accent, then the single character "é".
    return unicode::composed(unicode::fromUtf8(text).toLower(icu::Locale::getDefault()));
}

} // namespace

// Models holds references, so the engine and the clock must outlive the command returned here.
std::unique_ptr<Command> makeSelfTestCommand(const platform::ParakeetEngine& parakeet, const platform::Clock& clock)
{
    return std::make_unique<SelfTest>(SelfTest::Models { parakeet, clock });
}

void SelfTest::configure(CLI::App& app) { addSelfTestOptions(app, only, keychain, model); }

void SelfTest::run(CommandContext& context) { runSections(sections(), only, context.out); }

// The lambdas copy `keychain`, `model` and the models instead of capturing `this`. A table
// therefore keeps the options as they were when it was built, and a later change needs a new
// table.
std::vector<SelfTest::Section> SelfTest::sections() const
{
    // The product's order. A section that is not built yet is absent; it goes in its own place.
    return {
        { "stopPhrase", stopPhrase },
        { "hotkeys", hotkeys },
        { "audioDevices", audioDevices },
        { "transcriptRecall", transcriptRecall },
        { "config", config },
        { "hotkeyStateMachine", hotkeyStateMachine },
        { "takeGeneration", takeGeneration },
        { "textCleaner", textCleaner },
        { "textInjector", textInjector },
        { "whisperSanitize", whisperSanitize },
        { "audioFormat", audioFormat },
        { "captureLogic", captureLogic },
        { "health", health },
        { "uxShell", uxShell },
        { "uxTake", uxTake },
        { "vocabulary", vocabulary },
        { "parakeetInput", parakeetInput },
        { "installerOutput", [](Checks& checks) { installerOutput(checks, machineTools()); } },
        { "signing", signing },
        { "releaseGate", releaseGate },
        { "appleSiliconOnly", [](Checks& checks) { appleSiliconOnly(checks, machineTools()); } },
        { "loginItemPlist", loginItemPlist },
        { "brand", [](Checks& checks) { brand(checks, machineTools()); } },
        { "updaterRelaunchOwnership", updaterRelaunchOwnership },
        { "omlxIdentifiers", omlxIdentifiers },
        { "omlxKey", omlxKey },
        { "modelWeights", [models = models_](Checks& checks) { modelWeights(checks, models); } },
        { "hotkeyRecording", hotkeyRecording },
        { "r7Text", [keychain = keychain](Checks& checks) { r7Text(checks, keychain); } },
        { "r7Storage", r7Storage },
        { "rephrase", [model = model](Checks& checks) { rephrase(checks, model); } },
        { "r8Take", [models = models_](Checks& checks) { r8Take(checks, models); } },
        { "r8Shell", r8Shell },
        { "r9Daemon", r9Daemon },
        { "r9Shell", r9Shell },
        { "r10", [models = models_](Checks& checks) { r10(checks, models); } },
        { "settings", settings },
    };
}

bool SelfTest::matches(std::string_view name, std::string_view value)
{
    // Settled before the search, so the answer does not depend on how ICU treats an empty search
    // text.
    if (value.empty())
        return false;
    // indexOf gives 0 for a match at the start and -1 for none, hence the comparison with zero.
    // "OMLX" folds to "omlx" and picks both omlxIdentifiers and omlxKey; "r8" picks r8Take and
    // r8Shell.
    return folded(name).indexOf(folded(value)) >= 0;
}

void SelfTest::runSections(const std::vector<Section>& table, const std::optional<std::string>& only, std::ostream& out)
{
    Checks checks(out);
    // Every component that keeps the last transcript keeps it here for the span of the run, never
    // in the person's own file. The folder is made by the check that saves one, so a run whose
    // sections touch no file needs no usable temporary folder.
    const platform::RemovedOnExit recall(scratchPath(kRecallFolderPrefix));
    // Declared after the folder, so the variable is put back before the folder it points into is
    // removed.
    const platform::ScopedEnv recallFile(kRecallVariable, (recall.path() / kRecallFileName).string());

    // Counted apart from failures, because a run that matched nothing also has no failures.
    int64_t sectionsRun = 0;
    for (const auto& section : table) {
        if (only && !matches(section.name, *only))
            continue;
        section.body(checks);
        ++sectionsRun;
    }

    out << "\n";
    // Tested ahead of the failure count; otherwise a mistyped section name would fall through to
    // the passing line. value_or covers an empty table run without a filter.
    if (sectionsRun == 0) {
        out << "✗ no section matched " << only.value_or("") << "\n";
        throw ExitCode(1);
    }
    if (checks.failures() > 0) {
        out << "✗ " << checks.failures() << " check(s) failed\n";
        throw ExitCode(1);
    }
    out << "✓ all checks passed\n";
}

} // namespace velmot
