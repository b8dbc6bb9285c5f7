/*
 * Follows an uninstall from the list of paths to the end of the application. Plan tests work on
 * path text alone; the file tests measure and remove real files in a scratch home; the take tests
 * wait on virtual time; the perform tests join these into one attempt, with settings and the
 * Trash; and the quit test times the launchctl calls. The fixtures build on one another, sharing
 * the environment, its home folder and its fault plan. StateWrites::stopped is global to the
 * process, so the base fixture resets it after each test.
 */
#include "velmot/lifecycle/Uninstall.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::FileOp;
using Strings = std::vector<std::string>;

// Files as the writers above this floor name them: the plan is handed these and asks each for its
// path (the writers' own are held against the plan in the health floor's tests).
const std::vector<Uninstall::Record> kRecords {
    [](const fs::path& home) { return home / "Library/Application Support/velmot/heartbeat.json"; },
    [](const fs::path& home) { return home / "Library/Application Support/Velmot/downloaded-models.json"; },
    [](const fs::path& home) { return home / "Library/Application Support/Velmot/alerts.json"; },
};

// Titles of the two opt-in rows. They are also the keys: a plan's ticked set holds titles, so
// these must match the plan's own wording exactly.
const std::string kOtherModels = "Other speech models in shared folders (may be used by other apps)";
const std::string kFormerName = "Settings, vocabulary and logs from tamsel, Velmot's old name";

// --- The plan -------------------------------------------------------------------------------------

TEST(UninstallPlanTest, theHomeIsStandardAndTheRowsFollowIt)
{
    // The dot is dropped, work and the .. after it cancel out, and the slash at the end goes,
    // which leaves /Users/ann. The two lists are model folders relative to the home: the first
    // joins an ordinary row, the second an opt-in one.
    auto made = Uninstall::plan("/Users/ann/./work/../", 501, { "Documents/huggingface/x" }, { "Documents/other" }, kRecords);
    EXPECT_EQ(made.home, "/Users/ann");
    ASSERT_EQ(made.items.size(), 8u);
    EXPECT_EQ(made.items[0].paths, Strings { "/Users/ann/Library/LaunchAgents/com.velmot.Velmot.plist" });
    // The app's own model folder comes first and the folders handed in follow it.
    EXPECT_EQ(made.items[1].paths,
        (Strings { "/Users/ann/Library/Application Support/Velmot/Models", "/Users/ann/Documents/huggingface/x" }));
    // The first of kRecords, placed after two paths that the plan names itself.
    EXPECT_EQ(made.items[3].paths[2], "/Users/ann/Library/Application Support/velmot/heartbeat.json");
    EXPECT_EQ(made.items[6].title, kOtherModels);
    EXPECT_EQ(made.items[6].paths, Strings { "/Users/ann/Documents/other" });
    EXPECT_TRUE(made.items[6].optIn);
    EXPECT_EQ(made.items[7].title, kFormerName);
    EXPECT_TRUE(made.ticked.empty());
    // The order matters to quit, which runs these commands one after the other. The user id 501
    // ends up in the second one.
    EXPECT_EQ(made.launchctl,
        (std::vector<Strings> { { "remove", "com.velmot.Velmot.relaunch" }, { "bootout", "gui/501/com.velmot.Velmot" } }));
    // Shared folders are ones the plan must not remove even when a row names them. The list runs
    // from the home folder itself to .config and includes the parents of single models, so that
    // one model can go without its neighbours.
    ASSERT_EQ(made.shared.size(), 21u);
    EXPECT_EQ(made.shared[0], "/Users/ann");
    EXPECT_EQ(made.shared[6], "/Users/ann/Documents/huggingface/models/coreml-speech/whisper-coreml");
    EXPECT_EQ(made.shared[9], "/Users/ann/Documents/huggingface/models/coreml-speech/whisper-coreml/.cache/huggingface/download");
    EXPECT_EQ(made.shared[14], "/Users/ann/Library/Application Support/Parakit/Models");
    EXPECT_EQ(made.shared[20], "/Users/ann/.config");
}

