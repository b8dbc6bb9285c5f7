#pragma once

#include "velmot/platform/ToolRunner.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmot {

// The install road's helpers for the system tools it runs.
struct Install {
    struct Outcome {
        int32_t status = 0;
        std::string stderrText;
        bool operator==(const Outcome&) const = default;
    };

    // Runs one tool to its end: standard output discarded, standard error read to its end before
    // the wait. Status −1 with the launch error's text when the tool cannot start; standard error
    // that is not UTF-8 reads as empty. Never throws. Blocks the calling thread.
    static Outcome run(platform::ToolRunner& tools, const std::filesystem::path& path,
        const std::vector<std::string>& arguments);
};

} // namespace velmot
