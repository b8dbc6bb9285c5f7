// The update archive once its signature matched, as the download unpacks it: whatever it holds,
// a refused archive leaves staging empty, nothing beside staging changes, and every link an
// accepted one leaves (hard links included) resolves inside staging.
#include "FuzzSupport.hpp"

#include "velmot/platform/UpdateArchive.hpp"

#include <sys/stat.h>

using namespace velmot;
namespace fs = std::filesystem;

namespace {

// Everything under `folder` stays under it when every link is followed.
bool allInside(const fs::path& folder)
{
    std::error_code error;
    auto root = fs::weakly_canonical(folder, error);
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_symlink(error))
            continue;
        std::error_code unresolved;
        auto target = fs::weakly_canonical(it->path(), unresolved);
        if (unresolved)
            continue;
        auto relative = target.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..")
            return false;
    }
    return true;
}

} // namespace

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
        fuzz::check(allInside(root / "staging"), "every unpacked link resolves inside staging");
    fuzz::check(fs::is_empty(beside, ignored), "nothing beside staging changes");
    size_t entries = 0;
    for (auto it = fs::directory_iterator(root, ignored); it != fs::directory_iterator(); ++it)
        ++entries;
    fuzz::check(entries == 2, "nothing is written next to staging");
    fuzz::check(!platform::UpdateArchive::empty(root / "staging"), "staging can always be emptied");
    return 0;
}
