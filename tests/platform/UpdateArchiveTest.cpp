/*
 * Unpacks tar archives made in memory into a staging folder under a temporary home and checks what
 * is on disk afterwards. The path under test is unpack, which fills the folder and gives back a
 * reason when it refuses, and empty, which clears the folder later. A stop token and a progress
 * callback steer the unpack from outside, and a byte limit bounds it. The tests judge by the
 * folder itself as well as by the answer, so each one needs the folder to hold nothing when its
 * unpack begins.
 */
#include "velmot/platform/UpdateArchive.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include "UpdateFixtures.hpp"

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
namespace UpdateArchive = platform::UpdateArchive;
using test::Entry;
using test::tarOf;

// The constructor makes the staging folder because is_empty throws on a path that does not exist.
// home_ is already built when the constructor's body asks for its path.
class UpdateArchiveTest : public ::testing::Test {
protected:
    UpdateArchiveTest() { fs::create_directories(staging()); }
    fs::path staging() const { return home_.path() / "staging"; }
    bool stagingEmpty() const { return fs::is_empty(staging()); }

    platform::sim::TemporaryHome home_;
};

// Many small files, or one long one; `stopHere` answers whether to stop, looking at what the
// unpack has written so far. What it wrote stays for a later emptying: a quit does not wait for
// its removal.
TEST_F(UpdateArchiveTest, aStopEndsTheUnpackAtTheNextLookAndLeavesWhatItWroteToBeEmptiedLater)
{
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool gzipped;
        std::function<bool(const fs::path&)> stopHere;
    };
    std::vector<Entry> many { { Entry::folder, "velmot.app/", "" } };
    for (int i = 0; i < 300; ++i)
        many.push_back({ Entry::file, "velmot.app/f" + std::to_string(i), "x" });
    // The entry after the 64 MB one is a marker: if it exists, the unpack got past the long entry.
    const std::vector<Entry> long_ { { Entry::folder, "velmot.app/", "" },
        { Entry::file, "velmot.app/zeros", std::string(size_t { 64 } << 20, '\0') },
        { Entry::file, "velmot.app/after", "x" } };
    // On an error file_size gives the largest number there is, which would pass for 8 MB before
    // the file exists; 0 keeps the stop waiting.
    auto sizeOf = [](const fs::path& file) {
        std::error_code error;
        auto size = fs::file_size(file, error);
        return error ? 0 : size;
    };
    const Case cases[] = {
        { "between entries", many, false, [](const fs::path& root) { return fs::exists(root / "velmot.app/f10"); } },
        { "within a long entry", long_, false,
            [&](const fs::path& root) { return sizeOf(root / "velmot.app/zeros") >= (size_t { 8 } << 20); } },
        { "within a long gzipped entry", long_, true,
            [&](const fs::path& root) { return sizeOf(root / "velmot.app/zeros") >= (size_t { 8 } << 20); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto archive = tarOf(c.entries, c.gzipped);
        std::stop_source stop;
        int looksAfterTheStop = 0;
        bool wholeWhenStopped = true;
        // The callback both triggers the stop and counts calls made after it. Whether the last
        // entry already exists is read before the stop is asked for, so it shows the stop fell
        // midway.
        UpdateArchive::Unpacking how { .stop = stop.get_token(), .progress = [&](uint64_t, uint64_t) {
                                          if (stop.stop_requested()) {
                                              ++looksAfterTheStop;
                                          } else if (c.stopHere(staging())) {
                                              wholeWhenStopped = fs::exists(staging() / "velmot.app/after")
                                                  || fs::exists(staging() / "velmot.app/f299");
                                              stop.request_stop();
                                          }
                                      } };
        auto refused = UpdateArchive::unpack(archive, staging(), how);
        ASSERT_TRUE(stop.stop_requested()) << "the unpack never reached the point to stop at";
        EXPECT_FALSE(wholeWhenStopped);
        EXPECT_EQ(refused, std::string(UpdateArchive::kCalledOff));
        EXPECT_EQ(looksAfterTheStop, 0) << "the unpack went on after its stop";
        EXPECT_FALSE(stagingEmpty());
        // The token is already stopped here, so this emptying gives up and the files stay; the
        // next call has no token and finishes, which also leaves the folder empty for the next
        // case.
        EXPECT_EQ(UpdateArchive::empty(staging(), stop.get_token()), std::string(UpdateArchive::kCalledOff))
            << "the emptying too ends at its stop";
        EXPECT_FALSE(stagingEmpty());
        EXPECT_EQ(UpdateArchive::empty(staging()), std::nullopt);
        EXPECT_TRUE(stagingEmpty());
    }
}

// Folders the archive made read-only, a link to a folder outside (removed as a link, never
// followed) and a deep tree all go.
TEST_F(UpdateArchiveTest, emptyingRemovesWhateverTheArchiveLeft)
{
    auto outside = home_.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "kept") << "kept";
    // A folder without write permission does not let its entries be removed by an ordinary user,
    // so the emptying has to deal with the modes 0500 and 0555 first.
    std::vector<Entry> entries { { Entry::folder, "velmot.app/", "", 0500 },
        { Entry::file, "velmot.app/a/b/c/d/e", "x", 0400 }, { Entry::folder, "velmot.app/a/b/", "", 0555 } };
    ASSERT_FALSE(UpdateArchive::unpack(tarOf(entries), staging()));
    fs::create_directory_symlink(outside, staging() / "out");
    EXPECT_EQ(UpdateArchive::empty(staging()), std::nullopt);
    EXPECT_TRUE(stagingEmpty());
    EXPECT_TRUE(fs::exists(outside / "kept"));
}

