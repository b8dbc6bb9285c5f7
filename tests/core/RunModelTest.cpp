/*
 * Follows the choice of model through a launch of `run`: the id is resolved, an unknown stored id
 * becomes a health report, and the model is recorded once in the settings. The early tests call
 * these steps one at a time on a `Run` from the fixture, reading the results from the settings
 * file, the recorded back-fills and the error stream. The last two run the whole launch, where the
 * order matters: the lock is held while the loop runs, and a bad typed id ends things before that.
 */
#include "core/RunFixture.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/platform/UpdateFramework.hpp"

#include <csignal>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using test::statusOf;

class RunModelTest : public test::RunFixture {
protected:
    using Run = velmot::Run;

    // Empty when the settings hold no such flag, which the tests keep distinct from false.
    std::optional<bool> recorded() { return Config::boolValue("model_recorded"); }
};

class RecordingHealth : public HealthReports {
public:
    struct Report {
        std::string id, text;
        std::optional<std::string> title, detail;
        // Lets whole vectors of reports be compared in one expectation.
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
    // `typed` tells an id from the command line from one in the settings. An unknown typed id ends
    // the launch with status 1, while an unknown stored id falls back to the recommended model and
    // is handed on in `unknown`. An empty `status` means that the call returned.
    struct Case {
        std::string_view name;
        std::optional<std::string> id;
        bool typed;
        std::optional<int> status;
        std::string model;
        std::optional<std::string> unknown;
        std::string err;
    };
    const Case cases[] = {
        { "no id: the recommended model", std::nullopt, false, std::nullopt, "parakeet-tdt-0.6b-v3", std::nullopt, "" },
        { "a known id", "whisper-small.en", false, std::nullopt, "whisper-small.en", std::nullopt, "" },
        { "a known id typed", "whisper-small.en", true, std::nullopt, "whisper-small.en", std::nullopt, "" },
        { "an unknown id in the settings", "parakeet-tdt-0.6b-v4", false, std::nullopt, "parakeet-tdt-0.6b-v3",
            "parakeet-tdt-0.6b-v4", "unknown model: parakeet-tdt-0.6b-v4\n" },
        { "an unknown id typed", "parakeet-tdt-0.6b-v4", true, 1, "", std::nullopt,
            "unknown model: parakeet-tdt-0.6b-v4\nrun `velmot models list` to see options.\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled only if `resolveModel` returns, so it stays empty for a row that expects an exit.
        std::optional<Run::ResolvedModel> resolved;
        EXPECT_EQ(statusOf([&] { resolved = make().resolveModel(c.id, c.typed); }), c.status);
        // `err()` also empties the stream, so a row sees only its own messages.
        EXPECT_EQ(err(), c.err);
        if (c.status)
            continue;
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->model.id, c.model);
        EXPECT_EQ(resolved->unknown, c.unknown);
    }
    // The stored id stays in the file for a later version that knows it.
    EXPECT_FALSE(fs::exists(settingsFile()));

