/*
 * Exercises PrivateFile's write, append and read on real files in a temporary home, checking
 * content, permission bits and what a failure leaves behind. Obstacles are either real ones, such
 * as links, FIFOs and folders, or errors planned in a FaultPlan that holds while its
 * FileFaults::Scope lives. Tests set up their starting files with plain system calls, so mode and
 * content are known, then act through PrivateFile and look at the result with lstat and folder
 * listings. A refusal is expected as a PosixError carrying the errno.
 */
#include "velmot/platform/Descriptor.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <climits>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link reports its own bits and not those of the file it leads to. If
// the call fails, the zeroed struct gives 0, which no check for 0600 accepts.
mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// The stream is a temporary that closes at the end of its statement, so the text is on file before
// the mode changes. The chmod sets the exact bits whatever the umask left at creation. The folder
// must exist already, since a failed open is silent here.
void writeWithMode(const fs::path& path, const std::string& text, mode_t mode)
{
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// Finds temporary files by prefix: for config.json it looks for names starting ".config.json.",
// which the target itself cannot match because it has no leading dot. A missing folder makes the
// iterator throw.
std::vector<std::string> leftovers(const fs::path& folder, const std::string& name)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("." + name + "."))
            found.push_back(entry.path().filename().string());
    return found;
}

class PrivateFileTest : public ::testing::Test {
protected:
    platform::sim::TemporaryHome home;
    // Depends on home being declared first, since members are initialised in that order. The
    // folder is only named here, not made: tests that need it create it, and the others show that
    // PrivateFile does.
    fs::path dir = home.path() / "state";
};

TEST_F(PrivateFileTest, writeMakesFoldersAndAnOwnerOnlyFile)
{
    // None of state, a and b exists yet, so the write has to make three levels of folders.
    fs::path target = dir / "a/b/config.json";
    PrivateFile::write(std::string_view("{}\n"), target);
    EXPECT_EQ(PrivateFile::read(target), "{}\n");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_TRUE(leftovers(target.parent_path(), "config.json").empty());

    // Empty content is still a write: the three bytes from before must go, and the mode must stay.
    PrivateFile::write(std::string_view(""), target);
    EXPECT_EQ(PrivateFile::read(target), "");
    EXPECT_EQ(modeOf(target), 0600u);
}

TEST_F(PrivateFileTest, writeReplacesWholeAndNarrowsTheMode)
{
    fs::create_directories(dir);
    fs::path target = dir / "last.txt";
    // The old text has 24 bytes and the new one 3, so overwriting in place without truncating
    // would leave a tail. The 0644 start shows that the old file's mode is not carried over.
    writeWithMode(target, "an older and longer text", 0644);
    PrivateFile::write(std::string_view("new"), target);
    EXPECT_EQ(PrivateFile::read(target), "new");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_TRUE(leftovers(dir, "last.txt").empty());
}

TEST_F(PrivateFileTest, appendKeepsOldContentAndNarrowsTheMode)
{
    fs::create_directories(dir);
    fs::path target = dir / "transcripts.log";
    // An append keeps the existing file, so its wide mode has to be narrowed on that file and
    // cannot come from creating a new one.
    writeWithMode(target, "one\n", 0644);
    PrivateFile::append(std::string_view("two\n"), target);
    EXPECT_EQ(PrivateFile::read(target), "one\ntwo\n");
    EXPECT_EQ(modeOf(target), 0600u);

    fs::path fresh = dir / "deeper/new.log";
    PrivateFile::append(std::string_view("x"), fresh);
    EXPECT_EQ(PrivateFile::read(fresh), "x");
    EXPECT_EQ(modeOf(fresh), 0600u);
}

TEST_F(PrivateFileTest, appendRefusesASymbolicLink)
{
    fs::create_directories(dir);
    fs::path real = dir / "real.log";
    writeWithMode(real, "kept", 0644);
    fs::create_symlink(real, dir / "link.log");
    EXPECT_THROW(PrivateFile::append(std::string_view("more"), dir / "link.log"), PosixError);
    // The throw alone would not prove that the bytes stayed out of the file behind the link.
    EXPECT_EQ(PrivateFile::read(real), "kept");
    EXPECT_TRUE(fs::is_symlink(dir / "link.log"));

    // A write replaces the link itself with a regular file; what it pointed at is untouched.
    PrivateFile::write(std::string_view("new"), dir / "link.log");
    EXPECT_FALSE(fs::is_symlink(dir / "link.log"));
    EXPECT_EQ(PrivateFile::read(dir / "link.log"), "new");
    // Because modeOf does not follow links, this is the mode of the entry that took the link's
    // place.
    EXPECT_EQ(modeOf(dir / "link.log"), 0600u);
    EXPECT_EQ(PrivateFile::read(real), "kept");
}

