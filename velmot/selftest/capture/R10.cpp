/*
 * Drives a menu controller without a status item through model choices, failed loads and a retry,
 * and compares the settings, the listed model changes and the health rows along the way. r10 runs
 * the checks in order: the menu ones share one simulated environment under a scratch HOME, and
 * those that need an engine run only when one is handed in. r10Config gives a check its own
 * settings file, which storedModel reads and a saved choice writes. The calls inside a check form
 * a script whose order matters, since setModel and chooseModel change what clearUnknown finds.
 */
#include "velmot/core/Config.hpp"
#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/Health.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/PassedLog.hpp"
#include "velmot/platform/SpeechEngines.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/ScratchFiles.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/ui/model/AboutPaneModel.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/ModelUpkeep.hpp"

#include <fstream>
#include <memory>

namespace velmot {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStandIn = "parakeet-tdt-0.6b";
// Has to stay absent from ModelRegistry: the health row and useOffered both depend on this build
// not knowing it.
constexpr const char* kUnknown = "parakeet-tdt-0.6b-v4";
// Handed to setModel as the reason a load failed; std::nullopt in its place means the model
// loaded.
constexpr const char* kOffline = "this Mac is offline";
constexpr const char* kDiskFull = "there is not enough free space on this Mac";

// A menu with no status item, its model changes listed, and (when asked) a health monitor whose
// ledger lives in memory and whose alerts go nowhere.
struct DetachedMenu {
    // actions() runs while menu is being built, before changes and kept exist, so the callbacks
    // capture only this and must not be called until construction ends.
    explicit DetachedMenu(platform::sim::SimEnvironment& env, bool withHealth, bool listChanges = true)
        : menu(MenuBarController::Settings { *Hotkey::named("fn"), std::nullopt, 30, false, kStandIn }, env.platform(),
            nullptr, 22, {}, actions(listChanges))
    {
        // Without a monitor, health stays null, and reportUnknown, clearUnknown and rows would
        // dereference it; offlineChoiceKept passes false and calls none of them.
        if (withHealth)
            health = std::make_unique<Health>(
                ledger, [] { return std::chrono::system_clock::now(); }, [](const Health::Alert&) {},
                [](const std::string&) {}, env.clock().localZone());
    }
    // A model kept as it is reaches `kept`, when set.
    MenuBarController::Actions actions(bool listChanges)
    {
        MenuBarController::Actions made;
        // Left unset for failedSwapClears, which judges by the settings and rows and does not read
        // changes.
        if (listChanges)
            made.onModelChange = [this](const TranscriptionModel& model) { changes.push_back(model.id); };
        made.onModelKept = [this] {
            if (kept)
                kept();
        };
        return made;
    }

    void reportUnknown(const TranscriptionModel& standIn)
    {
        HealthReporter reporter(*health);
        ModelUpkeep::reportUnknownModel(kUnknown, standIn, reporter);
    }
    void clearUnknown() { ModelUpkeep::clearUnknownModel(*health); }
    int64_t rows() const { return static_cast<int64_t>(health->problems.size()); }
    // Its "back online" line goes to standard error, as the agent's does.
    void retry()
    {
        const PassedLog passed;
        ModelUpkeep::downloadAgain(&menu, [](const TranscriptionModel&) { return false; });
    }

