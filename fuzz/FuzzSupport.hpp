#pragma once

// What the fuzz targets share: splitting one input into parts, a scratch folder for files, and a
// check that stops the run as a crash (libFuzzer keeps the input) with a line saying what broke.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sanitizer/common_interface_defs.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace velmot::fuzz {

inline std::string_view bytes(const uint8_t* data, size_t size)
{
    return { reinterpret_cast<const char*>(data), size };
}

// The input cut at NUL bytes into at most `count` parts (the last takes the rest); missing parts
// are empty.
inline std::vector<std::string_view> parts(std::string_view input, size_t count)
{
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        size_t cut = input.find('\0');
        if (cut == std::string_view::npos)
            break;
        out.push_back(input.substr(0, cut));
        input.remove_prefix(cut + 1);
    }
    out.push_back(input);
    out.resize(count);
    return out;
}

// A folder of this process's own, removed when it ends. The clean-up is registered once the
// folder's name is made: registered while it was being made, it would run after the name was
// destroyed and remove nothing.
inline const std::filesystem::path& scratch()
{
    static const std::filesystem::path folder = [] {
        std::string name = (std::filesystem::temp_directory_path() / "velmot-fuzz-XXXXXX").string();
        if (!::mkdtemp(name.data()))
            std::abort();
        return std::filesystem::path(name);
    }();
    static const bool removedAtExit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }) == 0;
    (void)removedAtExit;
    return folder;
}

// A wrong result is a finding like a crash: reported through the sanitizers' own channel (still
// open when libFuzzer closes the target's standard error), then the process aborts.
inline void check(bool holds, const char* what)
{
    if (holds)
        return;
    std::string line = std::string("velmot fuzz check failed: ") + what;
    __sanitizer_report_error_summary(line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
    std::abort();
}

} // namespace velmot::fuzz
