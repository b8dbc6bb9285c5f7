#pragma once

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace velmot::testing {

// Writes `bytes` exactly, making the folders.
inline void writeFile(const std::filesystem::path& file, std::string_view bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets the file's modification time, so that a test decides which versions share a date instead
// of waiting for the clock.
inline void setModified(const std::filesystem::path& file, long seconds, long nanoseconds = 0)
{
    timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

} // namespace velmot::testing
