#pragma once

#include "velmot/platform/Environment.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace velmot::testing {

// A fresh private folder as HOME, with VELMOT_CONFIG unset, for the span of a test. Both
// variables get back exactly what they held, and the folder is removed.
class TemporaryHome {
public:
    TemporaryHome()
        : path_(makeFolder())
        , home_("HOME", path_.string())
        , config_("VELMOT_CONFIG", std::nullopt)
    {
    }
    ~TemporaryHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    static std::filesystem::path makeFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmot-home-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary home");
        // Resolved, so that paths the program prints compare equal to the ones a test builds.
        return std::filesystem::canonical(pattern);
    }

    std::filesystem::path path_;
    platform::ScopedEnv home_;
    platform::ScopedEnv config_;
};

} // namespace velmot::testing
