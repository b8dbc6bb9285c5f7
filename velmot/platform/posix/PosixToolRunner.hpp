/*
 * Declares the runner for programs on this machine: run returns once the tool has ended, with its
 * output and status, while spawn returns a child the caller follows itself.
 */
#pragma once

#include "velmot/platform/ToolRunner.hpp"

namespace velmot::platform {

// Real programs through posix_spawn, with the process's environment.
class PosixToolRunner final : public ToolRunner {
public:
    ToolResult run(const std::filesystem::path& exe, const std::vector<std::string>& args, Stdio out,
        Stdio err) override;
    Result<std::unique_ptr<Child>, std::string> spawn(const std::filesystem::path& exe,
        const std::vector<std::string>& args, Stdio out, Stdio err) override;
    bool isExecutable(const std::filesystem::path& path) override;
};

} // namespace velmot::platform