TEST(UninstallPlanTest, anOptInRowIsRemovedOnlyOnceTicked)
{
    auto made = Uninstall::plan("/Users/ann", 501, {}, {}, kRecords);
    auto plain = made.paths();
    // The sizes of rows 0 to 5 in order, 15 paths in all. Row 1 has one path here because no model
    // folders were handed in.
    EXPECT_EQ(plain.size(), 1u + 1 + 3 + 5 + 1 + 4);
    EXPECT_EQ(plain.front(), "/Users/ann/Library/LaunchAgents/com.velmot.Velmot.plist");
    EXPECT_EQ(plain.back(), "/Users/ann/Library/Logs/velmot.err.log.1");

    made.ticked = { kFormerName };
    auto ticked = made.paths();
    // Paths of ticked rows come after all the plain ones, so with 15 plain paths the five of this
    // row start at index 15.
    ASSERT_EQ(ticked.size(), plain.size() + 5);
    EXPECT_EQ(ticked[plain.size()], "/Users/ann/.config/tamsel");

    // Ticks every opt-in row, including the one for other models, which has no paths in this plan.
    made.setOptedIn(true);
    EXPECT_EQ(made.ticked, (std::set<std::string> { kOtherModels, kFormerName }));
    // Clears the whole set, so the tick made by hand above is gone too.
    made.setOptedIn(false);
    EXPECT_TRUE(made.ticked.empty());
    EXPECT_EQ(made.paths(), plain);
}

