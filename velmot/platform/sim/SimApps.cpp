#include "velmot/platform/sim/SimApps.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace velmot::platform::sim {

namespace fs = std::filesystem;

SimApps::SimApps(const ProcessInfo& process, fs::path base)
    : process_(process)
    , base_(std::move(base))
{
    add(SimApp(process_.pid(), kOwnBundleId, "Velmot"));
}

const SimApp& SimApps::add(SimApp app)
{
    if (app.electron && !app.bundlePath) {
        std::string name = app.name.value_or(fmt::format("App{}", app.pid));
        fs::path bundle = base_ / "Applications" / (name + ".app");
        fs::create_directories(bundle / "Contents/Frameworks/Electron Framework.framework");
        app.bundlePath = bundle.string();
    }
    auto same = std::find_if(apps_.begin(), apps_.end(), [&](const SimApp& known) { return known.pid == app.pid; });
    if (same != apps_.end()) {
        *same = std::move(app);
        return *same;
    }
    return apps_.emplace_back(std::move(app));
}

void SimApps::frontmost(std::optional<Pid> pid) { frontmost_ = pid; }

void SimApps::terminate(Pid pid)
{
    for (auto& app : apps_)
        if (app.pid == pid)
            app.terminated = true;
    if (frontmost_ == pid)
        frontmost_.reset();
}

const SimApp* SimApps::find(Pid pid) const
{
    auto it = std::find_if(apps_.begin(), apps_.end(), [pid](const SimApp& app) { return app.pid == pid; });
    return it == apps_.end() ? nullptr : &*it;
}

} // namespace velmot::platform::sim
