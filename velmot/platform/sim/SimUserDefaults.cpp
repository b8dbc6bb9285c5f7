#include "velmot/platform/sim/SimUserDefaults.hpp"

#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/PropertyValues.hpp"
#include "velmot/platform/StateWrites.hpp"

namespace velmot::platform::sim {

PropertyValue SimUserDefaults::get(std::string_view key)
{
    std::lock_guard lock(mutex_);
    return valueAt(values_, key);
}

void SimUserDefaults::set(std::string_view key, PropertyValue value)
{
    if (platform::StateWrites::stopped.load() || faults_.check(Op::write))
        return;
    std::lock_guard lock(mutex_);
    ++writes_;
    if (value.isAbsent())
        values_.erase(std::string(key));
    else
        values_[std::string(key)] = std::move(value);
}

void SimUserDefaults::remove(std::string_view key) { set(key, PropertyValue()); }

void SimUserDefaults::removePersistentDomain(std::string_view domain)
{
    std::lock_guard lock(mutex_);
    removedDomains_.emplace_back(domain);
    if (domain == kBundleIdentifier)
        values_.clear();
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