TEST(UninstallPlanTest, theSafetyTestRefusesAllButThePlansOwnPaths)
{
    // Row 2 and row 7 carry whatever the model folders say, so they can name folders no plan
    // should ever remove; the safety test must still refuse them.
    auto made = Uninstall::plan("/Users/ann", 501,
        { "library/application support/velmot", "Documents/huggingface/../../..", "Library/./Caches/velmot", "",
            "Documents/huggingface/models/coreml-speech/whisper-coreml/openai_whisper-small.en" },
        { "DOCUMENTS/HuggingFace", "Documents/huggingface/models/openai/tokenizer" }, kRecords);
    struct Case {
        const char* name;
        std::string path;
        bool ticked;
        bool allowed;
    };
    // A path passes when the plan names it in exactly this spelling, its row is plain or ticked,
    // and it is no shared folder in any letter case. So library/application support/velmot is
    // refused although a row names it, and Library/./Caches/velmot is refused although it leads to
    // a folder that is allowed. The path climbing out would end at /Users. The home folder gets
    // into the plan through the empty model folder.
    const Case cases[] = {
        { "a plain row", "/Users/ann/Library/Caches/velmot", false, true },
        { "a model folder of ours", "/Users/ann/Documents/huggingface/models/coreml-speech/whisper-coreml/openai_whisper-small.en", false, true },
        { "a path the plan does not name", "/Users/ann/Library/Caches/velmot/last-transcript.txt", false, false },
        { "a folder above a row", "/Users/ann/Library/Caches", false, false },
        { "an unticked opt-in row", "/Users/ann/Documents/huggingface/models/openai/tokenizer", false, false },
        { "the same row ticked", "/Users/ann/Documents/huggingface/models/openai/tokenizer", true, true },
        { "a former-name row ticked", "/Users/ann/.config/tamsel", true, true },
        { "a shared folder in another case", "/Users/ann/library/application support/velmot", false, false },
        { "a shared folder in another case, ticked", "/Users/ann/DOCUMENTS/HuggingFace", true, false },
        { "a path climbing out", "/Users/ann/Documents/huggingface/../../..", false, false },
        { "a path with a dot", "/Users/ann/Library/./Caches/velmot", false, false },
        { "the home folder itself", "/Users/ann", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in every case, not just the ticked ones, so that a tick from the case before does
        // not carry over.
        made.setOptedIn(c.ticked);
        EXPECT_EQ(made.allows(c.path), c.allowed);
    }
}

TEST(UninstallPlanTest, aPlanForTheRootFolderAllowsNothingAndEveryOtherPlanAllowsItsOwnPaths)
{
    // Both folders lie below shared ones without being shared themselves, so a plan with a proper
    // home must allow them.
    Strings ours { "Documents/huggingface/models/coreml-speech/whisper-coreml/openai_whisper-base.en" };
    Strings others { "Library/Application Support/Parakit/Models/parakeet" };
    for (const auto* home : { "/", "/Users/ann", "/home/ann/" }) {
        SCOPED_TRACE(home);
        auto made = Uninstall::plan(home, 0, ours, others, kRecords);
        made.setOptedIn(true);
        // Holds paths() and allows() against each other: a path that is listed but not allowed
        // would be left behind on every run. The string_view makes the comparison one of text and
        // not of pointers.
        for (const auto& path : made.paths())
            EXPECT_EQ(made.allows(path), std::string_view(home) != "/") << path;
    }
}

// --- Sizes and removal in a scratch home ---------------------------------------------------------

void writeBytes(const fs::path& file, size_t bytes)
{
    // The folders are made first because opening a file for writing does not create them.
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed when the statement ends and its
    // size on disk is final.
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
}

// Looks at the path itself and does not follow a link, so a link whose target is gone still counts
// as there. An error other than absence counts as there too, which keeps a failed look from
// passing for a removal.
bool there(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

class UninstallFilesTest : public ::testing::Test {
protected:
    ~UninstallFilesTest() override
    {
        // An attempt that goes through sets this flag and leaves it set. Without the reset, later
        // tests in the same process would start with state writes stopped.
        platform::StateWrites::stopped.store(false);
    }

    fs::path at(const std::string& relative) const { return home / relative; }

    // Declared first because home and faults are initialised from it. The faults member refers to
    // the live plan, so a fault added during a test takes effect at once.
    platform::sim::SimEnvironment env;
    fs::path home = env.home();
    platform::FaultPlan& faults = env.platform().fileSystem.faults();
};

TEST_F(UninstallFilesTest, rowsSumWhatIsOnDiskAndALinkCountsAsItself)
{
    const auto& files = env.platform().fileSystem;
    writeBytes(at("Library/Caches/velmot/last-transcript.txt"), 10);
    writeBytes(at("Library/Caches/velmot/log/a.txt"), 9000);
    writeBytes(at("Library/HTTPStorages/com.velmot.Velmot/x"), 100);
    // Left empty on purpose: the row has to appear with size 0, which is not the same as being
    // absent.
    fs::create_directories(at("Library/Application Support/Velmot/Models"));
    // The log is a link to a big folder elsewhere: only the link is counted.
    writeBytes(at("elsewhere/big.bin"), 400'000);
    fs::create_directories(at("Library/Logs"));
    fs::create_symlink(at("elsewhere"), at("Library/Logs/velmot.out.log"));
    writeBytes(at(".config/tamsel/config.json"), 20);

    // Sizes are what the file system allocates, not byte counts, so they are read back and not
    // written as numbers. The folder a row names adds nothing itself, but a folder inside it, such
    // as log, does.
    auto caches = *files.allocatedSize(at("Library/Caches/velmot/last-transcript.txt"))
        + *files.allocatedSize(at("Library/Caches/velmot/log")) + *files.allocatedSize(at("Library/Caches/velmot/log/a.txt"))
        + *files.allocatedSize(at("Library/HTTPStorages/com.velmot.Velmot/x"));
    auto link = *files.allocatedSize(at("Library/Logs/velmot.out.log"));
    // If the link were as large as its target, the test could not tell whether it had been
    // followed.
    ASSERT_LT(link, *files.allocatedSize(at("elsewhere/big.bin")));

    auto made = Uninstall::plan(home, 0, {}, {}, kRecords);
    auto rows = Uninstall::present(made, files);
    // Of the eight rows, the four with something on disk remain, in plan order. The last value
    // marks the row as opt-in.
    EXPECT_EQ(rows,
        (std::vector<Uninstall::SheetRow> {
            { "Speech models Velmot downloaded", 0, false },
            { "Caches, including the last transcript", caches, false },
            { "Logs", link, false },
            { kFormerName, *files.allocatedSize(at(".config/tamsel/config.json")), true },
        }));
}

TEST_F(UninstallFilesTest, aSizeThatCannotBeReadIsNoneAndAFolderThatCannotBeListedIsEmpty)
{
    writeBytes(at("folder/a.bin"), 5000);
    writeBytes(at("file.bin"), 5000);
    const auto& files = env.platform().fileSystem;
    // Nothing here means that the size is unknown or the path missing, while 0 means that it is
    // there and holds nothing.
    EXPECT_EQ(Uninstall::size(at("missing"), files), std::nullopt);
    EXPECT_GT(Uninstall::size(at("folder"), files).value_or(0), 0);
    faults.fail(at("file.bin"), FileOp::read, EIO);
    faults.fail(at("folder"), FileOp::list, EACCES);
    EXPECT_EQ(Uninstall::size(at("file.bin"), files), std::nullopt);
    // The folder itself is still there, so its size is a number: the contents that cannot be
    // listed count as 0.
    EXPECT_EQ(Uninstall::size(at("folder"), files), 0);
}

TEST_F(UninstallFilesTest, removalSkipsWhatIsMissingAndListsWhatIsRefusedOrFails)
{
    writeBytes(at("Library/Caches/velmot/last-transcript.txt"), 10);
    writeBytes(at("Library/Logs/velmot.out.log"), 10);
    writeBytes(at("Library/Logs/velmot.err.log"), 10);
    writeBytes(at("Documents/notes.txt"), 10);
    writeBytes(at(".config/tamsel/config.json"), 10);
    fs::create_directories(at("Library/Logs"));
    // A link to a folder that holds a file, placed on a path the plan removes. Following it would
    // take notes.txt along.
    fs::create_symlink(at("Documents"), at("Library/Logs/velmot.out.log.1"));
    faults.fail(at("Library/Logs/velmot.err.log"), FileOp::remove, EACCES);
    // A model folder that names a shared folder, and one climbing out of the home folder.
    auto made = Uninstall::plan(home, 0, { "Documents", "Library/Logs/../../Documents" }, {}, kRecords);

    auto left = Uninstall::removeFiles(made);

    // Refused paths and failed removals share one list in plan order, model folders before logs.
    // Paths that were never there, such as the app's own model folder, are not in it.
    EXPECT_EQ(left, (Strings { at("Documents").string(), at("Library/Logs/../../Documents").string(), at("Library/Logs/velmot.err.log").string() }));
    EXPECT_FALSE(there(at("Library/Caches/velmot")));
    EXPECT_FALSE(there(at("Library/Logs/velmot.out.log")));
    EXPECT_TRUE(there(at("Library/Logs/velmot.err.log")));
    // The link goes, what it points to stays; an unticked row stays.
    EXPECT_FALSE(there(at("Library/Logs/velmot.out.log.1")));
    EXPECT_TRUE(there(at("Documents/notes.txt")));
    EXPECT_TRUE(there(at(".config/tamsel/config.json")));
}

TEST_F(UninstallFilesTest, bothSpellingsOfTheSupportFolderLoseTheirFilesAndKeepTheirOtherContents)
{
    // On this volume "Velmot" and the heartbeat's "velmot" are two folders; each file is named
    // exactly as written, so both go, and the folders themselves (shared) stay.
    writeBytes(at("Library/Application Support/Velmot/alerts.json"), 10);
    // Named by no row. It would disappear if the folder were removed whole and not file by file.
    writeBytes(at("Library/Application Support/Velmot/notes-of-the-person.txt"), 10);
    writeBytes(at("Library/Application Support/velmot/heartbeat.json"), 10);
    auto left = Uninstall::removeFiles(Uninstall::plan(home, 0, {}, {}, kRecords));
    EXPECT_TRUE(left.empty());
    EXPECT_FALSE(there(at("Library/Application Support/Velmot/alerts.json")));
    EXPECT_FALSE(there(at("Library/Application Support/velmot/heartbeat.json")));
    EXPECT_TRUE(there(at("Library/Application Support/Velmot/notes-of-the-person.txt")));
}

// --- Waiting for a take, on virtual time ----------------------------------------------------------

class UninstallTakeTest : public UninstallFilesTest {
protected:
    // A take that ends `after` the interrupt (never when nothing).
    void takeRunning(std::optional<platform::Seconds> after)
    {
        // The take is under way from here on, but its clock starts at the interrupt: the timer is
        // posted when interrupt is called, so a take nobody interrupts goes on for good.
        busy = true;
        interrupt = [this, after] {
            ++interrupts;
            if (after)
                env.runLoop().postDelayed(*after, platform::ClockKind::uptime, [this] { busy = false; });
        };
    }
    void wait(double seconds)
    {
        // Each question is counted, and each answer is kept in a list and not a flag, so that a
        // second answer for the same wait would show.
        Uninstall::afterTake([this] { ++asked; return busy; }, interrupt, seconds, [this](bool ended) { answers.push_back(ended); },
            env.runLoop());
    }

    bool busy = false;
    int asked = 0;
    int interrupts = 0;
    // Counts and leaves busy alone, so a test can tell that no interrupt was sent.
    std::function<void()> interrupt = [this] { ++interrupts; };
    std::vector<bool> answers;
};

TEST_F(UninstallTakeTest, withNoTakeTheAnswerComesAtOnce)
{
    wait(3.0);
    // Checked without advancing the clock: the answer has to come inside the call itself.
    EXPECT_EQ(answers, std::vector<bool> { true });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(interrupts, 0);
}

TEST_F(UninstallTakeTest, aTakeThatEndsInTimeIsInterruptedOnceAndWaitedFor)
{
    takeRunning(platform::Seconds(1.23));
    wait(3.0);
    EXPECT_EQ(interrupts, 1);
    // The take ends at 1.23 s and the checks fall every 0.1 s. At 1.2 s it is still running; the
    // check at 1.3 s sees the end, and the clock then stands at 1.35 s.
    env.advance(platform::Seconds(1.2));
    EXPECT_TRUE(answers.empty());
    env.advance(platform::Seconds(0.15));
    EXPECT_EQ(answers, std::vector<bool> { true });
    // Goes past the 3 s limit, which must not bring a second answer now that the first is given.
    env.advance(platform::Seconds(5));
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(interrupts, 1);
}

TEST_F(UninstallTakeTest, aTakeThatNeverEndsIsGivenUpAfterTheWait)
{
    takeRunning(std::nullopt);
    wait(3.0);
    // At 2.95 s the limit is not reached yet; the next step goes to 3.15 s, just beyond it.
    env.advance(platform::Seconds(2.95));
    EXPECT_TRUE(answers.empty());
    env.advance(platform::Seconds(0.2));
    EXPECT_EQ(answers, std::vector<bool> { false });
    // One check every 0.1 s, plus the first question and the final one.
    EXPECT_NEAR(asked, 32, 2);
}

// --- One attempt ----------------------------------------------------------------------------------

class UninstallPerformTest : public UninstallTakeTest {
protected:
    // Gives each attempt something to lose in three places, the caches, the configuration and the
    // preferences, plus one stored setting that goes by removing its domain and not by removing a
    // file.
    UninstallPerformTest()
    {
        writeBytes(at("Library/Caches/velmot/last-transcript.txt"), 10);
        writeBytes(at(".config/velmot/config.json"), 10);
        writeBytes(at("Library/Preferences/com.velmot.Velmot.plist"), 10);
        env.defaults().set("velmot.settings.pane", platform::PropertyValue(std::string("general")));
    }

    void perform()
    {
        // The question reads busy each time it is asked, so a test can end the take while the
        // attempt is waiting.
        Uninstall::perform(made, env.platform(), { [this] { return busy; }, interrupt },
            [this](Uninstall::Outcome outcome) { finished.push_back(std::move(outcome)); });
    }
    std::string performLogged(platform::Seconds then)
    {
        ::testing::internal::CaptureStderr();
        // Runs while stderr is being captured, and so does the advance, because a refusal is
        // logged only once the wait is over. With no take to wait for, zero seconds is enough.
        perform();
        env.advance(then);
        return ::testing::internal::GetCapturedStderr();
    }
    // Makes the environment look as if the app ran from inside Velmot.app. Tests that leave this
    // out run outside a bundle, with nothing to move to the Trash.
    fs::path putInBundle()
    {
        auto bundle = at("Applications/Velmot.app");
        writeBytes(bundle / "Contents/MacOS/velmot", 10);
        env.bundle().setExecutable(bundle / "Contents/MacOS/velmot");
        return bundle;
    }

    Uninstall::Plan made = Uninstall::plan(home, 0, {}, {}, kRecords);
    std::vector<Uninstall::Outcome> finished;
};

TEST_F(UninstallPerformTest, aTakeThatDoesNotEndRefusesTheAttemptAndTouchesNothing)
{
    takeRunning(std::nullopt);
    // On virtual time, 3.2 s outlasts the wait for a take that does not end.
    auto log = performLogged(platform::Seconds(3.2));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].trashed);
    EXPECT_EQ(finished[0].refused, std::string(Uninstall::kRefusedText));
    EXPECT_NE(log.find(" uninstall: refused, a take is still going\n"), std::string::npos) << log;
    // After a refusal the app keeps running, so its state must still be written.
    EXPECT_FALSE(platform::StateWrites::stopped.load());
    EXPECT_TRUE(there(at("Library/Caches/velmot/last-transcript.txt")));
    EXPECT_TRUE(env.defaults().removedDomains().empty());

    // The next attempt answers for itself: the take is over, so it is not refused.
    busy = false;
    perform();
    env.advance(platform::Seconds(0));
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[1].refused, std::nullopt);
}