    // With nothing to fall back on, even a request without an id ends with status 1.
    models_.clear();
    EXPECT_EQ(statusOf([&] { make().resolveModel(std::nullopt, false); }), 1);
    EXPECT_EQ(err(), "no models registered\n");
}

TEST_F(RunModelTest, theModelIsRecordedOnceAndOnlyWhereTheAgentRanBefore)
{
    const Run::ResolvedModel parakeet { { "parakeet-tdt-0.6b-v3", "Parakeet v3" }, std::nullopt };
    struct Case {
        std::string_view name;
        std::optional<std::string> file;
        Run::ResolvedModel resolved;
        bool ranBefore;
        bool backfilled;
        std::optional<bool> recorded;
    };
    // A back-fill needs an earlier run, a known model and no valid flag. For "{}" with `ranBefore`
    // true, one back-fill is made and the flag becomes true. A fresh install sets the flag without
    // a back-fill, so its next launch is not taken for an upgrade. An unknown stored model leaves
    // the flag unset, so the recording is still open for a later launch.
    const Case cases[] = {
        { "fresh install: nothing claimed, but recorded", std::nullopt, parakeet, false, false, true },
        { "upgrade: back-filled once", "{}", parakeet, true, true, true },
        { "already recorded", "{\"model_recorded\": true}", parakeet, true, false, true },
        { "recorded flag of the wrong type", "{\"model_recorded\": \"yes\"}", parakeet, true, true, true },
        { "unknown stored model: nothing at all", "{\"model\": \"x\"}",
            { { "parakeet-tdt-0.6b-v3", "Parakeet v3" }, "x" }, true, false, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row without a file must not inherit the one the row before it wrote.
        fs::remove(settingsFile());
        if (c.file)
            settings(*c.file);
        backfills_.clear();
        make().recordModelOnce(c.resolved, c.ranBefore);
        EXPECT_EQ(backfills_,
            c.backfilled ? std::vector<std::string> { "parakeet-tdt-0.6b-v3 " + home().string() }
                         : std::vector<std::string> {});
        EXPECT_EQ(recorded(), c.recorded);
    }

    // Back-filled at one launch, the next one changes nothing.
    settings("{}");
    // The first call finds no flag, back-fills and sets it; the second finds it set, so the count
    // is 1 and not 2.
    backfills_.clear();
    make().recordModelOnce(parakeet, true);
    make().recordModelOnce(parakeet, true);
    EXPECT_EQ(backfills_.size(), 1u);
}

TEST_F(RunModelTest, aFailedBackfillStillRecordsAndABrokenFileWaits)
{
    // The flag is set even though the back-fill failed, so it is tried once and not at every
    // launch.
    backfillFails_ = true;
    settings("{}");
    make().recordModelOnce({ { "parakeet-tdt-0.6b-v3", "Parakeet v3" }, std::nullopt }, true);
    EXPECT_EQ(backfills_.size(), 1u);
    EXPECT_EQ(recorded(), true);

    // Curly quotes make this invalid JSON. Setting the flag would mean rewriting the file, so the
    // text must come through unchanged, and no back-fill is made either.
    const std::string broken = "{\"model\": \u201Cwhisper\u201D}";
    settings(broken);
    backfills_.clear();
    make().recordModelOnce({ { "parakeet-tdt-0.6b-v3", "Parakeet v3" }, std::nullopt }, true);
    EXPECT_TRUE(backfills_.empty());
    EXPECT_EQ(testing::contents(settingsFile()), broken);
}

TEST_F(RunModelTest, anUnknownStoredModelBecomesAQuietProblem)
{
    RecordingHealth health;
    Run::reportUnknownModel(std::nullopt, { "parakeet-tdt-0.6b-v3", "Parakeet v3" }, health);
    EXPECT_TRUE(health.reports.empty());

    Run::reportUnknownModel("parakeet-tdt-0.6b-v4", { "parakeet-tdt-0.6b-v3", "Parakeet v3" }, health);
    // The report has no title, and its detail names both the id that was not recognised and the
    // model used in its place.
    EXPECT_EQ(health.reports,
        (std::vector<RecordingHealth::Report> { { "model.unknown", "Velmot doesn't know the model in its settings",
            std::nullopt,
            "“parakeet-tdt-0.6b-v4” isn't a model this version of Velmot has, so it's using Parakeet v3. Choose a "
            "model in Settings › Model, or update Velmot." } }));
}

// The whole launch on the simulated machine, up to the loop that waits for a signal.
TEST_F(RunModelTest, aLaunchHoldsTheLockUntilASignalEndsIt)
{
    settings(R"({"model": "whisper-small.en", "alerts_ntfy_token": "tk", "hotkey": "right-option"})");
    // The back-fill expected below happens only where the agent ran before, so the machine is
    // given the trace of a past update check.
    env_.defaults().set(platform::UpdateFramework::lastCheckDefaultsKey(), std::string("2026-03-01T08:00:00Z"));
    bool heldWhileRunning = false;
    // Posted before `run()`, which does not return until a signal arrives. The lock is read inside
    // the callback because that is the moment when the loop is running.
    env_.runLoop().postDelayed(platform::Seconds(5), platform::ClockKind::uptime, [&] {
        heldWhileRunning = lock_.held();
        env_.runLoop().deliverSignal(SIGTERM);
    });

    EXPECT_EQ(statusOf([&] { make().run(); }), std::nullopt);
    EXPECT_TRUE(heldWhileRunning);
    EXPECT_EQ(err(), "\nshutting down\n");
    // The launch changes the file in two ways: `model_recorded` is added and `alerts_ntfy_token`
    // is no longer there.
    EXPECT_EQ(Config::load(),
        (nlohmann::json { { "model", "whisper-small.en" }, { "hotkey", "right-option" }, { "model_recorded", true } }));
    EXPECT_EQ(backfills_, (std::vector<std::string> { "whisper-small.en " + home().string() }));
    EXPECT_EQ(launch_.calls.front(), "agentDescription");
}

TEST_F(RunModelTest, aLaunchWithATypedUnknownModelEndsBeforeTheLoop)
{
    EXPECT_EQ(statusOf([&] { make({ .model = "whisper-giant" }).run(); }), 1);
    // The text ends with the hint and has no "shutting down", since the loop was never entered.
    EXPECT_EQ(err(), "unknown model: whisper-giant\nrun `velmot models list` to see options.\n");
    EXPECT_FALSE(lock_.held());
    EXPECT_EQ(recorded(), std::nullopt);
}

} // namespace
} // namespace velmot
