// The update archive once its signature matched, as the download unpacks it: whatever it holds,
// a refused archive leaves staging empty, nothing beside staging changes, and every link an
// accepted one leaves (hard links included) resolves inside staging.
#include "FuzzSupport.hpp"
#include "UpdateStaging.hpp"

#include "velmot/platform/UpdateArchive.hpp"

#include <sys/stat.h>

using namespace velmot;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto root = fuzz::scratch() / "run";
    std::error_code ignored;
    (void)platform::UpdateArchive::empty(root);
    fs::create_directories(root / "staging");
    auto beside = root / "beside";
    fs::create_directories(beside);
    auto refused = platform::UpdateArchive::unpack(fuzz::bytes(data, size), root / "staging");
    if (refused)
        fuzz::check(fs::is_empty(root / "staging", ignored), "staging is empty after a refusal");
    else
        fuzz::check(fuzz::allInside(root / "staging"), "every unpacked link resolves inside staging");
    fuzz::check(fs::is_empty(beside, ignored), "nothing beside staging changes");
    size_t entries = 0;
    for (auto it = fs::directory_iterator(root, ignored); it != fs::directory_iterator(); ++it)
        ++entries;
    fuzz::check(entries == 2, "nothing is written next to staging");
    fuzz::check(!platform::UpdateArchive::empty(root / "staging"), "staging can always be emptied");
    return 0;
}