TEST_F(UninstallPerformTest, outsideABundleEverythingGoesAndNothingIsTrashed)
{
    auto log = performLogged(platform::Seconds(0));
    // Writes stay stopped after the removal, since a late one would bring a removed file back.
    EXPECT_TRUE(platform::StateWrites::stopped.load());
    EXPECT_EQ(finished, std::vector { Uninstall::Outcome::done() });
    EXPECT_FALSE(there(at("Library/Caches/velmot")));
    EXPECT_FALSE(there(at(".config/velmot")));
    EXPECT_FALSE(there(at("Library/Preferences/com.velmot.Velmot.plist")));
    EXPECT_EQ(env.defaults().removedDomains(), Strings { "com.velmot.Velmot" });
    EXPECT_TRUE(env.defaults().values().empty());
    EXPECT_TRUE(env.workspace().recycled().empty());
    // Nothing was left behind and nothing failed, so there is no line to log.
    EXPECT_EQ(log.find("uninstall:"), std::string::npos) << log;
}

TEST_F(UninstallPerformTest, aTakeEndingInTimeIsWaitedForThenTheBundleGoesToTheTrash)
{
    auto bundle = putInBundle();
    takeRunning(platform::Seconds(0.5));
    perform();
    // While the take is still running nothing is decided, so neither the writes nor the files are
    // touched yet.
    EXPECT_FALSE(platform::StateWrites::stopped.load());
    env.advance(platform::Seconds(0.45));
    EXPECT_TRUE(there(at("Library/Caches/velmot")));
    // Brings the clock to 0.65 s. The take ended at 0.5 s, and a check has come round since then.
    env.advance(platform::Seconds(0.2));
    EXPECT_EQ(finished, std::vector { Uninstall::Outcome::done() });
    EXPECT_EQ(interrupts, 1);
    EXPECT_FALSE(there(bundle));
    // The bundle is moved with its contents and not deleted, so it can be brought back from the
    // Trash.
    EXPECT_TRUE(there(at(".local/share/Trash/files/Velmot.app/Contents/MacOS/velmot")));
    EXPECT_FALSE(there(at("Library/Caches/velmot")));
}