// A FIFO in a log's place would hold a blocking open until a reader came, for good when none does;
// one that has a reader would take the bytes and drop them. Each is refused at once.
TEST_F(PrivateFileTest, appendRefusesWhatIsNotARegularFileWithoutBlocking)
{
    fs::create_directories(dir);
    fs::path fifo = dir / "transcripts.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    struct Case {
        const char* name;
        fs::path path;
        bool reader;
        int code;
    };
    const Case cases[] = {
        { "a FIFO nobody reads", fifo, false, EINVAL },
        { "a FIFO with a reader", fifo, true, EINVAL },
        { "a folder", dir / "folder", false, EISDIR },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A nonblocking read-only open of a FIFO returns at once even with no writer. It comes
        // before the append because a reader lets a write-only open succeed, so in that case
        // refusal cannot rest on the open failing.
        platform::Descriptor reader(c.reader ? ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
        // Runs on its own thread so that this one can time it. The result is the errno, or 0 when
        // nothing was thrown, a value no case expects.
        auto appended = std::async(std::launch::async, [&]() -> int {
            try {
                PrivateFile::append(std::string_view("entry\n"), c.path);
                return 0;
            } catch (const PosixError& error) {
                return error.code();
            }
        });
        // Bounded only so that a hang fails the test instead of holding it; a reader set free lets
        // a blocked open go on.
        int freeing = -1;
        if (appended.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            freeing = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ADD_FAILURE() << "the append blocked";
        }
        // This waits for the append to end, so a blocked one must have been freed first. The
        // freeing descriptor is closed only afterwards, so that the append has a reader until it
        // is done.
        EXPECT_EQ(appended.get(), c.code);
        if (freeing >= 0)
            ::close(freeing);
        if (c.reader) {
            char byte = 0;
            // A result of 0 means end of file: no bytes are queued and no writer still holds the
            // FIFO open. A stray entry would give 1, and a writer left open would give -1.
            EXPECT_EQ(::read(reader.get(), &byte, 1), 0) << "nothing was written into the FIFO";
        }
    }
}

// A folder where nothing can be created: writes (which make a temporary file) and appends to a
// missing file fail; an append to a file that is already there goes through, as with the OS.
TEST_F(PrivateFileTest, aFolderWhereNothingCanBeCreated)
{
    fs::create_directories(dir);
    writeWithMode(dir / "transcripts.log", "one\n", 0600);
    platform::FaultPlan plan;
    plan.fail(dir, platform::FileOp::create, EACCES);
    // The fault holds to the end of the test, so the checks below run under it too. The plan is
    // declared first and so outlives the scope.
    platform::FileFaults::Scope scope(plan);

    EXPECT_THROW(PrivateFile::write(std::string_view("x"), dir / "transcripts.log"), PosixError);
    EXPECT_THROW(PrivateFile::append(std::string_view("x"), dir / "new.log"), PosixError);
    EXPECT_FALSE(fs::exists(dir / "new.log"));
    // Here the folder itself is missing, so the refusal meets the making of sub and not of a file
    // inside it.
    EXPECT_THROW(PrivateFile::write(std::string_view("x"), dir / "sub/new.json"), PosixError);
    EXPECT_FALSE(fs::exists(dir / "sub"));

    PrivateFile::append(std::string_view("two\n"), dir / "transcripts.log");
    EXPECT_EQ(PrivateFile::read(dir / "transcripts.log"), "one\ntwo\n");
}

TEST_F(PrivateFileTest, failedWriteLeavesTheOldFileAndNoTemporary)
{
    fs::create_directories(dir);
    fs::path target = dir / "config.json";
    writeWithMode(target, "old", 0600);
    struct Case {
        const char* name;
        fs::path where;
        platform::FileOp op;
        int error;
    };
    // These follow a write through its stages: making the temporary file, filling it, and moving
    // it over the target. The first two faults are set on the folder and the last on the target.
    // The error numbers differ, so a match shows that the planned fault is the one reported.
    const Case cases[] = {
        { "folder cannot be written", dir, platform::FileOp::create, EACCES },
        { "disk full while writing", dir, platform::FileOp::write, ENOSPC },
        { "rename refused", target, platform::FileOp::rename, EIO },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FaultPlan plan;
        plan.fail(c.where, c.op, c.error);
        // Made anew in each round, so one case's fault is gone before the next begins.
        platform::FileFaults::Scope scope(plan);
        try {
            PrivateFile::write(std::string_view("new"), target);
            ADD_FAILURE() << "no error";
        } catch (const PosixError& error) {
            EXPECT_EQ(error.code(), c.error);
        }
        // Reading works under the fault because only one kind of operation is made to fail.
        EXPECT_EQ(PrivateFile::read(target), "old");
        EXPECT_TRUE(leftovers(dir, "config.json").empty());
    }
}