    // Declared before health, which is built from it, so the ledger outlives the monitor.
    AlertLedger ledger { std::nullopt };
    std::unique_ptr<Health> health;
    MenuBarController menu;
    // Ids in the order the menu reports them; the checks compare the whole list, so one load too
    // many fails as well.
    std::vector<std::string> changes;
    std::function<void()> kept;
};

// The checks save its answer between steps, because a later choice or failed load overwrites the
// setting.
std::optional<std::string> storedModel() { return Config::stringValue("model"); }

void putUnknownInSettings(Checks& checks)
{
    try {
        Config::set("model", kUnknown);
    } catch (const std::exception& error) {
        // The failure becomes a row and goes no further, so the check carries on with whatever the
        // settings hold.
        checks.caught("put an unknown model in the settings", error);
    }
}

// The stand-in, or one failed row when this build lacks it.
std::optional<TranscriptionModel> standIn(Checks& checks)
{
    auto model = ModelRegistry::find(kStandIn);
    if (!model)
        checks.expect(false, true, "the registry's models");
    return model;
}

platform::sim::SimEnvironment machine()
{
    platform::sim::SimOptions options;
    options.temporaryHome = false;
    return platform::sim::SimEnvironment(options);
}

void standInRetry(Checks& checks, platform::sim::SimEnvironment& env)
{
    checks.heading("MenuBarController.choose(persist:) — the retry once back online");
    SelfTest::r10Config("retry", [&](const fs::path&) {
        auto model = standIn(checks);
        if (!model)
            return;
        putUnknownInSettings(checks);
        DetachedMenu detached(env, true);
        detached.reportUnknown(*model);
        detached.menu.setModel(kStandIn, kOffline);
        detached.retry();
        auto afterRetry = storedModel();
        detached.menu.setModel(kStandIn, std::nullopt);
        // Must leave the row, because the settings still name kUnknown; the same call after the
        // choice below finds a known model and takes the row away, so the counts run 1, then 0.
        detached.clearUnknown();
        auto rowsAfterLoad = detached.rows();
        detached.menu.chooseModel("parakeet-tdt-0.6b-v2", true);
        detached.menu.setModel("parakeet-tdt-0.6b-v2", std::nullopt);
        detached.clearUnknown();
        auto rowsAfterChoice = detached.rows();
        auto final = storedModel();

        checks.expect(detached.changes, { kStandIn, "parakeet-tdt-0.6b-v2" },
            "the stand-in loads again, then the one chosen");
        checks.expect(afterRetry, std::optional<std::string>(kUnknown),
            "the retry leaves the settings naming the model this build lacks");
        checks.expect(rowsAfterLoad, int64_t { 1 }, "so the menu's row for it stays once the stand-in loads");
        checks.expect(std::vector<std::optional<std::string>> { final, std::to_string(rowsAfterChoice) },
            { "parakeet-tdt-0.6b-v2", "0" }, "a model the person chooses is still saved, and the row goes");
    });
}

void offlineChoiceKept(Checks& checks, platform::sim::SimEnvironment& env)
{
    checks.heading("Run.downloadAgain — a model chosen offline");
    SelfTest::r10Config("offline", [&](const fs::path&) {
        DetachedMenu detached(env, false);
        detached.menu.setModel(kStandIn, kOffline);
        detached.menu.chooseModel("whisper-small.en", true);
        detached.menu.setModel(kStandIn, kOffline);
        auto setBack = storedModel();
        detached.retry();
        auto afterRetry = storedModel();

        checks.expect(detached.changes, { "whisper-small.en", "whisper-small.en" },
            "back online, the model chosen offline downloads");
        checks.expect(std::vector<std::optional<std::string>> { setBack, afterRetry }, { kStandIn, "whisper-small.en" },
            "and the settings, set back when it failed, name it again");
    });
}

void failedSwapClears(Checks& checks, platform::sim::SimEnvironment& env)
{
    checks.heading("Run.clearUnknownModel — after a failed swap away from the stand-in");
    SelfTest::r10Config("swap", [&](const fs::path&) {
        putUnknownInSettings(checks);
        std::optional<std::string> settings;
        std::vector<int64_t> rows;
        if (auto model = ModelRegistry::find(kStandIn)) {
            DetachedMenu detached(env, true, false);
            detached.reportUnknown(*model);
            detached.menu.setModel(kStandIn, std::nullopt);
            detached.menu.chooseModel("whisper-large-v3-turbo", true);
            rows.push_back(detached.rows());
            detached.menu.setModel(kStandIn, kDiskFull);
            detached.clearUnknown();
            settings = storedModel();
            rows.push_back(detached.rows());
        }
        checks.expect(settings, std::optional<std::string>(kStandIn),
            "the settings are set back to the stand-in, a model this build has");
        checks.expect(rows, { 1, 0 }, "so the unknown model's row goes, not at the next launch");
    });
}

// True only when the settings name a model the registry does not find; with nothing stored it is
// false.
bool useOffered()
{
    auto stored = storedModel();
    return stored && !ModelRegistry::find(*stored);
}

void standInKept(Checks& checks, platform::sim::SimEnvironment& env)
{
    checks.heading("MenuBarController.choose — the stand-in in use");
    SelfTest::r10Config("kept", [&](const fs::path&) {
        auto model = standIn(checks);
        if (!model)
            return;
        putUnknownInSettings(checks);
        DetachedMenu detached(env, true);
        int64_t kept = 0;
        detached.kept = [&] {
            ++kept;
            detached.clearUnknown();
        };
        detached.reportUnknown(*model);
        detached.menu.setModel(kStandIn, std::nullopt);
        bool before = useOffered();
        detached.menu.chooseModel(kStandIn, true);
        detached.menu.chooseModel(kStandIn, true);
        bool after = useOffered();

        checks.expect(std::vector<bool> { before, after }, { true, false },
            "the pane offers Use on the stand-in while the settings name a model this build lacks, and not after");
        checks.expect(storedModel(), std::optional<std::string>(kStandIn), "chosen, the settings name it");
        checks.expect(std::vector<int64_t> { static_cast<int64_t>(detached.changes.size()), kept, detached.rows() },
            { 0, 1, 0 }, "nothing loads again, and the menu's row goes, once");
    });
}

std::vector<std::string> recordedAt(const fs::path& record)
{
    std::lock_guard lock(DownloadedModels::lock());
    auto ids = DownloadedModels::recorded(record);
    return { ids.begin(), ids.end() };
}

void standInNotRecorded(Checks& checks, const platform::FileSystem& files)
{
    checks.heading("Run.recordModelOnce — a stand-in");
    auto model = standIn(checks);
    if (!model)
        return;
    const ScratchFolder home(SelfTest::r10Prefix("backfill"));
    const auto weights = home.path() / "Library/Application Support" / platform::SpeechEngineFolders::parakeetModels
        / "parakeet-tdt-0.6b-v3/Encoder.mlmodelc/weights/weight.bin";
    // Sized from the registry entry, so 600 MB would give 600,000,000 bytes. The last case below
    // records the model with this same file, which shows that the file is good enough.
    SelfTest::sparseFile(weights, model->sizeMB * 1'000'000);
    const auto record = home.path() / "Library/Application Support/Velmot/downloaded-models.json";
    auto isLocal = [&files](const fs::path& file) { return TranscriptionModel::isLocal(file, files); };
    // The home is passed in because r10's override of HOME has ended by the time this runs.
    auto recordOnce = [&] { ModelUpkeep::recordModelOnce(*model, false, true, home.path(), isLocal); };

    SelfTest::r10Config("backfill", [&](const fs::path& folder) {
        putUnknownInSettings(checks);
        checks.expect(std::vector<int64_t> { static_cast<int64_t>(recordedAt(record).size()),
                          Config::boolValue("model_recorded") == true ? 1 : 0 },
            { 0, 0 }, "the stand-in for a model this build lacks: not recorded, and not noted as done");

        const auto settings = folder / "config.json";
        // Cut off after the comma, so it does not parse. A model running then may be only the
        // default and must not be recorded as the person's own.
        ScratchFiles::write(settings, R"({"model": "whisper-small.en",)");
        recordOnce();
        checks.expect(static_cast<int64_t>(recordedAt(record).size()), int64_t { 0 },
            "nor the default, run while the settings do not read");

        ScratchFiles::write(settings, R"({"model": "parakeet-tdt-0.6b"})");
        recordOnce();
        std::vector<std::string> noted { Config::boolValue("model_recorded") == true ? "noted" : "not" };
        checks.expect(std::vector<std::vector<std::string>> { recordedAt(record), noted },
            { { kStandIn }, { "noted" } }, "the launch that reads its own model records it, once");
    });
}

// The About pane's note under automatic updates.
void installNote(Checks& checks)
{
    checks.heading("AboutPane.installNote");
    const std::string_view note = ui::AboutPaneModel::kInstallNote;
    // find is case-sensitive, so new wording has to keep idle in lower case and leave restarts
    // out.
    checks.expect(std::vector<bool> { note.find("idle") != std::string_view::npos,
                      note.find("restarts") != std::string_view::npos },
        { true, false }, "About › Updates says an update installs while the Mac is idle, as it has since 1.2.24");
}

} // namespace

