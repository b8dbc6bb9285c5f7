/*
 * Keeps a bundle's executable path, bundle path and info dictionary in memory behind one mutex,
 * and readers get copies taken under it. The constructor places the executable, which also derives
 * the first bundle path.
 */
#include "velmot/platform/sim/SimBundle.hpp"
#include "velmot/platform/PropertyValues.hpp"

namespace velmot::platform::sim {

namespace fs = std::filesystem;

SimBundle::SimBundle()
    : info_(builtInInfo())
{
    setExecutable(fs::path("/usr/local/libexec/velmot/velmot"));
}

fs::path SimBundle::bundlePath() const
{
    std::lock_guard lock(mutex_);
    return bundlePath_;
}

std::optional<fs::path> SimBundle::executablePath() const
{
    std::lock_guard lock(mutex_);
    return executable_;
}

PropertyValue SimBundle::info(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    return valueAt(info_, key);
}

PropertyDict SimBundle::infoDictionary() const
{
    std::lock_guard lock(mutex_);
    return info_;
}

void SimBundle::setExecutable(std::optional<fs::path> executable)
{
    std::lock_guard lock(mutex_);
    executable_ = std::move(executable);
    // With no executable the last derived bundle path stays, so bundlePath() still answers.
    if (executable_)
        bundlePath_ = bundlePathOf(*executable_);
}

void SimBundle::setInfo(std::string key, PropertyValue value)
{
    std::lock_guard lock(mutex_);
    // An absent value removes the key instead of being stored.
    if (value.isAbsent())
        info_.erase(key);
    else
        info_[std::move(key)] = std::move(value);
}

} // namespace velmot::platform::sim
