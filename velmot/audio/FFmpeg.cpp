/*
 * Opens FFmpeg's three libraries at run time and fills one table of function pointers, which
 * entries() hands to its callers. The macro defined first keeps the header from rerouting FFmpeg's
 * names, so `&::name` here still means the library's own declaration.
 */
#define VELMOT_FFMPEG_LOADING
#include "velmot/audio/FFmpeg.hpp"

#include <dlfcn.h>
#include <mutex>
#include <string>

namespace velmot::FFmpeg {

namespace {

#define VELMOT_FFMPEG_TEXT(x) #x
// The number passes through a second macro because # does not expand its argument: a major of 61
// gives "libavutil.so.61", not the macro's name.
#define VELMOT_FFMPEG_SONAME(library, major) "lib" #library ".so." VELMOT_FFMPEG_TEXT(major)

// The major versions the program was built against: another major is another interface.
constexpr const char* kAvutil = VELMOT_FFMPEG_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kAvcodec = VELMOT_FFMPEG_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformat = VELMOT_FFMPEG_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR);

struct Loaded {
    Entries entries;
    std::string missing; // empty when every entry point is there
};

std::string dlText()
{
    const char* text = ::dlerror();
    return text ? text : "unknown reason";
}

Loaded load()
{
    Loaded loaded;
    // The libraries stay loaded for the life of the process.
    void* avutil = ::dlopen(kAvutil, RTLD_NOW | RTLD_LOCAL);
    // Each library is tried only after the one before it loaded, so dlText() reports the first
    // failure.
    void* avcodec = avutil ? ::dlopen(kAvcodec, RTLD_NOW | RTLD_LOCAL) : nullptr;
    void* avformat = avcodec ? ::dlopen(kAvformat, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!avformat) {
        loaded.missing = "FFmpeg's libraries cannot be loaded (" + dlText() + ")";
        return loaded;
    }
#define VELMOT_FFMPEG_FIND(library, name)                                                                              \
    loaded.entries.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                                \
    if (!loaded.entries.name) {                                                                                        \
        loaded.missing = "FFmpeg's " #library " has no " #name;                                                        \
        return loaded;                                                                                                 \
    }
    VELMOT_FFMPEG_ENTRIES(VELMOT_FFMPEG_FIND)
#undef VELMOT_FFMPEG_FIND
    return loaded;
}

} // namespace

const Entries& entries()
{
    // Initialized once, even when threads race. load() returns its failure as text, since an
    // initializer that throws would run again at the next call.
    static const Loaded loaded = load();
    if (!loaded.missing.empty())
        throw Missing(loaded.missing);
    return loaded.entries;
}

} // namespace velmot::FFmpeg