TEST_F(UninstallPerformTest, aBundleThatCannotGoToTheTrashEndsTheRunUnfinishedWithoutARefusal)
{
    auto bundle = putInBundle();
    env.workspace().faults().failNext(platform::sim::SimWorkspace::Op::recycle, EACCES);
    auto log = performLogged(platform::Seconds(0));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].trashed);
    // Not trashed but without a refusal is an outcome of its own: the files are already gone, so
    // this attempt did take place and just did not finish.
    EXPECT_EQ(finished[0].refused, std::nullopt);
    EXPECT_TRUE(there(bundle));
    EXPECT_FALSE(there(at("Library/Caches/velmot")));
    EXPECT_NE(log.find(" uninstall: the app could not go to the Trash: "), std::string::npos) << log;
}

TEST_F(UninstallPerformTest, pathsLeftBehindAreLoggedInOneLine)
{
    writeBytes(at("Library/Logs/velmot.out.log"), 10);
    writeBytes(at("Library/Logs/velmot.err.log"), 10);
    // A fault on the folder stops the removal of the files directly in it, so one fault leaves
    // both logs behind.
    faults.fail(at("Library/Logs"), FileOp::remove, EACCES);
    auto log = performLogged(platform::Seconds(0));
    // Files left behind do not change the outcome; they show up in the log alone.
    EXPECT_EQ(finished, std::vector { Uninstall::Outcome::done() });
    // In plan order and joined by commas. The older logs that do not exist are not named.
    auto line = " uninstall: left " + at("Library/Logs/velmot.out.log").string() + ", " + at("Library/Logs/velmot.err.log").string() + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

TEST_F(UninstallPerformTest, terminationWaitsForARemovalUnderWay)
{
    // Enough files for the removal to be still going when the application is told to terminate.
    // The clock is not advanced between the two calls, so terminate itself has to see the removal
    // through before it returns.
    for (int i = 0; i < 400; ++i)
        writeBytes(at("Library/Application Support/Velmot/Models/m/" + std::to_string(i)), 100);
    perform();
    env.application().terminate();
    EXPECT_FALSE(there(at("Library/Application Support/Velmot/Models")));
    EXPECT_EQ(env.defaults().removedDomains(), Strings { "com.velmot.Velmot" });
}

// --- Quit -----------------------------------------------------------------------------------------

// launchctl calls that run for a given time on the environment's clock.
class TimedTools final : public platform::ToolRunner {
public:
    TimedTools(const platform::Clock& clock, std::vector<double> runs)
        : clock_(clock)
        , runs_(std::move(runs))
    {
    }

    platform::ToolResult run(const fs::path&, const std::vector<std::string>&, platform::Stdio, platform::Stdio) override { return {}; }
    platform::Result<std::unique_ptr<platform::Child>, std::string> spawn(const fs::path& exe,
        const std::vector<std::string>& args, platform::Stdio out, platform::Stdio err) override
    {
        // Noted before the outcome is known, so a call that cannot start is counted and timed like
        // the others.
        calls.push_back({ exe.string(), args, clock_.uptime().count(), out == platform::Stdio::null && err == platform::Stdio::null });
        // Pairs each call with its run time by position. A call beyond the list throws from at(),
        // which catches a command too many.
        double runsFor = runs_.at(calls.size() - 1);
        if (runsFor < 0)
            return platform::failure(std::string("could not start"));
        // The end is a fixed point on the clock: a call started at 2.0 that runs 0.2 ends at 2.2.
        return std::unique_ptr<platform::Child>(std::make_unique<TimedChild>(clock_, clock_.uptime().count() + runsFor));
    }
    bool isExecutable(const fs::path&) override { return true; }

    struct Call {
        std::string exe;
        std::vector<std::string> args;
        double at;
        bool silent;
    };
    std::vector<Call> calls;

private:
    struct TimedChild final : platform::Child {
        TimedChild(const platform::Clock& clock, double end)
            : clock(clock)
            , end(end)
        {
        }
        platform::Pid pid() const override { return 1; }
        // Turns false only as the clock moves on, so the code under test has to let time pass
        // between its questions.
        bool running() override { return clock.uptime().count() < end; }
        // Returns at once without moving the clock, so waiting here would not pass for having
        // waited out the run time.
        int32_t wait() override { return 0; }
        // Does nothing, which makes a child that ignores being told to stop. The caller must go on
        // at its own limit all the same.
        void terminate() override { }
        std::string readOut() override { return {}; }
        const platform::Clock& clock;
        double end;
    };

    const platform::Clock& clock_;
    std::vector<double> runs_;
};

TEST_F(UninstallFilesTest, quitRemovesTheRelaunchJobBeforeTheBootOutEachBoundedThenTerminates)
{
    struct Case {
        const char* name;
        std::vector<double> runs; // seconds each call runs; < 0: it cannot start
        double second;            // when the boot-out starts, after the first
        double end;               // when the application terminates, after the first
    };
    // Each call may take up to 2 s. Runs of 0.1 and 0.3 put the boot-out at 0.1 and the end at
    // 0.4; a first call that hangs is given up at 2.0, so the end is 2.0 + 0.2 = 2.2. A call that
    // cannot start costs no time and does not keep the second from running.
    const Case cases[] = {
        { "both quick", { 0.1, 0.3 }, 0.1, 0.4 },
        { "the first never ends", { 100, 0.2 }, 2.0, 2.2 },
        { "the second never ends", { 0, 100 }, 0, 2.0 },
        { "the first cannot start", { -1, 0.2 }, 0, 0.2 },
    };
    auto made = Uninstall::plan(home, 502, {}, {}, kRecords);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimedTools tools(env.clock(), c.runs);
        // The clock and the termination count run on from case to case, so both are measured from
        // where this case begins.
        double start = env.clock().uptime().count();
        int before = env.application().terminated();
        Uninstall::quit(made, tools, env.runLoop(), env.application());
        // Stops the test here on a wrong count, because the lines below index both calls.
        ASSERT_EQ(tools.calls.size(), 2u);
        EXPECT_EQ(tools.calls[0].exe, "/bin/launchctl");
        EXPECT_EQ(tools.calls[0].args, (Strings { "remove", "com.velmot.Velmot.relaunch" }));
        EXPECT_EQ(tools.calls[1].args, (Strings { "bootout", "gui/502/com.velmot.Velmot" }));
        EXPECT_TRUE(tools.calls[0].silent && tools.calls[1].silent);
        EXPECT_NEAR(tools.calls[1].at - start, c.second, 0.051);
        // Read straight after quit returns, so this is the moment of termination. The tolerance
        // allows for a call's end being noticed up to about 0.05 s late.
        EXPECT_NEAR(env.clock().uptime().count() - start, c.end, 0.051);
        EXPECT_EQ(env.application().terminated(), before + 1);
    }
}

} // namespace
} // namespace velmot
