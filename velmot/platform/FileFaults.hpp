#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmot::platform {

// Injected file-system failures. CI runs as root, where file modes stop nothing, so "this file
// cannot be read or written" is played by telling the file helpers to fail as the OS would.
enum class FileOp { read, write, create, rename, remove, chmod, list, lock };

class FaultPlan {
public:
    // Fails `op` on every path equal to or below `prefix` with `error`; `count` < 0 means always.
    void fail(std::filesystem::path prefix, FileOp op, int error, int count = -1);
    void clear();
    // The errno to fail with, or nothing. Consumes one use of a counted fault.
    std::optional<int> check(const std::filesystem::path& path, FileOp op);

private:
    struct Rule {
        std::filesystem::path prefix;
        FileOp op;
        int error;
        int count;
    };
    std::mutex mutex_;
    std::vector<Rule> rules_;
};

// The plan the process's file helpers consult. Tests and the self-check install one for the span
// of a scenario; with none installed nothing fails.
class FileFaults {
public:
    static FaultPlan* current();
    static std::optional<int> check(const std::filesystem::path& path, FileOp op);

    class Scope {
    public:
        explicit Scope(FaultPlan& plan);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        FaultPlan* previous_;
    };
};

} // namespace velmot::platform