std::string SelfTest::r10Prefix(std::string_view name) { return "velmot-r10-" + std::string(name) + "-"; }

void SelfTest::r10Config(std::string_view name, const std::function<void(const fs::path&)>& body)
{
    const ScratchFolder folder(r10Prefix(name));
    // Declared after folder, so the override ends before the folder does. config.json is not
    // written here; a body that needs stored settings puts them there.
    const platform::ScopedEnv config("VELMOT_CONFIG", (folder.path() / "config.json").string());
    body(folder.path());
}

void SelfTest::r10(Checks& checks, const std::optional<Models>& models)
{
    auto env = machine();
    {
        // The menus ask whether models are downloaded under the home: a scratch one, never the
        // person's. Their health monitors log to the check's own sink.
        const ScratchFolder home(r10Prefix("home"));
        const platform::ScopedEnv scratchHome("HOME", home.path().string());
        keepingLog(checks, [&] {
            standInRetry(checks, env);
            offlineChoiceKept(checks, env);
            failedSwapClears(checks, env);
            standInKept(checks, env);
        });
    }
    standInNotRecorded(checks, env.platform().fileSystem);
    if (models) {
        quarvelinPinned(checks, *models);
        refusalsLogged(checks, *models);
        deadCopiesSwept(checks, *models);
        lowSpaceCopy(checks, *models);
    } else {
        checks.out() << "\n";
        checks.skipped("ParakeetTranscriber.copyFromQuarvelin", "no Parakeet engine was handed in");
    }
    installNote(checks);
}

} // namespace velmot
