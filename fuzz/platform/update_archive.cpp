// The update archive once its signature matched, as the download unpacks it: whatever it holds,
// a refused archive leaves staging empty, nothing beside staging changes, every link an accepted
// one leaves (hard links included) resolves inside staging, its files add up to no more than
// the limit it was given, and nothing in it is set-user-ID or set-group-ID.
#include "FuzzSupport.hpp"
#include "UpdateStaging.hpp"

#include "velmot/platform/UpdateArchive.hpp"

#include <set>
#include <sys/stat.h>

using namespace velmot;
namespace fs = std::filesystem;

namespace {

// Small, so that an input cannot fill the disk, and within reach of the fuzzer's inputs.
constexpr uint64_t kMost = uint64_t { 1 } << 20;

// The bytes the files under `folder` hold, each file once however many names it has.
uint64_t lengths(const fs::path& folder)
{
    uint64_t total = 0;
    std::set<std::pair<dev_t, ino_t>> seen;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && seen.insert({ info.st_dev, info.st_ino }).second)
            total += static_cast<uint64_t>(info.st_size);
    }
    return total;
}

// Whether anything under `folder` carries a set-user-ID or set-group-ID bit.
bool anySetId(const fs::path& folder)
{
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && (info.st_mode & (S_ISUID | S_ISGID)))
            return true;
    }
    return false;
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
    auto refused = platform::UpdateArchive::unpack(fuzz::bytes(data, size), root / "staging", { .most = kMost });
    if (refused) {
        fuzz::check(fs::is_empty(root / "staging", ignored), "staging is empty after a refusal");
    } else {
        fuzz::check(fuzz::allInside(root / "staging"), "every unpacked link resolves inside staging");
        fuzz::check(lengths(root / "staging") <= kMost, "an accepted archive unpacks to no more than its limit");
        fuzz::check(!anySetId(root / "staging"), "nothing unpacked is set-user-ID or set-group-ID");
    }
    fuzz::check(fs::is_empty(beside, ignored), "nothing beside staging changes");
    size_t entries = 0;
    for (auto it = fs::directory_iterator(root, ignored); it != fs::directory_iterator(); ++it)
        ++entries;
    fuzz::check(entries == 2, "nothing is written next to staging");
    fuzz::check(!platform::UpdateArchive::empty(root / "staging"), "staging can always be emptied");
    return 0;
}
