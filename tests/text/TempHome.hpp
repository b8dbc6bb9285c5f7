#pragma once

#include "velmot/platform/Environment.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace velmot::testing {

// A fresh HOME for one test, removed with everything in it afterwards.
class TempHome {
public:
    TempHome()
        : path_(make())
        , home_("HOME", path_.string())
    {
    }
    ~TempHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` exactly, making the folders.
    static void write(const std::filesystem::path& file, std::string_view bytes)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    static std::string contents(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Sets the file's modification time to `seconds` after the epoch, so that tests decide which
    // versions share a date instead of waiting for the clock.
    static void setModified(const std::filesystem::path& file, long seconds)
    {
        timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }

private:
    static std::filesystem::path make()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmot-text-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        return pattern;
    }

    std::filesystem::path path_;
    platform::ScopedEnv home_;
};

} // namespace velmot::testing
