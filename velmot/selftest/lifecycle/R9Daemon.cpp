/*
 * Checks how a launch copes with leftover or damaged state: an unknown stored model id, oversized
 * logs, broken settings and model records, models left unrecorded, a login item that points
 * elsewhere, and onboarding left part way. Most of the functions plant files in a scratch folder
 * or scratch configuration, call the real code on them, and hand the actual and expected values to
 * the shared Checks object. Steps inside a function depend on their order, because later
 * expectations rest on files and settings that earlier calls left behind. Setup that fails throws
 * out of the function, while several calls under test are wrapped so that an exception is reported
 * through Checks::caught and the function goes on.
 */
#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/Health.hpp"
#include "velmot/health/StateRecords.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/lifecycle/Uninstall.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelMove.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/UninstallModels.hpp"
#include "velmot/platform/Command.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/PropertyValues.hpp"
#include "velmot/platform/SpeechEngines.hpp"
#include "velmot/platform/sim/SimFileSystem.hpp"
#include "velmot/selftest/kit/Scratch.hpp"
#include "velmot/selftest/kit/ScratchFiles.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/lifecycle/CheckFiles.hpp"
#include "velmot/selftest/lifecycle/R9Daemon.hpp"
#include "velmot/ui/model/ModelUpkeep.hpp"
#include "velmot/ui/model/OnboardingView.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <unicode/timezone.h>
#include <unistd.h>

namespace velmot::R9Daemon {

namespace fs = std::filesystem;
using SelfTestScratch::put;
using SelfTestScratch::readBack;
using SelfTestScratch::withScratchConfig;

namespace {

// Must stay out of the model registry: once it became a known id, unknownModel would have nothing
// unknown to resolve.
constexpr const char* kUnknownId = "parakeet-tdt-0.6b-v4";
constexpr const char* kRecommendedId = "parakeet-tdt-0.6b"; // the built-in table's recommendation
// The same text as kRecommendedId but a different role: the model under test rather than the
// fallback. unreadableModelRecord needs the two to agree, since it expects this id back because
// the recommended model is the one in use.
constexpr const char* kParakeetId = "parakeet-tdt-0.6b";
constexpr const char* kWhisperId = "whisper-base.en";
constexpr const char* kParakeetFolder = "parakeet-tdt-0.6b-v3";

// The engines and the update framework as the labels name them.
constexpr std::string_view kWhisperEngine = "Whisper";
constexpr std::string_view kUpdateFramework = "the update framework";

fs::path parakeetModels(const fs::path& home) { return ModelStore::parakeetModels(ModelStore::applicationSupport(home)); }

// The folder that holds this file also receives the copies set aside as unreadable, which is why
// unreadableModelRecord lists the record's parent.
fs::path recordOf(const fs::path& home) { return ModelStore::applicationSupport(home) / "Velmot" / "downloaded-models.json"; }

// Holds the DownloadedModels lock for the whole read, because reading can also rebuild and rewrite
// a record that does not parse. Code that already holds the lock calls DownloadedModels::recorded
// directly instead.
std::set<std::string> recordedUnderLock(const fs::path& record)
{
    std::lock_guard lock(DownloadedModels::lock());
    return DownloadedModels::recorded(record);
}

// A std::set iterates in ascending order, so a plain copy is already sorted.
std::vector<std::string> sorted(const std::set<std::string>& ids) { return { ids.begin(), ids.end() }; }

// The names in `folder` that begin with `start`, sorted. Throws when the folder cannot be listed.
std::vector<std::string> namesStarting(const fs::path& folder, std::string_view start)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(start))
            names.push_back(name);
    }
    // directory_iterator promises no order. Callers compare whole lists and take front() as the
    // oldest dated copy, so both depend on this sort.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives -1 for a file that is missing or cannot be measured, which keeps it apart from an empty
// file's 0 and lets the expectation fail with a number instead of an exception.
int64_t sizeOf(const fs::path& file)
{
    std::error_code error;
    auto size = fs::file_size(file, error);
    return error ? -1 : static_cast<int64_t>(size);
}

