#include "velmot/platform/SparseCopy.hpp"

#include "ReadGate.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;

constexpr off_t kMB = 1'000'000;

struct stat statOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// A file `size` bytes long that holds `text` at each of `at` and nothing anywhere else.
void sparseWith(const fs::path& file, off_t size, const std::string& text, std::initializer_list<off_t> at, mode_t mode)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    for (off_t offset : at)
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), offset), static_cast<ssize_t>(text.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

std::string bytesAt(const fs::path& file, off_t at, size_t count)
{
    std::ifstream in(file, std::ios::binary);
    in.seekg(at);
    std::string text(count, 'x');
    in.read(text.data(), static_cast<std::streamsize>(count));
    return text.substr(0, static_cast<size_t>(in.gcount()));
}

// A folder of model files: holes stay holes, data and lengths and permission bits come across,
// a link stays a link, and an empty file stays empty.
TEST(SparseCopyTest, aFolderComesAcrossWithItsHolesKept)
{
    platform::sim::TemporaryHome home;
    const auto from = home.path() / "from";
    fs::create_directories(from / "weights");
    ::chmod((from / "weights").c_str(), 0750);
    struct File {
        const char* name;
        off_t size;
        std::initializer_list<off_t> at;
        mode_t mode;
    };
    const std::string text = "data";
    const File files[] = {
        { "weights/weight.bin", 200 * kMB, { 0, 64 * kMB }, 0640 }, // a hole at the end
        { "weights/tail.bin", 50 * kMB, { 50 * kMB - 4 }, 0600 }, // data at the end only
        { "config.json", 4, { 0 }, 0644 }, // no hole at all
    };
    for (const auto& file : files)
        sparseWith(from / file.name, file.size, text, file.at, file.mode);
    std::ofstream(from / "empty.txt").close();
    fs::create_symlink("weights/weight.bin", from / "link");

    const auto to = home.path() / "to";
    platform::copyKeepingHoles(from, to);

    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        auto info = statOf(to / file.name);
        EXPECT_EQ(info.st_size, file.size);
        EXPECT_EQ(info.st_mode & 07777, file.mode);
        EXPECT_LE(info.st_blocks * 512, statOf(from / file.name).st_blocks * 512 + 64 * 1024);
        for (off_t at : file.at)
            EXPECT_EQ(bytesAt(to / file.name, at, text.size()), text);
        if (file.size > 10 * kMB) { // a hole, which reads as zeros
            EXPECT_EQ(bytesAt(to / file.name, 10 * kMB, 3), std::string(3, '\0'));
        }
    }
    EXPECT_LT(statOf(to / "weights/weight.bin").st_blocks * 512, kMB);
    EXPECT_EQ(statOf(to / "weights").st_mode & 07777, 0750);
    EXPECT_EQ(fs::file_size(to / "empty.txt"), 0u);
    EXPECT_TRUE(fs::is_symlink(to / "link"));
    EXPECT_EQ(fs::read_symlink(to / "link"), "weights/weight.bin");
}

// A file already at the destination is not replaced, and the error names both paths.
TEST(SparseCopyTest, aFileAlreadyThereIsNotReplaced)
{
    platform::sim::TemporaryHome home;
    std::ofstream(home.path() / "new") << "new";
    std::ofstream(home.path() / "old") << "old";
    try {
        platform::copyKeepingHoles(home.path() / "new", home.path() / "old");
        FAIL() << "the copy replaced the file";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
        EXPECT_EQ(error.path1(), home.path() / "new");
        EXPECT_EQ(error.path2(), home.path() / "old");
    }
    EXPECT_EQ(bytesAt(home.path() / "old", 0, 10), "old");
    EXPECT_THROW(platform::copyKeepingHoles(home.path() / "gone", home.path() / "there"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(home.path() / "there"));
}

// Every regular file below `folder` (or the file itself) with its size and its bytes.
std::map<std::string, std::string> contents(const fs::path& folder)
{
    std::map<std::string, std::string> found;
    if (fs::is_regular_file(folder))
        found[""] = bytesAt(folder, 0, fs::file_size(folder));
    else
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                found[entry.path().lexically_relative(folder).string()] = bytesAt(entry.path(), 0, entry.file_size());
    return found;
}

// A file of `megabytes` that holds data throughout, different in each megabyte.
void dense(const fs::path& file, int megabytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (int mb = 0; mb < megabytes; ++mb)
        out << std::string(kMB, static_cast<char>('a' + mb % 26));
}

// A stop that comes while a model is copied ends the copy within a few megabytes, whether it comes
// before the copy, between two chunks of a large file or between two files of a folder; the copy
// says it was cancelled and nothing of it is left at the destination, while the source stays whole.
TEST(SparseCopyTest, aStopEndsTheCopyAndLeavesNothingOfIt)
{
    struct Road {
        std::string name;
        std::vector<std::pair<std::string, int>> files; // below "from", with their megabytes
        // Whether the stop comes before the open or read the gate is asked about: the file opened
        // or read, the count of opens and reads of every watched file so far, and the files seen.
        std::function<bool(const fs::path&, int, const std::set<fs::path>&)> stopsAt;
    };
    const std::vector<Road> roads = {
        { "beforeTheCopy", { { "weights/weight.bin", 2 } }, nullptr },
        // The open, the first two chunks, then the stop while the copy reads its third.
        { "betweenChunks", { { "weights/weight.bin", 40 } },
            [](const fs::path&, int n, const std::set<fs::path>&) { return n == 3; } },
        // Whichever file comes first is copied whole; the stop comes as the second is opened.
        { "betweenFiles", { { "weights/one.bin", 2 }, { "weights/two.bin", 2 }, { "config.json", 1 } },
            [](const fs::path&, int, const std::set<fs::path>& seen) { return seen.size() == 2; } },
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        platform::sim::TemporaryHome home;
        const auto from = home.path() / "from";
        const auto to = home.path() / ".to.moving";
        std::vector<fs::path> watched;
        for (const auto& [name, megabytes] : road.files) {
            dense(from / name, megabytes);
            watched.push_back(from / name);
        }
        const auto before = contents(from);

        std::stop_source stop;
        int readAfterStop = 0;
        std::optional<test::ReadGate> gate;
        if (road.stopsAt) {
            gate.emplace(watched, [&, seen = std::set<fs::path>()](const fs::path& file, int n) mutable {
                seen.insert(file);
                readAfterStop += stop.stop_requested() ? 1 : 0;
                if (road.stopsAt(file, n, seen))
                    stop.request_stop();
            });
            if (!gate->watching())
                GTEST_SKIP() << "this process may not watch the copy's reads";
        } else {
            stop.request_stop();
        }
        EXPECT_THROW(platform::copyKeepingHoles(from, to, stop.get_token()), CancellationError);
        gate.reset();
        EXPECT_TRUE(stop.stop_requested()) << "the copy ended before the stop";
        EXPECT_LE(readAfterStop, 1) << "the copy went on reading after the stop";
        EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
        EXPECT_EQ(contents(from), before);
    }
}

} // namespace
} // namespace velmot
