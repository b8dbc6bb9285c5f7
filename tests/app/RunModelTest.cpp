/*
 * Follows the model through a launch: resolveModel() turns an id into a model, recordModelOnce()
 * claims a model already on disk, and reportUnknownModel() tells the person about an id that is
 * not known. The ResolvedModel links the steps: when its `unknown` is set, the stored id was
 * replaced by the recommended model and the bookkeeping leaves everything alone. The results live
 * in files under the test's home, namely the settings with their `model_recorded` flag and the
 * record of downloaded models. The last two tests run the whole launch, one until a signal and one
 * that ends early.
 */
#include "app/RunFixture.hpp"

#include "models/ModelFixtures.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/UpdateFramework.hpp"

#include <csignal>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using test::statusOf;

class RunModelTest : public test::RunFixture {
protected:
    using Run = velmot::Run;

    std::optional<bool> recorded() { return Config::boolValue("model_recorded"); }
    std::set<std::string> claimed()
    {
        // The record is read while its lock is held; the guard lasts until the returned set has
        // been built.
        std::lock_guard hold(DownloadedModels::lock());
        return DownloadedModels::recorded(DownloadedModels::url());
    }
};

// Keeps the reports in the order they arrive. The defaulted comparison lets a test match a whole
// report at once, including which optional parts were left out.
class RecordingHealth : public HealthReports {
public:
    struct Report {
        std::string id, text;
        std::optional<std::string> title, detail;
        bool operator==(const Report&) const = default;
    };
    void report(const std::string& id, const std::string& text, const std::optional<std::string>& title,
        const std::optional<std::string>& detail) override
    {
        reports.push_back({ id, text, title, detail });
    }
    std::vector<Report> reports;
};

TEST_F(RunModelTest, resolution)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> id;
        bool typed;
        std::optional<int> status;
        std::string model;
        std::optional<std::string> unknown;
        std::string err;
    };
    // The same unknown id ends in two ways. From the settings it falls back to the recommended
    // model and is handed on in `unknown`; typed on the command line it ends the launch with
    // status 1 and a hint, since the person is there to correct it.
    const Case cases[] = {
        { "no id: the recommended model", std::nullopt, false, std::nullopt, "parakeet-tdt-0.6b", std::nullopt, "" },
        { "a known id", "whisper-small.en", false, std::nullopt, "whisper-small.en", std::nullopt, "" },
        { "a known id typed", "whisper-small.en", true, std::nullopt, "whisper-small.en", std::nullopt, "" },
        { "a model the oMLX server serves", "omlx:whisper-large-v3", true, std::nullopt, "omlx:whisper-large-v3",
            std::nullopt, "" },
        { "an unknown id in the settings", "parakeet-tdt-0.6b-v4", false, std::nullopt, "parakeet-tdt-0.6b",
            "parakeet-tdt-0.6b-v4", "unknown model: parakeet-tdt-0.6b-v4\n" },
        { "an unknown id typed", "parakeet-tdt-0.6b-v4", true, 1, "", std::nullopt,
            "unknown model: parakeet-tdt-0.6b-v4\nrun `velmot models list` to see options.\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Run::ResolvedModel> resolved;
        EXPECT_EQ(statusOf([&] { resolved = make().resolveModel(c.id, c.typed); }), c.status);
        EXPECT_EQ(err(), c.err);
        // When the launch ended with a status, nothing was assigned to `resolved`, so there is no
        // model to compare.
        if (c.status)
            continue;
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->model.id, c.model);
        EXPECT_EQ(resolved->unknown, c.unknown);
    }
    // The stored id stays in the file for a later version that knows it.
    EXPECT_FALSE(fs::exists(settingsFile()));
}

