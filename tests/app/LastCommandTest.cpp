/*
 * Checks the command that prints, copies or clears the stored transcript, by comparing its exit
 * status, output and error text. The fixture points an environment variable at a transcript file
 * in a simulated home, and each test puts that file in some state before running the command. Most
 * runs go through an in-process call, one builds the command by hand around its own clipboard, and
 * the last tests start the real binary through a shell. Clipboard results are read back through
 * the simulated machine's state folder, which separate clipboard objects and processes share.
 */
#include "BuildPaths.hpp"
#include "velmot/app/LastCommand.hpp"

#include "app/CommandOutcome.hpp"
#include "FileHelpers.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SharedLock.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"

#include <CLI/CLI.hpp>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::kPlainTextType;
using platform::PasteboardItem;
using platform::ScopedEnv;
using platform::sim::SimEnvironment;
using platform::sim::SimPasteboard;
using test::CommandOutcome;
using test::invoke;
using testing::contents;
using testing::setModified;
using testing::writeFile;

class LastCommandTest : public ::testing::Test {
protected:
    void store(std::string_view text) { writeFile(transcript, text); }
    // The general clipboard as any other process on the simulated machine sees it.
    SimPasteboard sharedBoard() { return SimPasteboard(platform::sim::simStateFolder()); }

    // The order of these members matters: the path is built from the simulated home, and the
    // variable from the path. Nothing creates the transcript here, so a test that stores nothing
    // starts without one.
    SimEnvironment env;
    fs::path transcript = env.home() / "scratch/last.txt";
    ScopedEnv variable { "VELMOT_LAST_TRANSCRIPT", transcript.string() };
};

TEST_F(LastCommandTest, printsTheStoredTranscript)
{
    store("hello world");
    auto outcome = invoke({ "last" });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "hello world\n");
    EXPECT_EQ(outcome.err, "");

    store("   "); // never trimmed
    EXPECT_EQ(invoke({ "last" }).out, "   \n");
}

TEST_F(LastCommandTest, copiesItToTheClipboardAsPlainText)
{
    store("hello world");
    auto board = sharedBoard();
    // The earlier copy is there to be replaced: the comparison below wants exactly one item with
    // one type, so anything left of it would fail.
    board.personCopies("the person's earlier copy");
    auto outcome = invoke({ "last", "--copy" });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    // The newline that printing adds is neither copied nor counted, which leaves the 11 characters
    // of "hello world".
    EXPECT_EQ(outcome.err, "copied 11 chars\n");
    EXPECT_EQ(board.items(), (std::vector<PasteboardItem> { { { std::string(kPlainTextType), "hello world" } } }));

    // The count is of characters as a person sees them: four people and three joiners give 1, not
    // 7 scalars or 25 UTF-8 bytes.
    store("👨‍👩‍👧‍👦"); // one character of seven scalars
    EXPECT_EQ(invoke({ "last", "--copy" }).err, "copied 1 chars\n");
}

// A clipboard whose lock another process keeps fails the copy with one line after a bounded wait,
// instead of hanging or saying it copied.
TEST_F(LastCommandTest, aClipboardAnotherProcessKeepsLockedFailsTheCopyWithOneLine)
{
    store("hello world");
    auto folder = platform::sim::simStateFolder();
    fs::create_directories(folder);
    // flock conflicts between open file descriptions, so this one stands for another process.
    platform::sim::SharedLock other(folder / "pasteboard.lock");
    ASSERT_TRUE(other.held());
    // This board gets a 20 ms limit to keep the test short. The command is built by hand so that
    // it uses this very board, which it reaches by reference and which must therefore outlive it.
    SimPasteboard board(folder, std::chrono::milliseconds(20));
    LastCommand command([&]() -> platform::Pasteboard& { return board; });
    CLI::App app;
    command.configure(app);
    // CLI11 expects a vector of arguments in reverse order. With a single flag that makes no
    // difference, but a second one would have to go in front.
    app.parse(std::vector<std::string> { "--copy" });
    std::ostringstream out, err;
    CommandContext context { out, err };
    // The command reports failure by throwing its exit status, so a normal return means it claimed
    // success. The streams outlive the throw and are checked afterwards.
    try {
        command.run(context);
        ADD_FAILURE() << "the copy said it succeeded: " << err.str();
    } catch (const ExitCode& exit) {
        EXPECT_EQ(exit.status(), 1);
    }
    EXPECT_EQ(err.str(), "could not copy to the clipboard\n");
    EXPECT_EQ(out.str(), "");
}

TEST_F(LastCommandTest, nothingStoredIsStatusOne)
{
    struct Case {
        const char* name;
        // No value means that no file is written at all, which is a different case from an empty
        // file.
        std::optional<std::string> bytes;
    };
    // The last two are broken in different ways: 0xE9 opens a three-byte sequence that the text
    // never finishes, while ED A0 80 is complete but decodes to U+D800, a surrogate that UTF-8
    // does not allow.
    const Case cases[] = {
        { "no file", std::nullopt },
        { "an empty file", "" },
        { "not UTF-8", "caf\xe9" },
        { "an encoded surrogate", "\xed\xa0\x80" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(transcript);
        if (c.bytes)
            store(*c.bytes);
        // Printing and copying must give the same answer, so a copy never reports success for a
        // transcript that printing would refuse.
        for (const auto& args : { std::vector<std::string> { "last" }, std::vector<std::string> { "last", "--copy" } }) {
            auto outcome = invoke(args);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err, "no transcript stored yet\n");
        }
    }
    EXPECT_FALSE(fs::exists(platform::sim::simStateFolder())); // nothing was copied anywhere
}

