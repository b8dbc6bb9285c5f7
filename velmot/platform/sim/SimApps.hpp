#pragma once

#include "velmot/platform/ProcessInfo.hpp"
#include "velmot/platform/Types.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmot::platform::sim {

// One application of the simulated machine.
struct SimApp {
    explicit SimApp(Pid pid, std::optional<std::string> bundleId = std::nullopt,
        std::optional<std::string> name = std::nullopt)
        : pid(pid)
        , bundleId(std::move(bundleId))
        , name(std::move(name))
    {
    }

    Pid pid;
    std::optional<std::string> bundleId;
    std::optional<std::string> name;
    std::optional<std::string> bundlePath;
    // Made with the Electron framework: a bundle holding "Contents/Frameworks/Electron
    // Framework.framework" is created under the simulated home when no bundle path is given.
    bool electron = false;
    // Loses characters of synthetic typing (as Chromium-based apps do); pastes arrive whole.
    bool dropsTyping = false;
    bool terminated = false;
};

// The applications running on the simulated machine and which one is in front. This process is
// one of them, as "com.velmot.Velmot". Main sequence only.
class SimApps {
public:
    static constexpr const char* kOwnBundleId = "com.velmot.Velmot";

    // Bundles that must exist on disk are made under `base` (the simulated home).
    SimApps(const ProcessInfo& process, std::filesystem::path base);

    // Adds an application, or replaces the one with the same pid. Answers what was stored.
    const SimApp& add(SimApp app);
    // The application in front from now on; nothing: no application is.
    void frontmost(std::optional<Pid> pid);
    // The process ends: it is no longer listed as running, and leaves the front.
    void terminate(Pid pid);

    std::optional<Pid> frontmostPid() const { return frontmost_; }
    // Any known application, a terminated one included.
    const SimApp* find(Pid pid) const;
    const std::vector<SimApp>& all() const { return apps_; }

private:
    const ProcessInfo& process_;
    std::filesystem::path base_;
    std::vector<SimApp> apps_;
    std::optional<Pid> frontmost_;
};

} // namespace velmot::platform::sim