TEST_F(UpdateArchiveTest, anArchiveThatUnpacksPastTheLimitIsRefusedWithNothingLeft)
{
    constexpr uint64_t kMost = uint64_t { 1 } << 20;
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool gzipped;
        bool refused;
    };
    auto files = [](int count, size_t each) {
        std::vector<Entry> entries { { Entry::folder, "velmot.app/", "" } };
        for (int i = 0; i < count; ++i)
            entries.push_back({ Entry::file, "velmot.app/f" + std::to_string(i), std::string(each, 'v') });
        return entries;
    };
    // The limit is 1048576 bytes of file content. Five files of 300 KB make 1536000 and are
    // refused; four of 256 KB make exactly 1048576 and pass, so the limit itself is allowed. The
    // gzipped case is small as an archive and counts by its unpacked 3 MB.
    const Case cases[] = {
        { "one file past it", files(1, kMost + 1), false, true },
        { "one file past it, gzipped", files(1, 3 * kMost), true, true },
        { "files that add up past it", files(5, 300 << 10), false, true },
        { "files just within it", files(4, 256 << 10), false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that an empty folder at the end speaks of this unpack alone.
        fs::remove_all(staging());
        fs::create_directories(staging());
        auto refused = UpdateArchive::unpack(tarOf(c.entries, c.gzipped), staging(), { .most = kMost });
        if (!c.refused) {
            EXPECT_FALSE(refused) << *refused;
            EXPECT_TRUE(fs::exists(staging() / "velmot.app/f3"));
            continue;
        }
        ASSERT_TRUE(refused);
        EXPECT_EQ(*refused, "the update archive unpacks to more than 1 MB");
        EXPECT_TRUE(stagingEmpty());
    }
}

// An update runs as the person who installs it: a set-user-ID or set-group-ID bit in the archive
// would let its file run as whoever unpacked it (root, for an installer run so).
TEST_F(UpdateArchiveTest, setIdBitsAreDroppedWhenUnpackedAndThePermissionsKept)
{
    auto archive = tarOf({ { Entry::folder, "velmot.app/", "", 02755 },
        { Entry::file, "velmot.app/user", "x", 04755 },
        { Entry::file, "velmot.app/group", "x", 02711 },
        { Entry::file, "velmot.app/both", "x", 06750 } });
    ASSERT_FALSE(UpdateArchive::unpack(archive, staging()));
    auto modeOf = [&](const char* name) {
        struct stat info {};
        EXPECT_EQ(::lstat((staging() / name).c_str(), &info), 0) << name;
        // The mask keeps the set-ID bits, so one left behind would show as 04755 instead of 0755;
        // a mask of 0777 would hide it.
        return info.st_mode & 07777;
    };
    EXPECT_EQ(modeOf("velmot.app"), 0755u);
    EXPECT_EQ(modeOf("velmot.app/user"), 0755u);
    EXPECT_EQ(modeOf("velmot.app/group"), 0711u);
    EXPECT_EQ(modeOf("velmot.app/both"), 0750u);
}

} // namespace
} // namespace velmot