// Flattens a repair to one string, so a single comparison covers both its kind and the path it
// carries, as in "elsewhere(/a/b)".
std::string described(const LoginItem::Repair& repair)
{
    switch (repair.kind) {
    case LoginItem::Repair::Kind::fine:
        return "fine";
    case LoginItem::Repair::Kind::elsewhere:
        return "elsewhere(" + repair.path + ")";
    case LoginItem::Repair::Kind::repaired:
        return "repaired(from: " + repair.path + ")";
    }
    // Reached only when kind holds none of the values listed above; it matches no expected text,
    // so the check fails visibly.
    return "?";
}

// The in-memory health of a launch that reports to nobody.
struct QuietHealth {
    QuietHealth()
        : health(ledger, [] { return std::chrono::system_clock::now(); }, [](const Health::Alert&) {},
            [](const std::string&) {}, *zone)
    {
    }
    // Members are built in declaration order, whatever the initialiser list says. The zone and
    // ledger must therefore stay above health, whose constructor is given both; being destroyed in
    // reverse order, they also outlive it.
    std::unique_ptr<icu::TimeZone> zone { icu::TimeZone::createTimeZone("UTC") };
    AlertLedger ledger { std::nullopt };
    Health health;
};

} // namespace

// Resolves the same unknown id twice, once as a stored setting and once as a typed argument,
// because the outcomes differ: the first falls back to the recommended model, the second raises
// ExitCode with status 1.
void unknownModel(Checks& checks)
{
    checks.heading("Run.resolveModel — a stored model this build does not know");
    auto recommended = ModelRegistry::recommended();

    // Starts as two empty values so that, if resolving throws, the comparison below fails as well
    // as the caught error being reported.
    std::vector<std::optional<std::string>> stored { std::nullopt, std::nullopt };
    try {
        auto resolved = ModelUpkeep::resolveModel(kUnknownId, false, std::cerr);
        stored = { resolved.model.id, resolved.unknown };
    } catch (const std::exception& error) {
        checks.caught("resolve the stored model", error);
    }
    std::optional<int32_t> typedStatus;
    try {
        ModelUpkeep::resolveModel(kUnknownId, true, std::cerr);
    } catch (const ExitCode& exit) {
        // ExitCode is the expected outcome here, so its status is kept rather than reported as an
        // error. If nothing is thrown, typedStatus stays empty and does not match 1.
        typedStatus = exit.status();
    } catch (const std::exception& error) {
        checks.caught("resolve the typed model", error);
    }
    // The slots hold different things: the first the unknown id, or "nil" when there is none, the
    // second the id of the model chosen when nothing is stored.
    std::vector<std::string> quiet { "nil", "nil" };
    try {
        quiet[0] = ModelUpkeep::resolveModel("whisper-small.en", false, std::cerr)
                       .unknown.value_or("nil");
    } catch (const std::exception& error) {
        checks.caught("resolve a known model", error);
    }
    try {
        quiet[1] = ModelUpkeep::resolveModel(std::nullopt, false, std::cerr).model.id;
    } catch (const std::exception& error) {
        checks.caught("resolve no model", error);
    }

    checks.expect(stored, { std::string(kRecommendedId), std::string(kUnknownId) },
        "from the settings: no exit, the recommended model, and the stored id for the menu");
    checks.expect(typedStatus, std::optional<int32_t>(1), "typed just now with --model, it is still a mistake worth stopping for");
    checks.expect(quiet, { "nil", std::string(kRecommendedId) }, "a known one, or none, raises nothing");
    // The report needs a model to name as the replacement, so without a recommendation the rest is
    // skipped.
    if (!recommended)
        return;
    QuietHealth quietHealth;
    HealthReporter reporter(quietHealth.health);
    ModelUpkeep::reportUnknownModel(std::string(kUnknownId), *recommended, reporter);
    std::vector<std::string> raised;
    for (const auto& problem : quietHealth.health.problems) {
        // The detail is optional and is tested before it is searched. Joining the answer to the
        // problem's id lets one string, "model.unknown true", show both that the problem was
        // raised and that it names the stored id.
        bool names = problem.detail && problem.detail->find(kUnknownId) != std::string::npos;
        raised.push_back(problem.id + (names ? " true" : " false"));
    }
    checks.expect(raised, { "model.unknown true" }, "and the problem is raised, naming the stored id");
}

