#pragma once

// What the update archive's targets check around the staging folder: every link in it resolves
// inside it, and the folder above it holds what it held before.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace velmot::fuzz {

// Everything under `folder` stays under it when every link is followed.
inline bool allInside(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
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

// The names directly inside `folder`, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        names.push_back(it->path().filename().string());
    std::ranges::sort(names);
    return names;
}

// A file's bytes, empty when it cannot be read.
inline std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

} // namespace velmot::fuzz
