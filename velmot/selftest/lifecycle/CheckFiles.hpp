#pragma once

#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/sim/SimFileSystem.hpp"

#include <optional>

namespace velmot {

// The simulated machine's file facts for one check. Unlike a bare file system it leaves the plan
// of injected failures that the caller installed in force, so a scenario that fails writes still
// fails them inside the check.
class CheckFiles {
public:
    CheckFiles()
    {
        if (outer_)
            kept_.emplace(*outer_);
    }
    CheckFiles(const CheckFiles&) = delete;
    CheckFiles& operator=(const CheckFiles&) = delete;

    platform::sim::SimFileSystem& operator*() { return files_; }
    platform::sim::SimFileSystem* operator->() { return &files_; }

private:
    platform::FaultPlan* outer_ = platform::FileFaults::current();
    platform::sim::SimFileSystem files_;
    std::optional<platform::FileFaults::Scope> kept_;
};

} // namespace velmot