TEST_F(RunModelTest, aModelOnDiskFromBeforeTheRecordIsClaimedOnlyWhereTheAgentRanBefore)
{
    auto whisper = *ModelRegistry::find("whisper-small.en");
    const Run::ResolvedModel resolved { whisper, std::nullopt };
    struct Case {
        std::string_view name;
        std::optional<std::string> file;
        Run::ResolvedModel resolved;
        double onDisk; // share of the model's size
        bool ranBefore;
        bool claimed;
        std::optional<bool> recordedFlag;
    };
    // The flag is set even when nothing is claimed, so a later launch does not claim a model the
    // first one passed over. A flag of the wrong type, "yes", counts as not set. Only the unknown
    // stored model leaves the flag absent, which keeps the bookkeeping open for a later launch.
    const Case cases[] = {
        { "fresh install: nothing claimed, but marked done", std::nullopt, resolved, 1.0, false, false, true },
        { "upgrade: claimed", "{}", resolved, 1.0, true, true, true },
        { "upgrade, a download that stopped part way", "{}", resolved, 0.5, true, false, true },
        { "already marked done", "{\"model_recorded\": true}", resolved, 1.0, true, false, true },
        { "marked with the wrong type", "{\"model_recorded\": \"yes\"}", resolved, 1.0, true, true, true },
        { "unknown stored model: nothing at all", "{\"model\": \"x\"}", { whisper, "x" }, 1.0, true, false,
            std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings, record and model files all outlive a case, and any of them could decide the
        // next one, so they go first.
        fs::remove(settingsFile());
        fs::remove(DownloadedModels::url());
        fs::remove_all(ModelStore::modelsHome(home()));
        if (c.file)
            settings(*c.file);
        // The files are written in the fresh install case too, complete at 1.0, so ranBefore being
        // false is what holds the claim back there.
        test::writeWhisper(ModelStore::modelsHome(home()), whisper, c.onDisk);

        make().recordModelOnce(c.resolved, c.ranBefore);
        EXPECT_EQ(claimed(), c.claimed ? std::set<std::string> { "whisper-small.en" } : std::set<std::string> {});
        EXPECT_EQ(recorded(), c.recordedFlag);
    }
}

TEST_F(RunModelTest, theBookkeepingRunsOnceAndWaitsForABrokenFile)
{
    auto whisper = *ModelRegistry::find("whisper-small.en");
    test::writeWhisper(ModelStore::modelsHome(home()), whisper);
    const std::string broken = "{\"model\": \u201Cwhisper\u201D}";
    settings(broken);
    make().recordModelOnce({ whisper, std::nullopt }, true);
    // The flag cannot be stored in a file that does not parse, so nothing is claimed either and
    // the file keeps its bytes.
    EXPECT_TRUE(claimed().empty());
    EXPECT_EQ(testing::contents(settingsFile()), broken);

    // Once the file reads again, the next launch catches up, and the one after that does nothing.
    settings("{}");
    make().recordModelOnce({ whisper, std::nullopt }, true);
    EXPECT_EQ(claimed(), std::set<std::string> { "whisper-small.en" });
    EXPECT_EQ(recorded(), true);
    // With the record deleted but the flag still in the settings, a repeated claim would show up
    // as a new entry. The set stays empty, so the flag alone stops the work.
    fs::remove(DownloadedModels::url());
    make().recordModelOnce({ whisper, std::nullopt }, true);
    EXPECT_TRUE(claimed().empty());
}

TEST_F(RunModelTest, anUnknownStoredModelBecomesAQuietProblem)
{
    RecordingHealth health;
    auto inUse = *ModelRegistry::recommended();
    Run::reportUnknownModel(std::nullopt, inUse, health);
    EXPECT_TRUE(health.reports.empty());

    // The detail names both the stored id and the display name of the model in use, while the
    // title is left out.
    Run::reportUnknownModel("parakeet-tdt-0.6b-v4", inUse, health);
    EXPECT_EQ(health.reports,
        (std::vector<RecordingHealth::Report> { { "model.unknown", "Velmot doesn't know the model in its settings",
            std::nullopt,
            "“parakeet-tdt-0.6b-v4” isn't a model this version of Velmot has, so it's using Parakeet Multilingual. Choose a "
            "model in Settings › Model, or update Velmot." } }));
}

// The whole launch on the simulated machine, until a signal ends the agent.
TEST_F(RunModelTest, aLaunchHoldsTheLockUntilASignalEndsIt)
{
    // The retired token is there to be dropped: it must be missing from the settings compared at
    // the end, while the model and the hotkey stay.
    settings(R"({"model": "whisper-small.en", "alerts_ntfy_token": "tk", "hotkey": "right-option"})");
    test::writeWhisper(ModelStore::modelsHome(home()), *ModelRegistry::find("whisper-small.en"));
    env_.defaults().set(platform::UpdateFramework::lastCheckDefaultsKey(), std::string("2026-03-01T08:00:00Z"));
    bool heldWhileRunning = false;
    // Posted before run(), which does not return until the signal arrives. The lock is looked at
    // just before that, because afterwards it could only show how the launch ended.
    env_.runLoop().postDelayed(platform::Seconds(5), platform::ClockKind::uptime, [&] {
        heldWhileRunning = lock_.held();
        env_.runLoop().deliverSignal(SIGTERM);
    });

    EXPECT_EQ(statusOf([&] { make().run(); }), std::nullopt);
    EXPECT_TRUE(heldWhileRunning);
    EXPECT_EQ(err(),
        "listening on right-option hold · default mic · mic: opens on demand, closes after 30s idle · model: "
        "whisper-small.en · ^C to quit\n\nshutting down\n");
    // Every permission was granted: the person counts as onboarded.
    EXPECT_EQ(Config::load(),
        (nlohmann::json { { "model", "whisper-small.en" }, { "hotkey", "right-option" }, { "model_recorded", true },
            { "onboarded", true } }));
    EXPECT_EQ(claimed(), std::set<std::string> { "whisper-small.en" });
    // The first recorded call is the question about the login agent, so giveWay() ran as part of
    // the launch.
    EXPECT_EQ(launch_.calls.front(), "agentDescription");
}

TEST_F(RunModelTest, aLaunchWithATypedUnknownModelEndsBeforeTheLoop)
{
    EXPECT_EQ(statusOf([&] { make({ .model = "whisper-giant" }).run(); }), 1);
    EXPECT_EQ(err(), "unknown model: whisper-giant\nrun `velmot models list` to see options.\n");
    EXPECT_FALSE(lock_.held());
    // The launch ended before the bookkeeping, so a mistyped id does not use up its single run.
    EXPECT_EQ(recorded(), std::nullopt);
}

} // namespace
} // namespace velmot