// What stands in the transcript's place and cannot be read as one is no transcript either.
TEST_F(LastCommandTest, aFifoAFolderOrAnOversizedFileIsNoTranscript)
{
    // Each function puts one kind of obstacle at the transcript's path and expects that path to be
    // free. The FIFO has no writer, so a plain blocking open for reading would hang the test
    // instead of failing it.
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "a FIFO", [&] { ASSERT_EQ(::mkfifo(transcript.c_str(), 0600), 0); } },
        { "a folder", [&] { fs::create_directories(transcript); } },
        { "a file larger than a transcript may be",
            [&] {
                writeFile(transcript, "words");
                // Growing the file puts it one byte over the limit without the test having to
                // write that much text.
                fs::resize_file(transcript, std::uintmax_t(PrivateFile::Limit::transcript) + 1);
            } },
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        // The previous case may have left a FIFO, a folder or a file here. The parent folder is
        // then made again, since mkfifo does not create missing folders.
        fs::remove_all(transcript);
        fs::create_directories(transcript.parent_path());
        make();
        for (const auto& args : { std::vector<std::string> { "last" }, std::vector<std::string> { "last", "--copy" } }) {
            auto outcome = invoke(args);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err, "no transcript stored yet\n");
        }
    }
}

TEST_F(LastCommandTest, anExpiredTranscriptIsDeletedFirst)
{
    store("yesterday's words");
    // Age is judged by the file's modification time, here set 25 hours, or 90,000 seconds, into
    // the past.
    setModified(transcript, std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 25 * 3600);
    auto outcome = invoke({ "last" });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "no transcript stored yet\n");
    EXPECT_FALSE(fs::exists(transcript));
}

TEST_F(LastCommandTest, clearDeletesAndWinsOverCopy)
{
    // Nothing has been stored yet, so this also shows that clearing a missing transcript succeeds.
    auto outcome = invoke({ "last", "--clear" });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "cleared\n");

    store("hello world");
    outcome = invoke({ "last", "--copy", "--clear" });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "cleared\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(fs::exists(transcript));
    EXPECT_FALSE(fs::exists(platform::sim::simStateFolder())); // the clipboard untouched

    store("hello world");
    // The removal of this one path is made to fail with EACCES until the test ends. The command
    // must then name the operation and the path, exit with 1 and not print "cleared".
    platform::FaultPlan plan;
    plan.fail(transcript, platform::FileOp::remove, EACCES);
    platform::FileFaults::Scope scope(plan);
    outcome = invoke({ "last", "--clear" });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: remove " + transcript.string() + ": Permission denied\n");
    EXPECT_TRUE(fs::exists(transcript));
}

TEST_F(LastCommandTest, helpNamesBothFlags)
{
    auto outcome = invoke({ "last", "--help" });
    // The match includes the padding and the line end, so a change to the help's column width or
    // wording fails here.
    EXPECT_NE(outcome.out.find("  --copy                  Copy it to the clipboard instead of printing.\n"), std::string::npos);
    EXPECT_NE(outcome.out.find("  --clear                 Delete the stored transcript.\n"), std::string::npos);
}

// ---- As processes ----

CommandOutcome runProcess(const fs::path& scratch, const std::string& environment, const std::string& args)
{
    // The output goes to files because std::system returns only a status. It waits for the
    // command, so both files are complete when they are read.
    fs::path out = scratch / "out.txt", err = scratch / "err.txt";
    std::string command = environment + " " VELMOT_BINARY " " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    int status = std::system(command.c_str());
    // A command that did not exit normally gives -1, which matches no status a test expects.
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(out), contents(err) };
}

TEST_F(LastCommandTest, asAProcessItPrintsTheNamedFile)
{
    // The assignment in front of the command overrides the fixture's variable for that process
    // alone. Nothing is stored at the fixture's own path, so the text can only come from this
    // other file.
    fs::path other = env.home() / "elsewhere.txt";
    writeFile(other, "from another file");
    auto outcome = runProcess(env.home(), "VELMOT_LAST_TRANSCRIPT='" + other.string() + "'", "last");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "from another file\n");
}

TEST_F(LastCommandTest, asAProcessItsCopyIsOnTheBoardOtherProcessesRead)
{
    store("shared words");
    auto board = sharedBoard();
    board.personCopies("before");
    // Taken after the person's copy, so that a higher count later can only come from the other
    // process.
    int64_t before = board.changeCount();

    // With no assignment given, the process inherits the fixture's variable and finds the
    // transcript stored above.
    auto outcome = runProcess(env.home(), "", "last --copy");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "copied 12 chars\n");
    // This board object was made before the process ran, so it must read the shared state afresh
    // rather than return what it saw earlier.
    EXPECT_EQ(board.peek(kPlainTextType), "shared words");
    EXPECT_GT(board.changeCount(), before);

    // And the next process sees what this one wrote meanwhile.
    board.personCopies("changed here");
    EXPECT_EQ(SimPasteboard(platform::sim::simStateFolder()).peek(kPlainTextType), "changed here");
}

} // namespace
} // namespace velmot
