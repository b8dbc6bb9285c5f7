// The update feed, as it would be read once its signature matched: whatever it holds parses
// without throwing, every item it gives has a version and a build, an archive comes with its
// signature, and the newest item is newer than the running build.
#include "FuzzSupport.hpp"

#include "velmot/platform/UpdateFeed.hpp"

using namespace velmot;
using velmot::platform::UpdateFramework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = fuzz::bytes(data, size);
    (void)platform::UpdateFeed::verify(text, text, text);
    auto items = platform::UpdateFeed::parse(text);
    if (!items)
        return 0;
    for (const auto& item : *items) {
        fuzz::check(!item.displayVersion.empty() && !item.build.empty(), "an item has a version and a build");
        fuzz::check(!item.fileURL || !item.signature.empty(), "an archive comes with its signature");
    }
    if (auto newest = platform::UpdateFeed::newest(*items, "1"))
        fuzz::check(UpdateFramework::compareVersions(newest->build, "1") > 0, "the offered build is newer");
    return 0;
}