// Trims against a cap of 2,000,000 bytes with three logs: one of Velmot's over it (2,100,000), one
// of Velmot's under it (100), and a tamsel log over it (3,000,000) that must be left alone because
// of its name.
void logTrim(Checks& checks)
{
    checks.heading("LoginItem.trimLogs");
    const ScratchFolder scratch(SelfTestScratch::prefix("logs"));
    const auto& logs = scratch.path();
    const auto err = logs / "velmot.err.log";
    put(err, std::string(2'100'000, 'a'));
    put(logs / "velmot.out.log", std::string(100, 'o'));
    put(logs / "tamsel.err.log", std::string(3'000'000, 'p'));

    // A writer that keeps the log open, as launchd does for the agent's output.
    int writer = ::open(err.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (writer < 0)
        throw PosixError("can't open " + err.string(), errno);
    // The writer stays open across the trim to prove the log is emptied rather than renamed. After
    // a rename, the descriptor would follow the old file and "after\n" would end up in
    // velmot.err.log.1, making it 2,100,006 bytes. O_APPEND then puts the write at the file's new
    // end, offset 0.
    auto trimmed = LoginItem::trimLogs(logs, 2'000'000);
    // Six bytes, the newline included; a shorter write counts as a failure too.
    bool wrote = ::write(writer, "after\n", 6) == 6;
    ::close(writer);
    if (!wrote)
        throw PosixError("can't write " + err.string(), errno);

    checks.expect(trimmed, { "velmot.err.log" }, "only a log past 2 MB");
    checks.expect(sizeOf(logs / "velmot.err.log.1"), int64_t { 2'100'000 }, "kept whole as velmot.err.log.1");
    checks.expect(readBack(err), std::string("after\n"), "emptied in place: the open file goes on from its start, with no hole");
    checks.expect(std::vector<int64_t> { sizeOf(logs / "velmot.out.log"), sizeOf(logs / "tamsel.err.log") },
        { 100, 3'000'000 }, "one under the cap, and tamsel's old log, untouched");

    // One byte past the cap, so this also tests the boundary. The letter b tells the new copy from
    // the earlier one, which was filled with a.
    put(err, std::string(2'000'001, 'b'));
    LoginItem::trimLogs(logs, 2'000'000);
    auto copy = readBack(logs / "velmot.err.log.1");
    checks.expect(std::vector<std::string> { copy.substr(0, 1), std::to_string(sizeOf(err)) }, { "b", "0" },
        "the next time, the older copy is the newer log: one copy only");
    checks.expect(namesStarting(logs, "velmot.err"), { "velmot.err.log", "velmot.err.log.1" }, "and nothing else beside it");
    // Here the scratch folder plays the home folder, so the wanted path lies in Library/Logs below
    // it. Nothing exists at that path, so this checks what the plan lists, not what is on disk.
    auto plan = Uninstall::plan(logs, 501, {}, {}, Uninstall::records());
    auto paths = plan.paths();
    auto wanted = logs.string() + "/Library/Logs/velmot.err.log.1";
    checks.expect(std::find(paths.begin(), paths.end(), wanted) != paths.end(), true, "Uninstall takes the copy too");
}

void configWarnedOnce(Checks& checks)
{
    checks.heading("Config.load — a broken file, warned about once per edit");
    withScratchConfig("warn", [&](const fs::path&) {
        // Loads the settings the given number of times while stderr is captured, then counts the
        // warning's fixed phrase. Searching again from at + 1 moves past the last match, so the
        // loop ends. The calls share the loader's memory of what it has warned about, so their
        // order matters.
        auto warnings = [](int reads) {
            auto text = SelfTest::stderrText([reads] {
                for (int i = 0; i < reads; ++i)
                    Config::load();
            });
            int64_t found = 0;
            for (auto at = text.find("is not valid JSON"); at != std::string::npos; at = text.find("is not valid JSON", at + 1))
                ++found;
            return found;
        };
        // Curly quotes do not delimit strings in JSON, so the file fails to parse although it
        // looks nearly right.
        put(Config::path(), "{\"hotkey\": \u201Cfn\u201D}");
        checks.expect(warnings(9), int64_t { 1 }, "nine reads, as a minute and eight key-downs make: one warning");
        checks.expect(warnings(3), int64_t { 0 }, "and none on the reads after it");

        put(Config::path(), "{\"hotkey\": \u201Cright-option\u201D}");
        // Both edits may fall within one tick of the file system's clock. Moving the time five
        // seconds ahead makes the second distinguishable from the first by its modification time.
        fs::last_write_time(Config::path(), fs::file_time_type::clock::now() + std::chrono::seconds(5));
        checks.expect(warnings(3), int64_t { 1 }, "edited and still broken: warned again, once");
    });
}

// Starts with four dated copies, 01 to 04. The new broken edit adds a fifth, and a cap of three
// leaves 03, 04 and the new one, so the first name in sorted order must be the one for 03.
void badCopiesCapped(Checks& checks)
{
    checks.heading("Config.pruneBadCopies");
    withScratchConfig("bad", [&](const fs::path& folder) {
        for (int k = 1; k <= 4; ++k)
            put(folder / ("config.json.bad-2020-01-0" + std::to_string(k) + "-000000"), "{broken " + std::to_string(k - 1));
        put(Config::path(), "{broken now");

        // This call is what sets the broken file aside and prunes the older copies, so it has to
        // come before the folder is listed.
        checks.expect(Config::isUnreadable(), true, "a fifth broken edit");
        auto copies = namesStarting(folder, "config.json.bad-");
        bool oldestKept = std::find(copies.begin(), copies.end(), "config.json.bad-2020-01-01-000000") != copies.end();
        // The two yes-or-no answers are written as 1 and 0 so that they can share one vector with
        // the count.
        std::vector<int64_t> facts { static_cast<int64_t>(copies.size()),
            !copies.empty() && copies.front() == "config.json.bad-2020-01-03-000000" ? 1 : 0, oldestKept ? 1 : 0 };
        checks.expect(facts, { 3, 1, 0 },
            "three copies kept, the newest, this one among them: ten broken edits no longer leave ten");
        checks.expect(readBack(Config::path()), std::string("{broken now"), "the file itself as it was");
    });
}

// Damages the record while models lie on disk, then checks that reading it rebuilds the list,
// writes it back and sets the bad file aside. Two Parakeet folders are planted in the shared
// location, but only the one for the model in use may be claimed.
void unreadableModelRecord(Checks& checks)
{
    checks.heading("DownloadedModels — a record that does not read");
    const ScratchFolder scratch(SelfTestScratch::prefix("record"));
    const auto& home = scratch.path();
    const auto record = recordOf(home);
    const auto parakeet = parakeetModels(home);
    put(parakeet / kParakeetFolder / "parakeet_vocab.json", "{}");
    put(parakeet / "parakeet-tdt-0.6b-v2" / "parakeet_vocab.json", "{}");
    if (auto whisper = ModelRegistry::find(kWhisperId))
        if (auto folders = whisper->hubFolders(ModelStore::modelsHome(home)))
            put(folders->weights / "config.json", "{}");
    // Three older copies are there already, so setting the current record aside makes four, and
    // the cap of three must drop the one dated 01.
    for (int k = 1; k <= 3; ++k)
        put(record.parent_path() / ("downloaded-models.json.bad-2020-01-0" + std::to_string(k) + "-000000"), "[");
    // Cut off inside a string, like a write that stopped part way, so the whole array fails to
    // parse even though its first id is intact.
    put(record, "[\"parakeet-tdt-0.6b\", \"whis");

    // Every read below finds no settings file of the person's: the model in use is the
    // recommended one, and their own settings are never read.
    withScratchConfig("record", [&](const fs::path&) {
        // The first read does the rebuilding; the second shows that the result is stable and has
        // not grown to take in the v2 folder.
        auto rebuilt = recordedUnderLock(record);
        auto again = recordedUnderLock(record);
        std::vector<std::string> written;
        try {
            // Parses the file directly instead of through DownloadedModels, which could rebuild
            // the list in memory and hide a record that was not written back. A missing file
            // becomes an empty string, which fails to parse and is reported.
            auto parsed = platform::parseJson(ScratchFiles::read(record).value_or(""));
            written = parsed.get<std::vector<std::string>>();
        } catch (const std::exception& error) {
            checks.caught("read the rebuilt record", error);
        }
        auto setAside = namesStarting(record.parent_path(), "downloaded-models.json.bad-");
        bool oldest = std::find(setAside.begin(), setAside.end(), "downloaded-models.json.bad-2020-01-01-000000") != setAside.end();
        // The folders come back relative to the home folder, so the path looked for below starts
        // at Library and not at the scratch folder.
        auto ours = Uninstall::modelFolders(home, recordedUnderLock(record)).first;
        auto parakeetFolder = (fs::path("Library/Application Support") / platform::SpeechEngineFolders::parakeetModels
            / kParakeetFolder).string();

        checks.expect(rebuilt, { kParakeetId, kWhisperId },
            "read, not taken for none: rebuilt from Velmot's folder and, in "
                + std::string(platform::SpeechEngineFolders::parakeetEngineName) + "'s, the model in use");
        checks.expect(again.count("parakeet-tdt-0.6b-v2") > 0, false,
            "not every registry model in that shared folder: Parakeet v2 there may be another app's");
        checks.expect(written, { kParakeetId, kWhisperId }, "and written back, so the next read finds it");
        checks.expect(std::vector<int64_t> { static_cast<int64_t>(setAside.size()), oldest ? 1 : 0 }, { 3, 0 },
            "the bad one set aside, three copies at most");
        checks.expect(std::find(ours.begin(), ours.end(), parakeetFolder) != ours.end(), true,
            "so Uninstall still takes the Parakeet model for Velmot's");
    });
}

// Follows one scratch home through several launches. Whether a model is recorded depends on three
// things varied in turn: whether its files are whole, whether the app ran before, and whether the
// settings already note that this was done. The record lives in the home and persists between the
// blocks, while the note lives in the settings and starts fresh with each scratch configuration.
void modelRecordedOnce(Checks& checks)
{
    checks.heading("Run.recordModelOnce");
    auto parakeetModel = ModelRegistry::find(kParakeetId);
    auto whisperModel = ModelRegistry::find(kWhisperId);
    if (!parakeetModel || !whisperModel) {
        checks.expect(false, true, "the registry's models");
        return;
    }
    const auto& p = *parakeetModel;
    const auto& w = *whisperModel;
    CheckFiles checkFiles;
    auto& files = *checkFiles;
    const TranscriptionModel::IsLocal isLocal = [&files](const fs::path& file) { return TranscriptionModel::isLocal(file, files); };
    const ScratchFolder scratch(SelfTestScratch::prefix("backfill"));
    const auto& home = scratch.path();
    const auto record = recordOf(home);
    const auto weights = parakeetModels(home) / kParakeetFolder / "Encoder.mlmodelc" / "weights" / "weight.bin";
    auto once = [&](const TranscriptionModel& model, bool ranBefore) {
        ModelUpkeep::recordModelOnce(model, false, ranBefore, home, isLocal);
    };
    // Anything other than a stored true reads as "not", so a missing key and a stored false look
    // alike.
    auto noted = [] {
        return std::vector<std::string> { Config::boolValue(SettingsKey::modelRecorded.key) == true ? "noted" : "not" };
    };

    SelfTest::sparseFile(weights, 100'000'000);
    checks.expect(DownloadedModels::backfill(p, home, isLocal), false, "a download stopped part way is not recorded");
    // Grows the same file to the model's full size in decimal megabytes: a sizeMB of 500, for
    // example, gives 500,000,000 bytes. From here on the download counts as whole, so later
    // refusals have another cause.
    SelfTest::sparseFile(weights, p.sizeMB * 1'000'000);

    const auto heartbeat = home / "marks" / "heartbeat.json";
    const auto settings = home / "marks" / "config.json";
    const std::vector<fs::path> marks { heartbeat, settings };
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Neither file in marks exists yet, so the second result can only come from the time passed
    // in, given as seconds since 1970.
    checks.expect(std::vector<bool> { ModelUpkeep::ranBefore(marks, {}), ModelUpkeep::ranBefore(marks, now) }, { false, true },
        "a fresh install has run nowhere; " + std::string(kUpdateFramework) + "'s last check says it has");
    put(heartbeat, "{}");
    bool byHeartbeat = ModelUpkeep::ranBefore(marks, {});
    std::error_code error;
    // The heartbeat has to go before the settings file is tried, or it would answer for both.
    // fs::remove returns false without setting an error when the file is absent, so ENOENT stands
    // in for that case.
    if (!fs::remove(heartbeat, error))
        throw PosixError("can't remove " + heartbeat.string(), error ? error.value() : ENOENT);
    put(settings, "{}");
    bool bySettings = ModelUpkeep::ranBefore(marks, {});
    checks.expect(std::vector<bool> { byHeartbeat, bySettings }, { true, true }, "and so do a heartbeat and a settings file");

    withScratchConfig("fresh", [&](const fs::path&) {
        once(p, false);
        checks.expect(std::vector<std::vector<std::string>> { sorted(recordedUnderLock(record)), noted() }, { {}, { "noted" } },
            "a fresh install with another app's whole Parakeet in "
                + std::string(platform::SpeechEngineFolders::parakeetEngineName) + "'s folder: nothing recorded, noted as done");
        // Now ranBefore is true and the files are whole, so the note left by the first launch is
        // all that stops the model from being recorded.
        once(p, true);
        checks.expect(recordedUnderLock(record).empty(), true, "and the next launch does not take it either");
    });

    // A new scratch configuration drops the note while the home stays as it was, which turns the
    // same files into the case of an upgrade.
    withScratchConfig("backfill", [&](const fs::path&) {
        once(p, true);
        checks.expect(std::vector<std::vector<std::string>> { sorted(recordedUnderLock(record)), noted() },
            { { kParakeetId }, { "noted" } },
            "an upgrade from before 1.2.18, whole and never recorded: recorded as Velmot's, and noted as done");
        once(p, true);
        checks.expect(sorted(recordedUnderLock(record)), { kParakeetId }, "a second launch changes nothing");
        {
            // Takes the id out of the record but leaves the note in the settings, so the next
            // launch shows that the note alone prevents recording. One lock covers both the read
            // and the write, so no other holder can change the record in between.
            std::lock_guard lock(DownloadedModels::lock());
            auto ids = DownloadedModels::recorded(record);
            if (ids.erase(kParakeetId) > 0)
                DownloadedModels::write(ids, record);
        }
        once(p, true);
        checks.expect(recordedUnderLock(record).empty(), true,
            "once: a copy in the shared folder is not taken for Velmot's at every launch");
    });

    // Calls backfill directly, which does not go by the note in the settings. The id was erased
    // above, so the first call adds it and returns true; the second finds it there and returns
    // false.
    bool first = DownloadedModels::backfill(p, home, isLocal);
    bool second = DownloadedModels::backfill(p, home, isLocal);
    checks.expect(std::vector<bool> { first, second }, { true, false }, "and recording it again is idempotent");

    auto legacy = w.hubFolders(ModelStore::legacyWhisper(home));
    if (!legacy)
        return;
    SelfTest::sparseFile(legacy->weights / "AudioEncoder.mlmodelc" / "weights" / "weight.bin", w.sizeMB * 1'000'000);
    withScratchConfig("fresh-whisper", [&](const fs::path&) { once(w, false); });

    // Performs a real move on each call and collects the outcomes by model id. The first call must
    // find nothing to do, or the second would have no model left to move.
    auto moved = [&] {
        std::map<std::string, std::string> outcomes;
        for (const auto& [id, outcome] : ModelMove(home, files).run())
            outcomes[id] = std::string(ModelMove::name(outcome));
        return outcomes;
    };
    checks.expect(moved(), {},
        "another " + std::string(kWhisperEngine)
            + " app's, there at a fresh install: unrecorded, the move out of ~/Documents leaves it");
    // Recording is the one thing that changes between the two moves, so it is what decides whether
    // the model in ~/Documents is taken.
    checks.expect(DownloadedModels::backfill(w, home, isLocal), true, "Whisper's whole in ~/Documents: recorded");
    checks.expect(moved(), { { kWhisperId, "moved" } }, "and the move takes it into Velmot's folder");
}

// Runs the repair against a plist in several states. The plist is rewritten only when the
// executable it names is gone and the running copy is in a lasting place; otherwise its bytes must
// stay the same, which is why writeAgent returns them for comparison.
void loginItemRepair(Checks& checks)
{
    checks.heading("LoginItem.repair");
    CheckFiles checkFiles;
    auto& files = *checkFiles;
    const ScratchFolder scratch(SelfTestScratch::prefix("login"));
    const auto& folder = scratch.path();
    const auto agent = folder / "com.velmot.Velmot.plist";
    // The copies named below sit in a Mac's folders played by the scratch folder, never this machine's.
    const auto mac = folder / "mac";
    // No file is created at this path or the next. The missing old executable is what allows the
    // repair, in contrast to the copies made further down.
    const std::string old = (mac / "Users/someone/Downloads/Velmot.app/Contents/MacOS/Velmot").string();
    const std::string app = (mac / "Applications/Velmot.app/Contents/MacOS/Velmot").string();
    auto writeAgent = [&](const std::string& executable) {
        auto bytes = PropertyList::xml(LoginItem::plist(executable, "/logs/o", "/logs/e"));
        put(agent, bytes);
        return bytes;
    };
    // An empty file that can be run, below the scratch folder.
    auto copy = [&](const std::string& relative) {
        auto file = folder / relative;
        put(file, "");
        fs::permissions(file, static_cast<fs::perms>(0755));
        return file.string();
    };

    checks.expect(described(LoginItem::repair(agent, fs::path(app), true, files)), std::string("fine"), "no plist: nothing to do");

    auto before = writeAgent(old);
    // The false says that this copy is not in a lasting place. The same plist with true, two
    // checks below, is repaired, so that flag and the location make the difference.
    checks.expect(described(LoginItem::repair(agent, mac / "Volumes/Velmot/Velmot.app/Contents/MacOS/Velmot", false, files)),
        "elsewhere(" + old + ")", "from its disk image or translocated: left alone");
    checks.expect(readBack(agent) == before, true, "byte for byte");
    checks.expect(described(LoginItem::repair(agent, fs::path(app), true, files)), "repaired(from: " + old + ")",
        "moved to Applications: pointed at this copy");

    auto parsed = PropertyList::parse(readBack(agent));
    if (!parsed)
        throw Error("can't read " + agent.string() + " as a property list");
    // Static so that the pointer to it stays valid. A plist whose root is not a dictionary then
    // reads as empty, and the comparison fails instead of a null pointer being followed.
    static const platform::PropertyDict none;
    const auto* dict = parsed->get<platform::PropertyDict>();
    if (!dict)
        dict = &none;
    auto text = [&](const char* key) { return platform::valueOf<std::string>(*dict, key).value_or(""); };
    std::vector<std::string> arguments;
    if (auto list = platform::valueOf<platform::PropertyArray>(*dict, "ProgramArguments"))
        for (const auto& entry : *list)
            if (const auto* argument = entry.get<std::string>())
                arguments.push_back(*argument);
    checks.expect(std::vector<std::vector<std::string>> { arguments, { text("StandardErrorPath") }, { text("Label") } },
        { { app, "run", "--skip-doctor" }, { "/logs/e" }, { "com.velmot.Velmot" } }, "the executable only; its other settings kept");
    checks.expect(described(LoginItem::repair(agent, fs::path(app), true, files)), std::string("fine"), "the next launch finds it right");

    // Unlike the paths under mac, both of these files exist and can be run. The plist names a copy
    // that still works, so starting the other one must not redirect the login item.
    auto login = copy("Applications/Velmot.app/Contents/MacOS/Velmot");
    auto downloaded = copy("Downloads/Velmot.app/Contents/MacOS/Velmot");
    before = writeAgent(login);
    checks.expect(described(LoginItem::repair(agent, fs::path(downloaded), true, files)), "elsewhere(" + login + ")",
        "a second copy run from elsewhere, the one login opens still there: not taken over");
    checks.expect(readBack(agent) == before, true, "its plist byte for byte");

    // Names the existing bundle with a lower-case v. Compared exactly, it is a different path with
    // no file behind it and would qualify for repair; ignoring case, it is the running copy.
    before = writeAgent((folder / "Applications/velmot.app/Contents/MacOS/Velmot").string());
    // This machine's folders tell case apart; the scratch folder plays a Mac's volume.
    files.markCaseInsensitive(folder);
    if (files.isCaseInsensitive(folder) == true) {
        checks.expect(described(LoginItem::repair(agent, fs::path(login), true, files)), std::string("fine"),
            "velmot.app for Velmot.app on a volume that ignores case: this copy, left alone");
        checks.expect(readBack(agent) == before, true, "byte for byte");
    } else
        checks.out() << "  (the case-only check needs a case-insensitive volume; this one is not)\n";

    const fs::path bundle = mac / "Applications/Velmot.app";
    auto note = LoginItem::startupNote(LoginItem::Repair::repaired(old), bundle);
    std::vector<std::optional<std::string>> notes { note, LoginItem::startupNote(LoginItem::Repair::fine(), bundle) };
    // Replaces the message with a fixed marker once it is seen to contain the old path, so its
    // wording can change without breaking the check.
    if (note && note->find(old) != std::string::npos)
        notes[0] = "names the old place";
    checks.expect(notes, { "names the old place", std::nullopt }, "Settings can say so; nothing when it was right");
}

// Tries the mark under three conditions in turn: permissions missing, permissions granted with an
// onboarding step still stored, and granted with that step removed. Only the last may write it.
void onboardedAtLaunch(Checks& checks)
{
    checks.heading("Run.noteOnboarded");
    withScratchConfig("onboarded", [&](const fs::path&) {
        // Reads the stored flag as three states. Unreadable settings, a missing key and a value
        // that is not a boolean all give "unset", which keeps them apart from a stored false.
        auto now = [] {
            auto settings = Config::load();
            if (!settings || !settings->is_object())
                return std::string("unset");
            auto found = settings->find(std::string(SettingsKey::onboarded.key));
            if (found == settings->end() || !found->is_boolean())
                return std::string("unset");
            return std::string(found->get<bool>() ? "true" : "false");
        };
        std::vector<std::string> marks;
        ui::OnboardingView::noteOnboarded(false);
        marks.push_back(now());
        try {
            Config::set(SettingsKey::onboardingStep.key, "accessibility");
        } catch (const std::exception& error) {
            checks.caught("set the onboarding step", error);
        }
        ui::OnboardingView::noteOnboarded(true);
        marks.push_back(now());
        try {
            // Removing the stored step is the only change before the next call, so it is what lets
            // the mark become true.
            Config::remove({ SettingsKey::onboardingStep.key });
        } catch (const std::exception& error) {
            checks.caught("remove the onboarding step", error);
        }
        ui::OnboardingView::noteOnboarded(true);
        marks.push_back(now());
        checks.expect(marks, { "unset", "unset", "true" },
            "a permission missing, or the window left part way: not yet; everything granted: onboarded");

        // Every permission taken away since.
        ui::OnboardingView::Permissions taken { [] { return platform::MicAuth::denied; }, [] { return false; },
            [] { return platform::HidAccess::denied; } };
        // Must stay inside the same scratch configuration, because the answer rests on the mark
        // stored just above and not on the denied permissions.
        checks.expect(ui::OnboardingView::isNeeded(taken), false,
            "so a permission taken away later does not bring the whole window back");
    });
}

} // namespace velmot::R9Daemon

namespace velmot {

// Runs the checks one after another on a single Checks object. Nothing is caught here, so an
// exception that escapes one of them skips those that follow.
void SelfTest::r9Daemon(Checks& checks)
{
    R9Daemon::unknownModel(checks);
    R9Daemon::logTrim(checks);
    R9Daemon::configWarnedOnce(checks);
    R9Daemon::badCopiesCapped(checks);
    R9Daemon::unreadableModelRecord(checks);
    R9Daemon::modelRecordedOnce(checks);
    R9Daemon::loginItemRepair(checks);
    R9Daemon::onboardedAtLaunch(checks);
    R9Daemon::tamselVocabulary(checks);
    R9Daemon::previewBackoff(checks);
    R9Daemon::borrowedInput(checks);
}

} // namespace velmot
