#pragma once

#include "velmot/platform/Types.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmot::platform {

enum class Stdio { null, pipe };

// status −1 with `err` set: the tool could not be started, and why.
struct ToolResult {
    int32_t status = 0;
    std::string out;
    std::string err;
};

// A started tool. Reaped by its own pid: when dropped while still running, it is waited for off
// the caller's thread, so no zombie is left.
class Child {
public:
    virtual ~Child() = default;
    virtual Pid pid() const = 0;
    virtual bool running() = 0;
    // Blocks until it ends; its exit status (128 + the signal for a killed child).
    virtual int32_t wait() = 0;
    virtual void terminate() = 0;
    // Standard output to its end (empty without a pipe).
    virtual std::string readOut() = 0;
};

// Runs other programs. Blocking on the caller's thread.
class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    // Reads both pipes to their end, then waits for the tool.
    virtual ToolResult run(const std::filesystem::path& exe, const std::vector<std::string>& args, Stdio out,
        Stdio err) = 0;
    virtual Result<std::unique_ptr<Child>, std::string> spawn(const std::filesystem::path& exe,
        const std::vector<std::string>& args, Stdio out, Stdio err) = 0;
    virtual bool isExecutable(const std::filesystem::path& path) = 0;
};

} // namespace velmot::platform
