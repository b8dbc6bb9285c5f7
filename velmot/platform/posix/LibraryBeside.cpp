/*
 * Finds the running executable's folder through /proc, opens the named library there and looks up
 * one symbol in it.
 */
#include "velmot/platform/posix/LibraryBeside.hpp"

#include "velmot/platform/Log.hpp"

#include <dlfcn.h>
#include <filesystem>

namespace velmot::platform {

void* entryBesideExecutable(const std::string& file, const char* entry)
{
    std::error_code error;
    auto library = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / file;
    // RTLD_NOW makes an unresolved function fail here, where it is logged, not at a later call.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* found = handle ? ::dlsym(handle, entry) : nullptr;
    if (!found) {
        // Reading the message clears it, so it is fetched once and kept.
        const char* why = ::dlerror();
        logStamped("cannot load " + (why ? std::string(why) : library.string()));
    }
    return found;
}

} // namespace velmot::platform
