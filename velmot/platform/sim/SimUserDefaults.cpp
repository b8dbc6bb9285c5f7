/*
 * Keeps defaults in two maps, values_ for what is stored and held_ for changes whose write failed.
 * Reads look in held_ first, and the next write that succeeds moves all held changes into values_.
 */
#include "velmot/platform/sim/SimUserDefaults.hpp"

#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/PropertyValues.hpp"
#include "velmot/platform/StateWrites.hpp"

namespace velmot::platform::sim {

PropertyValue SimUserDefaults::get(std::string_view key)
{
    std::lock_guard lock(mutex_);
    // A held removal is found here as an absent value, so it hides the value still stored.
    if (auto held = held_.find(std::string(key)); held != held_.end())
        return held->second;
    return valueAt(values_, key);
}

void SimUserDefaults::set(std::string_view key, PropertyValue value)
{
    if (platform::StateWrites::stopped.load())
        return;
    bool fails = faults_.check(Op::write).has_value();
    std::lock_guard lock(mutex_);
    held_[std::string(key)] = std::move(value);
    if (fails)
        return;
    ++writes_;
    // Earlier failures are stored along with this change: after a failed a=1, a successful b=2
    // stores both and counts as one write.
    for (auto& [name, change] : held_) {
        if (change.isAbsent())
            values_.erase(name);
        else
            values_[name] = std::move(change);
    }
    held_.clear();
}

void SimUserDefaults::remove(std::string_view key) { set(key, PropertyValue()); }

void SimUserDefaults::removePersistentDomain(std::string_view domain)
{
    std::lock_guard lock(mutex_);
    removedDomains_.emplace_back(domain);
    if (domain == kBundleIdentifier) {
        values_.clear();
        held_.clear();
    }
}

std::vector<std::string> SimUserDefaults::removedDomains() const
{
    std::lock_guard lock(mutex_);
    return removedDomains_;
}

PropertyDict SimUserDefaults::values() const
{
    std::lock_guard lock(mutex_);
    return values_;
}

int SimUserDefaults::writes() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

} // namespace velmot::platform::sim
