#include "velmot/platform/sim/SimFileSystem.hpp"

#include <gtest/gtest.h>

namespace velmot::platform::sim {
namespace {

// A Mac's volume ignores case; this machine's does not, and a marked folder plays the Mac's.
TEST(SimFileSystemTest, caseIsIgnoredOnlyUnderAMarkedFolder)
{
    SimFileSystem files;
    const auto root = std::filesystem::temp_directory_path();
    EXPECT_EQ(files.isCaseInsensitive(root), std::optional<bool>(false));

    files.markCaseInsensitive(root / "mac/");
    struct Case {
        const char* path;
        bool ignored;
    };
    const Case cases[] = {
        { "mac", true },
        { "mac/Library/Caches", true },
        { "machine", false },
        { "other/mac", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(files.isCaseInsensitive(root / c.path), std::optional<bool>(c.ignored));
    }
}

} // namespace
} // namespace velmot::platform::sim
