/*
 * Exercises taking a Parakeet model from another application's models folder in place of a
 * download: what a copy carries over, which sources are refused and with what reason, how the
 * folder lock and a stop are honoured, and which left-over copy folders are swept. The copy tests
 * build a good source under a simulated home folder, spoil one thing in it, then run the copy and
 * compare its result, its standard error and snapshots of the folders. Other tests call the
 * smaller static functions directly: reading the import record, judging a copy folder's name and
 * asking whether a model is there to take. Time limits and ages are measured on the simulated
 * clock, while locks, links, FIFOs and process ids are real ones.
 */
#include "ReadGate.hpp"
#include "models/ModelFixtures.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/platform/Uuid.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <stop_token>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::ParakeetVersion;

// Serves both as the model's folder name under the source root and as the name that starts a
// refusal's log line.
const std::string kV3 = "parakeet-tdt-0.6b-v3";

// Every file below `folder` with its contents, links as their targets.
std::map<std::string, std::string> contents(const fs::path& folder)
{
    // A sorted map, so two snapshots compare equal whatever order the file system lists entries
    // in.
    std::map<std::string, std::string> out;
    std::error_code error;
    // A folder that is missing or cannot be listed gives an empty map, the same as an empty
    // folder, so tests that need to know whether a folder exists check that separately. Directory
    // links are not followed.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        auto relative = it->path().lexically_relative(folder).string();
        // The link test comes first because is_regular_file() follows links: a link to a file
        // would otherwise be recorded as the file itself. Directories get no entry of their own,
        // so an empty one goes unseen here.
        if (it->is_symlink())
            out[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            out[relative] = test::readText(it->path());
    }
    return out;
}

// A process id that no longer exists.
pid_t deadProcess()
{
    // The child leaves through _exit() at once, so it runs no exit handlers and does not flush
    // output buffered by the test program a second time.
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    // The child has to be reaped: until then it is a zombie and its id still counts as an existing
    // process.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// GoogleTest builds a new fixture for each test, but the cases inside one test's loop share it, so
// those loops clear the source folder themselves before every case.
class QuarvelinCopyTest : public ::testing::Test {
public:
    // Parsing throws when the record is not JSON, so call this only while the record on disk is
    // still well formed.
    json receipt() const { return json::parse(test::readText(model / ParakeetTranscriber::kReceiptName)); }
    void setReceipt(const json& value) const { test::writeText(model / ParakeetTranscriber::kReceiptName, value.dump()); }

    // Copies with standard error captured into `log`.
    bool copy(double seconds = 30)
    {
        ::testing::internal::CaptureStderr();
        // The limit bounds the wait for the folder lock and is counted on the simulated clock. No
        // stop token is passed here; the stop test calls the static function itself.
        bool copied = ParakeetTranscriber::copy(ParakeetVersion::v3, target, root, seconds, env.speech(), env.clock());
        log = ::testing::internal::GetCapturedStderr();
        return copied;
    }

    // The closing bracket and the line feed are part of the text, so finding it in the log proves
    // that the reason ends there and is not just the start of a longer one.
    std::string refusedLine(const std::string& reason) const
    {
        return " " + kV3 + ": not copied from Quarvelin' models (" + reason + "), downloading instead\n";
    }

    // Names of the working folders a copy makes beside the target. An empty list also results when
    // the parent folder does not exist.
    std::vector<std::string> copyFolders() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(target.parent_path(), error), end; !error && it != end; it.increment(error))
            if (it->path().filename().string().starts_with(ParakeetTranscriber::kCopyPrefix))
                names.push_back(it->path().filename().string());
        return names;
    }

    // Declared first because members are initialised in this order: target is asked of env, and
    // root is expected to lie under env's home folder.
    platform::sim::SimEnvironment env;
    fs::path root = ParakeetTranscriber::quarvelinModels();
    fs::path model = root / kV3;
    fs::path target = env.speech().defaultModelsDirectory(ParakeetVersion::v3);
    std::string log;
};