// A file whose own name is as long as a name may be is written like any other: the temporary file
// beside it gives up part of its name rather than pass the limit, and cuts no character in two.
TEST_F(PrivateFileTest, writeTakesANameAsLongAsANameMayBe)
{
    fs::create_directories(dir);
    std::string accented;
    // Adds two bytes at a time while they fit. With a NAME_MAX of 255 it stops at 254 bytes, or
    // 127 characters, since another would make 256.
    while (accented.size() + 2 <= NAME_MAX)
        accented += "\xC3\xA9";
    struct Case {
        const char* name;
        std::string file;
    };
    // A leading dot alone takes a 255-byte name to 256, so the longest name cannot appear whole in
    // its temporary file's name.
    const Case cases[] = {
        { "217 bytes", std::string(217, 'a') },
        { "218 bytes", std::string(218, 'b') },
        { "as long as a name may be", std::string(NAME_MAX, 'c') },
        { "two-byte characters", accented },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.file.size(), size_t { NAME_MAX });
        const fs::path target = dir / c.file;
        PrivateFile::write(std::string_view("owner's"), target);
        // The second write replaces the first under the other access setting, so both settings
        // have to cope with the long name.
        PrivateFile::write(std::string_view("shared"), target, PrivateFile::Access::processDefault);
        EXPECT_EQ(PrivateFile::read(target), "shared");

        // The temporary file's name, as a failed write names it.
        platform::FaultPlan plan;
        // Failing at the write stage, and not at creation, means the temporary file already has
        // its name when the error is raised.
        plan.fail(dir, platform::FileOp::write, ENOSPC);
        platform::FileFaults::Scope scope(plan);
        try {
            PrivateFile::write(std::string_view("lost"), target);
            ADD_FAILURE() << "no error";
        } catch (const PosixError& error) {
            const std::string prefix = "write " + dir.string() + "/";
            // An assertion, because the substr below only gives the bare file name if this prefix
            // is really there.
            ASSERT_TRUE(error.operation().starts_with(prefix)) << error.operation();
            const std::string temporary = error.operation().substr(prefix.size());
            EXPECT_LE(temporary.size(), size_t { NAME_MAX });
            EXPECT_TRUE(temporary.starts_with(".")) << temporary;
            // Cutting the accented name after an odd number of its bytes would leave a lone \xC3,
            // which is not valid UTF-8.
            EXPECT_TRUE(unicode::isValidUtf8(temporary)) << temporary;
        }
        EXPECT_EQ(PrivateFile::read(target), "shared");
        // Counts entries instead of calling leftovers, whose prefix holds the full name and would
        // miss a shortened one. The single entry is the target.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary left";
        // Empties the folder so that the count of one holds for the next case.
        fs::remove(target);
    }
}

TEST_F(PrivateFileTest, readTakesOnlyARegularFileWithinItsLimit)
{
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zeros");
    fs::create_directory(dir / "folder");
    // One byte past the limit, the smallest size that must be refused.
    std::ofstream(dir / "large", std::ios::binary) << std::string(static_cast<size_t>(PrivateFile::Limit::state) + 1, 'x');
    struct Case {
        const char* name;
        fs::path path;
        int code;
    };
    const Case cases[] = {
        { "a FIFO, which would hold the open until a writer came", dir / "fifo", EINVAL },
        { "a link to an endless device", dir / "zeros", EINVAL },
        { "a folder", dir / "folder", EISDIR },
        { "a state file past its limit", dir / "large", EFBIG },
        { "nothing there", dir / "missing", ENOENT },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Passes no limit, so the large file is refused under the default one. The same file
            // is read below with a wider limit.
            PrivateFile::read(c.path);
            ADD_FAILURE() << "read";
        } catch (const PosixError& error) {
            EXPECT_EQ(error.code(), c.code) << error.what();
        }
    }
    EXPECT_EQ(PrivateFile::read(dir / "large", PrivateFile::Limit::document).size(),
        static_cast<size_t>(PrivateFile::Limit::state) + 1)
        << "a kind with room for it reads it";
    // Unlike append, read follows a link. The link to the device above is refused for what it
    // leads to, not for being a link.
    PrivateFile::write(std::string_view("{}"), dir / "real.json");
    fs::create_symlink(dir / "real.json", dir / "linked.json");
    EXPECT_EQ(PrivateFile::read(dir / "linked.json"), "{}") << "a link to a regular file reads through";
}

} // namespace
} // namespace velmot