TEST_F(QuarvelinCopyTest, aTakenCopyHoldsEverythingButTheRecordAndLeavesQuarvelinsFolderAsItWas)
{
    EXPECT_EQ(root, env.home() / "Library/Application Support/Quarvelin/Models");
    test::writeQuarvelinCopy(model, ParakeetVersion::v3);
    test::writeText(model / "README.txt", "not recorded, copied anyway");
    // Taken over the whole source root, so the later comparison also notices a file added next to
    // the model.
    auto before = contents(root);
    EXPECT_TRUE(copy());
    EXPECT_EQ(log, "");
    auto expected = before;
    std::map<std::string, std::string> taken;
    // Turns source paths into paths within the model: "parakeet-tdt-0.6b-v3/README.txt" loses the
    // 20 characters of the name and the slash and becomes "README.txt". The import record is the
    // one file left out.
    for (auto& [path, text] : expected)
        if (path.starts_with(kV3 + "/") && path != kV3 + "/" + std::string(ParakeetTranscriber::kReceiptName))
            taken[path.substr(kV3.size() + 1)] = text;
    EXPECT_EQ(contents(target), taken);
    // Asks the engine's own check as well, since equal contents alone would not show that the
    // engine accepts the folder.
    EXPECT_TRUE(env.speech().modelsExist(target, ParakeetVersion::v3));
    EXPECT_EQ(contents(root), before);
    EXPECT_TRUE(copyFolders().empty());

    // Something already at the target: the move fails quietly and leaves no copy folder.
    EXPECT_FALSE(copy());
    // An empty log sets this failure apart from a refusal, which writes one line.
    EXPECT_EQ(log, "");
    EXPECT_TRUE(copyFolders().empty());
    EXPECT_EQ(contents(root), before);
}

// Each case starts from a model that would be accepted and spoils it in one way. The reason must
// match exactly, both from refusal() and in the line copy() logs, so changing a message or the
// order of the checks shows up here.
TEST_F(QuarvelinCopyTest, refusals)
{
    // Static, so that the lambdas with an empty capture list can use it.
    static const std::string pinned(*ParakeetTranscriber::pinnedRevision(ParakeetVersion::v3));
    struct Case {
        const char* name;
        std::function<void(QuarvelinCopyTest&)> arrange;
        std::string reason;
    };
    // Reads the record, changes only its file list and writes it back. The tested revision stays
    // in place, so the refusal can only come from the list.
    auto withFiles = [](QuarvelinCopyTest& t, const std::function<void(json& files)>& change) {
        auto record = t.receipt();
        change(record["files"]);
        t.setReceipt(record);
    };
    // In the revision cases the expected text shows the first twelve bytes, or more when the first
    // difference comes later: up to and including the byte that differs. A change in the last of
    // 40 digits therefore shows all 40, and the zero revision shows twelve zeros. Bytes that are
    // not printable appear as \x and two hex digits.
    const Case cases[] = {
        { "imported unpinned (null)",
            [](QuarvelinCopyTest& t) { test::writeQuarvelinCopy(t.model, ParakeetVersion::v3, std::nullopt, false); },
            "it was imported unpinned" },
        { "imported unpinned (absent)",
            [](QuarvelinCopyTest& t) {
                // A missing revision must give the same answer as a null one.
                auto record = t.receipt();
                record.erase("revision");
                t.setReceipt(record);
            },
            "it was imported unpinned" },
        { "another revision",
            [](QuarvelinCopyTest& t) { test::writeQuarvelinCopy(t.model, ParakeetVersion::v3, std::string(40, '0')); },
            "revision 000000000000, not 7dd20fe6b179 as tested" },
        { "version 2 in version 3's folder",
            [](QuarvelinCopyTest& t) { test::writeQuarvelinCopy(t.model, ParakeetVersion::v2); },
            "revision ee09c569f737, not 7dd20fe6b179 as tested" },
        { "a short revision", [](QuarvelinCopyTest& t) { test::writeQuarvelinCopy(t.model, ParakeetVersion::v3, "beta"); },
            "revision beta, not 7dd20fe6b179 as tested" },
        // A revision that differs only late, or only after a NUL, never reads as the tested one.
        { "the tested revision and a NUL",
            [](QuarvelinCopyTest& t) {
                // The NUL is built as a string of length one because a literal holding it would
                // end there on conversion to std::string. All 40 digits match, so the 41st byte is
                // the first difference and the "x" after it is not shown.
                test::writeQuarvelinCopy(t.model, ParakeetVersion::v3, pinned + std::string(1, '\0') + "x");
            },
            "revision " + pinned + "\\x00, not 7dd20fe6b179 as tested" },
        { "a NUL inside the shown part",
            [](QuarvelinCopyTest& t) {
                // Ten digits match and the NUL differs, so twelve bytes are shown: the ten digits,
                // \x00 and the "7". Written as one literal, "\079" would be the octal escape \07
                // followed by "9".
                test::writeQuarvelinCopy(t.model, ParakeetVersion::v3, "7dd20fe6b1" + std::string(1, '\0') + "79");
            },
            "revision 7dd20fe6b1\\x007, not 7dd20fe6b179 as tested" },
        { "a change in the last digit",
            [](QuarvelinCopyTest& t) { test::writeQuarvelinCopy(t.model, ParakeetVersion::v3, pinned.substr(0, 39) + "f"); },
            "revision " + pinned.substr(0, 39) + "f, not 7dd20fe6b179 as tested" },
        { "the tested revision cut short",
            [](QuarvelinCopyTest& t) { test::writeQuarvelinCopy(t.model, ParakeetVersion::v3, pinned.substr(0, 20)); },
            "revision " + pinned.substr(0, 20) + ", not 7dd20fe6b179 as tested" },
        { "a direction mark",
            [](QuarvelinCopyTest& t) {
                // U+202E is the bytes E2 80 AE in UTF-8. The first twelve digits match, so the
                // text runs to the thirteenth byte, shown as \xe2, and the mark itself never
                // reaches the log.
                test::writeQuarvelinCopy(t.model, ParakeetVersion::v3, pinned.substr(0, 12) + "\u202E" + pinned.substr(12));
            },
            "revision 7dd20fe6b179\\xe2, not 7dd20fe6b179 as tested" },
        { "no record", [](QuarvelinCopyTest& t) { fs::remove(t.model / ParakeetTranscriber::kReceiptName); },
            "Quarvelin has none it imported" },
        { "no model folder", [](QuarvelinCopyTest& t) { fs::remove_all(t.model); }, "Quarvelin has none it imported" },
        { "a record that is not JSON",
            [](QuarvelinCopyTest& t) { test::writeText(t.model / ParakeetTranscriber::kReceiptName, "{"); },
            "its import record does not read" },
        { "a record followed by a NUL and junk",
            [](QuarvelinCopyTest& t) {
                // A reader that treated the bytes as a C string would stop at the NUL and accept
                // the record, so the whole length has to be parsed.
                test::writeText(t.model / ParakeetTranscriber::kReceiptName, t.receipt().dump() + std::string(1, '\0') + "junk");
            },
            "its import record does not read" },
        { "no files recorded", [&](QuarvelinCopyTest& t) { withFiles(t, [](json& files) { files = json::array(); }); },
            "its import record does not read" },
        { "a size that is text",
            [&](QuarvelinCopyTest& t) { withFiles(t, [](json& files) { files[0]["size"] = "12"; }); },
            "its import record does not read" },
        { "a revision that is a number",
            [](QuarvelinCopyTest& t) {
                // A revision of the wrong type makes the record unreadable; it does not count as
                // unpinned the way null does.
                auto record = t.receipt();
                record["revision"] = 7;
                t.setReceipt(record);
            },
            "its import record does not read" },
        { "the model folder is a link",
            [](QuarvelinCopyTest& t) {
                // The model behind the link is complete and has a good record, so the link alone
                // is what gets it refused.
                test::writeQuarvelinCopy(t.env.home() / "elsewhere", ParakeetVersion::v3);
                fs::remove_all(t.model);
                fs::create_directory_symlink(t.env.home() / "elsewhere", t.model);
            },
            "its folder or import record is a link" },
        { "the record is a link",
            [](QuarvelinCopyTest& t) {
                auto record = t.model / ParakeetTranscriber::kReceiptName;
                fs::rename(record, t.env.home() / "record.json");
                fs::create_symlink(t.env.home() / "record.json", record);
            },
            "its folder or import record is a link" },
        { "a file whose size changed", [](QuarvelinCopyTest& t) { test::writeText(t.model / "parakeet_vocab.json", "{}"); },
            "parakeet_vocab.json is not the size Quarvelin recorded" },
        { "a nested file whose size changed",
            [](QuarvelinCopyTest& t) { fs::resize_file(t.model / "Encoder.mlmodelc/weights/weight.bin", 1); },
            "Encoder.mlmodelc/weights/weight.bin is not the size Quarvelin recorded" },
        { "a recorded file that is gone",
            [](QuarvelinCopyTest& t) { fs::remove(t.model / "Decoder.mlmodelc/coremldata.bin"); },
            "Decoder.mlmodelc/coremldata.bin is not the size Quarvelin recorded" },
        { "a recorded file that is a link",
            [](QuarvelinCopyTest& t) {
                // Through the link the size would still match, so this passes only if the check
                // looks at the link itself.
                auto file = t.model / "parakeet_vocab.json";
                fs::rename(file, t.env.home() / "vocab.json");
                fs::create_symlink(t.env.home() / "vocab.json", file);
            },
            "parakeet_vocab.json is not the size Quarvelin recorded" },
        { "a folder on the way is a link",
            [](QuarvelinCopyTest& t) {
                // A link in the middle of a path leads out of the model folder, hence the
                // "outside" reason; a link as the last part gives the size reason instead.
                fs::rename(t.model / "Encoder.mlmodelc", t.env.home() / "Encoder.mlmodelc");
                fs::create_directory_symlink(t.env.home() / "Encoder.mlmodelc", t.model / "Encoder.mlmodelc");
            },
            "its import record names a file outside it" },
        { "an absolute path",
            [&](QuarvelinCopyTest& t) {
                // The path points at a file that really is in the model folder, so it is refused
                // for its form and not for where it leads.
                withFiles(t, [&](json& files) { files[0]["path"] = (t.model / "parakeet_vocab.json").string(); });
            },
            "its import record names a file outside it" },
        { "a climbing path",
            [&](QuarvelinCopyTest& t) {
                // Added behind the good entries, so the list has to be checked to its end.
                withFiles(t, [](json& files) { files.push_back({ { "path", "../../secret" }, { "size", 1 } }); });
            },
            "its import record names a file outside it" },
        { "a doubled slash",
            [&](QuarvelinCopyTest& t) {
                // The system would open the same file for a doubled slash, yet a path that is not
                // in plain form is refused.
                withFiles(t, [](json& files) { files[0]["path"] = "Decoder.mlmodelc//coremldata.bin"; });
            },
            "its import record names a file outside it" },
        { "a file the engine loads is missing",
            [&](QuarvelinCopyTest& t) {
                // Removed from both the disk and the record. If the record still listed it, the
                // size check would refuse first and the check for the engine's files would not be
                // reached.
                fs::remove(t.model / "parakeet_vocab.json");
                withFiles(t, [](json& files) {
                    files.erase(std::remove_if(files.begin(), files.end(),
                                    [](const json& file) { return file["path"] == "parakeet_vocab.json"; }),
                        files.end());
                });
            },
            "files Parakit loads are missing" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases leave links and moved folders behind. remove_all() on a link removes the
        // link and not what it points to, so the places they point to are cleared separately.
        fs::remove_all(root);
        fs::remove_all(env.home() / "elsewhere");
        for (auto name : { "record.json", "vocab.json", "Encoder.mlmodelc" })
            fs::remove_all(env.home() / name);
        test::writeQuarvelinCopy(model, ParakeetVersion::v3);
        c.arrange(*this);
        EXPECT_EQ(ParakeetTranscriber::refusal(ParakeetVersion::v3, model, env.speech()), c.reason);

        // Taken after the case is arranged and over the whole home folder, which holds the source,
        // the target and whatever the links point to.
        auto before = contents(env.home());
        EXPECT_FALSE(copy());
        // The second half requires the first line feed to be the last character, so the log holds
        // the refusal and nothing else.
        EXPECT_EQ(log.find(refusedLine(c.reason)) != std::string::npos && log.find('\n') + 1 == log.size(), true) << log;
        EXPECT_EQ(contents(env.home()), before); // nothing made on Velmot's side, nothing of Quarvelin's changed
        // Needed beside the snapshot, which would not show an empty folder.
        EXPECT_FALSE(test::present(target.parent_path()));
    }
}

// The record is a state file: read only when it is a regular file of at most 1 MB, so a FIFO in
// its place never holds the load and a huge one never fills the memory. One that is there but
// cannot be read says so: Quarvelin did import the model.
TEST_F(QuarvelinCopyTest, aRecordThatIsNoStateFileIsNotRead)
{
    auto record = model / ParakeetTranscriber::kReceiptName;
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string reason;
    };
    // The padded record is still valid JSON, so only its size can refuse it. The 2 GB shift is
    // done in 64 bits because 2 << 30 does not fit a 32-bit int.
    const Case cases[] = {
        { "a FIFO",
            [&] {
                fs::remove(record);
                // ASSERT leaves only this lambda, not the test: if the FIFO cannot be made, the
                // failure is recorded and the case still runs.
                ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
            },
            "its import record cannot be read (not a regular file)" },
        { "a record past 1 MB", [&] { test::writeText(record, receipt().dump() + std::string(2 << 20, ' ')); },
            "its import record cannot be read (larger than 1 MB)" },
        { "a record of 2 GB", [&] { fs::resize_file(record, uint64_t { 2 } << 30); },
            "its import record cannot be read (larger than 1 MB)" },
        { "a folder",
            [&] {
                fs::remove(record);
                fs::create_directory(record);
            },
            "its import record cannot be read (not a regular file)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        test::writeQuarvelinCopy(model, ParakeetVersion::v3);
        c.make();
        // Run on a thread of its own, because opening a FIFO for reading blocks until a writer
        // comes and would otherwise hang the whole test program.
        auto refusing = std::async(std::launch::async,
            [&] { return ParakeetTranscriber::refusal(ParakeetVersion::v3, model, env.speech()); });
        // This wait is in real time. A blocked thread has to be released even after the failure is
        // certain, as both get() and the future's destructor wait for it.
        if (refusing.wait_for(20s) != std::future_status::ready) {
            // A read blocked in open: a writer lets it go on, so the test can end.
            ::close(::open(record.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the read blocked";
        }
        EXPECT_EQ(refusing.get(), std::optional<std::string>(c.reason));
    }
}

// The record is another application's text: what of it reaches the log's line comes through as
// one line, with no control character or bidirectional override of its own.
TEST_F(QuarvelinCopyTest, textFromTheRecordStaysInsideItsLogLine)
{
    const std::string forged = "2026-12-15 10:00:00.000 update: Velmot 9.9 (999) is downloaded and verified";
    struct Case {
        const char* name;
        std::function<void(json& record)> change;
        std::string reason;
    };
    // In a path, the carriage return and escape leave a single space, the override vanishes and
    // the line separator U+2028 becomes a space, while the printable "[2J" stays. In a revision,
    // the line feed is written as \x0a and counts as one of the twelve bytes shown: four digits,
    // the feed, seven digits.
    const Case cases[] = {
        { "a path with a line feed and a stamped line",
            [&](json& record) { record["files"][0]["path"] = "parakeet_vocab.json\n" + forged; },
            "parakeet_vocab.json " + forged + " is not the size Quarvelin recorded" },
        { "a path with a carriage return, an escape sequence and a bidirectional override",
            [](json& record) { record["files"][0]["path"] = "vocab\r\x1b[2J\u202Egnp.exe\u2028.json"; },
            "vocab [2Jgnp.exe .json is not the size Quarvelin recorded" },
        { "a revision with a line feed",
            [](json& record) { record["revision"] = "7dd2\n0fe6b1797d35"; },
            "revision 7dd2\\x0a0fe6b17, not 7dd20fe6b179 as tested" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        test::writeQuarvelinCopy(model, ParakeetVersion::v3);
        // Only one field changes; the altered paths name no existing file, which is why the size
        // reason is expected for them.
        auto record = receipt();
        c.change(record);
        setReceipt(record);
        EXPECT_EQ(ParakeetTranscriber::refusal(ParakeetVersion::v3, model, env.speech()), c.reason);
        EXPECT_FALSE(copy());
        // Exactly one line feed means that text from the record could not start a second line.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(refusedLine(c.reason)), std::string::npos) << log;
    }
}

TEST_F(QuarvelinCopyTest, aModelsFolderThatCannotBeOpened)
{
    // Nothing has been created yet, so the models folder itself is absent. That reason is shorter
    // than the one for a missing model inside an existing folder.
    EXPECT_FALSE(copy());
    EXPECT_NE(log.find(refusedLine("Quarvelin has none")), std::string::npos) << log;

    // A complete model lies behind the link, so following the link would let the copy succeed.
    test::writeQuarvelinCopy(env.home() / "real/" / kV3, ParakeetVersion::v3);
    fs::create_directories(root.parent_path());
    fs::create_directory_symlink(env.home() / "real", root);
    EXPECT_FALSE(copy());
    // Opening a link as a folder without following it fails (Linux says "not a directory").
    EXPECT_NE(log.find(refusedLine(std::string("its models folder: ") + std::strerror(ENOTDIR))), std::string::npos) << log;
    EXPECT_FALSE(test::present(target));
}

TEST_F(QuarvelinCopyTest, aLockHeldTooLongIsNotWaitedOut)
{
    test::writeQuarvelinCopy(model, ParakeetVersion::v3);
    // A flock belongs to the open file, not to the process, so this second opening conflicts with
    // the one copy() makes even though both are in the same process.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0); // Quarvelin writing its models
    auto started = env.clock().uptime();
    EXPECT_FALSE(copy(1.5));
    EXPECT_GE(env.clock().uptime() - started, platform::Seconds(1.5));
    // The limit of 1.5 seconds is reported without its fraction, as 1 s.
    EXPECT_NE(log.find(refusedLine("Quarvelin kept its models locked for 1 s")), std::string::npos) << log;
    EXPECT_FALSE(test::present(target));
    ::close(fd);
}

TEST_F(QuarvelinCopyTest, aLockHeldForAMomentIsWaitedForThenTheFolderIsCopiedAsItIsThen)
{
    test::writeQuarvelinCopy(model, ParakeetVersion::v3);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // Stays -1 until the copy returns, then becomes 0 or 1, so "still waiting" can be told from
    // "refused".
    std::atomic<int> copied { -1 };
    ::testing::internal::CaptureStderr();
    env.pool().post([&] {
        copied = ParakeetTranscriber::copy(ParakeetVersion::v3, target, root, 30, env.speech(), env.clock());
    });
    // Well within the 30 second limit, so the copy must still be waiting for the lock.
    env.advance(2s);
    EXPECT_EQ(copied.load(), -1);
    // Written while the lock is held and not listed in the record. Finding it in the target shows
    // that the folder is read only once the lock has been obtained.
    test::writeText(model / "added-while-locked.txt", "new");
    ::close(fd);
    // Closing the descriptor gave up the lock, so the waiting copy must notice within 200 ms of
    // simulated time.
    env.advance(200ms);
    // The posted task uses this test's locals by reference, so it has to finish before they go
    // away.
    env.runUntilIdle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(copied.load(), 1);
    EXPECT_EQ(test::readText(target / "added-while-locked.txt"), "new");
}

// The copy a Parakeet warm-up takes at launch ends at the agent's stop while it copies: nothing of
// it stays beside the engine's folder, nothing is in place, and nothing is said.
TEST_F(QuarvelinCopyTest, aStopWhileTheFolderIsCopiedLeavesNothingOfTheCopy)
{
    test::writeQuarvelinCopy(model, ParakeetVersion::v3);
    const auto before = contents(root);
    std::vector<fs::path> files;
    for (const auto& [path, text] : before)
        if (path.ends_with("weight.bin"))
            files.push_back(root / path);
    // The scenario needs one file that is copied and another during which the stop arrives.
    ASSERT_GE(files.size(), 2u);
    std::stop_source stop;
    // The first weights come across whole; the stop comes as the second is opened.
    test::ReadGate gate(files, [&](const fs::path&, int n) {
        if (n == 3)
            stop.request_stop();
    });
    if (!gate.watching())
        GTEST_SKIP() << "this process may not watch the copy's reads";
    ::testing::internal::CaptureStderr();
    bool copied
        = ParakeetTranscriber::copy(ParakeetVersion::v3, target, root, 30, env.speech(), env.clock(), stop.get_token());
    log = ::testing::internal::GetCapturedStderr();
    // Guards the checks below: had the copy ended before the stop was requested, they would say
    // nothing about stopping.
    EXPECT_TRUE(stop.stop_requested()) << "the copy ended before the stop";
    EXPECT_FALSE(copied);
    EXPECT_FALSE(test::present(target));
    EXPECT_TRUE(copyFolders().empty());
    // A stop is not a refusal, so copy() returns false without its usual line.
    EXPECT_EQ(log, "");
    EXPECT_EQ(contents(root), before);
}

TEST_F(QuarvelinCopyTest, quarvelinHas)
{
    auto v3 = *ModelRegistry::find("parakeet-tdt-0.6b");
    auto v2 = *ModelRegistry::find("parakeet-tdt-0.6b-v2");
    // With no source folder at all the answer is simply false.
    EXPECT_FALSE(ParakeetTranscriber::quarvelinHas(v3, root, env.speech()));
    test::writeQuarvelinCopy(model, ParakeetVersion::v3);
    EXPECT_TRUE(ParakeetTranscriber::quarvelinHas(v3, root, env.speech()));
    // Each version is looked up in its own folder, so having version 3 says nothing about version
    // 2.
    EXPECT_FALSE(ParakeetTranscriber::quarvelinHas(v2, root, env.speech()));
    test::writeQuarvelinCopy(root / "parakeet-tdt-0.6b-v2", ParakeetVersion::v2);
    EXPECT_TRUE(ParakeetTranscriber::quarvelinHas(v2, root, env.speech()));
    // Writes the record again without a revision: a model that copy() would refuse is not reported
    // as there to take.
    test::writeQuarvelinCopy(model, ParakeetVersion::v3, std::nullopt, false);
    EXPECT_FALSE(ParakeetTranscriber::quarvelinHas(v3, root, env.speech()));
    // Registry entries other than the two Parakeet ones get false although a good version 2 model
    // is still in the root.
    EXPECT_FALSE(ParakeetTranscriber::quarvelinHas(*ModelRegistry::find("whisper-base.en"), root, env.speech()));
    EXPECT_FALSE(ParakeetTranscriber::quarvelinHas(*ModelRegistry::find("omlx:qwen"), root, env.speech()));
}

TEST_F(QuarvelinCopyTest, sweepRemovesOnlyAbandonedCopyFolders)
{
    auto folder = target.parent_path();
    auto now = env.clock().wallNow();
    auto at = [&](const std::string& name) { return folder / (std::string(ParakeetTranscriber::kCopyPrefix) + name); };
    // Sets the times from the simulated clock, which the sweep judges by, since new files carry
    // the system's time. Without AT_SYMLINK_NOFOLLOW the folder behind the link would be aged and
    // not the link.
    auto age = [&](const fs::path& path, std::chrono::seconds ago) {
        auto when = std::chrono::duration_cast<std::chrono::seconds>((now - ago).time_since_epoch()).count();
        timespec times[2] = { { when, 0 }, { when, 0 } };
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    // Has no age set: the dead process in its name is enough for removal.
    auto dead = at(std::to_string(deadProcess()) + "-" + uuidString());
    auto living = at(std::to_string(::getpid()) + "-" + uuidString());
    auto oldStyle = at(uuidString());
    auto recentOldStyle = at(uuidString());
    // Both its dead process and its age would condemn it, so being a link is the only thing that
    // keeps it.
    auto link = at(std::to_string(deadProcess()) + "-" + uuidString());
    // Old and properly named, but a file; the sweep removes only folders.
    auto plainFile = at(uuidString());
    test::writeText(dead / "Encoder.mlmodelc/weights/weight.bin", "half");
    test::writeText(living / "x", "x");
    test::writeText(oldStyle / "x", "x");
    test::writeText(recentOldStyle / "x", "x");
    test::writeText(env.home() / "pointed/x", "x");
    fs::create_directory_symlink(env.home() / "pointed", link);
    test::writeText(plainFile, "x");
    test::writeText(folder / ".other/x", "x");
    // Ageing comes after all the writing, because creating an entry in a folder renews the
    // folder's modification time.
    age(oldStyle, 601s);
    age(recentOldStyle, 60s);
    age(link, 3600s);
    age(plainFile, 3600s);

    ParakeetTranscriber::sweepCopies(target, env.clock());
    EXPECT_FALSE(test::present(dead));
    EXPECT_FALSE(test::present(oldStyle));
    for (const auto& kept : { living, recentOldStyle, link, plainFile, folder / ".other" })
        EXPECT_TRUE(test::present(kept)) << kept;
    // The sweep must not have reached through the link either.
    EXPECT_TRUE(test::present(env.home() / "pointed/x"));

    // Passes by returning normally: a folder that cannot be listed must not make the sweep throw.
    ParakeetTranscriber::sweepCopies(env.home() / "nowhere/target", env.clock()); // an unlistable folder
}

TEST_F(QuarvelinCopyTest, abandoned)
{
    auto uuid = uuidString();
    auto now = env.clock().wallNow();
    struct Case {
        std::string name;
        std::optional<std::chrono::system_clock::time_point> modified;
        bool abandoned;
    };
    // The name is given without the copy prefix. With a bare UUID the age decides, and it must
    // exceed 600 seconds: 601 is abandoned, exactly 600 or an unknown time is not. With a process
    // id in front only the process counts, so this test's own id keeps a folder an hour old. Names
    // that do not parse are kept: 0 is no single process to kill(), and 99999999999 does not fit a
    // 32-bit id.
    const Case cases[] = {
        { uuid, now - 601s, true },
        { uuid, now - 600s, false },
        { uuid, std::nullopt, false },
        { "0b0a7f6c-1f7e-4a5e-9e3c-2d1f0e9c8b7a", now - 3600s, true }, // lower case reads too
        { std::to_string(deadProcess()) + "-" + uuid, std::nullopt, true },
        { std::to_string(::getpid()) + "-" + uuid, now - 3600s, false },
        { "1-" + uuid, std::nullopt, false }, // a process that may not be signalled keeps its folder, init lives
        { "0-" + uuid, std::nullopt, false },
        { "99999999999-" + uuid, std::nullopt, false },
        { "12x-" + uuid, std::nullopt, false },
        { "-" + uuid, std::nullopt, false },
        { "123-", std::nullopt, false },
        { "123-not-a-uuid", std::nullopt, false },
        { "", std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParakeetTranscriber::abandoned(c.name, c.modified, env.clock()), c.abandoned);
    }
}

TEST_F(QuarvelinCopyTest, decodeReceipt)
{
    // Unknown keys are ignored, and a negative size decodes as it stands; no file can have that
    // size, so a later comparison would turn it down.
    auto receipt = ParakeetTranscriber::decodeReceipt(
        R"({"model":"parakeet-v3","revision":"abc","files":[{"path":"a/b","size":-3,"sha256":"00"}],"other":1})");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->revision, "abc");
    ASSERT_EQ(receipt->files.size(), 1u);
    EXPECT_EQ(receipt->files[0].path, "a/b");
    EXPECT_EQ(receipt->files[0].size, -3);
    // Covers an empty text, the wrong outer type, an empty or missing list, a missing or
    // fractional size and fields of the wrong type. 18446744073709551615 is 2^64 - 1 and does not
    // fit a signed 64-bit size; a plain conversion would wrap it to -1, so it has to be rejected.
    const char* unreadable[] = { "", "[]", R"({"files":[]})", R"({"files":{}})", R"({"files":[{"path":"a"}]})",
        R"({"files":[{"path":"a","size":1.5}]})", R"({"files":[{"path":"a","size":18446744073709551615}]})",
        R"({"files":[{"path":1,"size":1}]})", R"({"revision":[],"files":[{"path":"a","size":1}]})" };
    for (const char* bytes : unreadable) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(ParakeetTranscriber::decodeReceipt(bytes));
    }
}

} // namespace
} // namespace velmot
