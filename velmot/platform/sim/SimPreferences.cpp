/*
 * Holds preferences in two maps keyed by domain and key. value() puts a change in pending_,
 * synchronize() moves one domain's changes to committed_, and copyValue() looks only there, so a
 * change stays unseen until its domain is synchronized.
 */
#include "velmot/platform/sim/SimPreferences.hpp"

namespace velmot::platform::sim {

void SimPreferences::synchronize(std::string_view domain)
{
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->first.first != domain) {
            ++it;
            continue;
        }
        // An absent value stands for a removal, so it erases the committed entry instead of being
        // stored.
        if (it->second.isAbsent())
            committed_.erase(it->first);
        else
            committed_[it->first] = it->second;
        it = pending_.erase(it);
    }
}

PropertyValue SimPreferences::copyValue(std::string_view domain, std::string_view key)
{
    Key wanted { std::string(domain), std::string(key) };
    {
        std::lock_guard lock(mutex_);
        // Counted before the fault check, so reads that fail are included.
        ++reads_[wanted];
    }
    if (faults_.check(Op::copyValue))
        return {};
    std::lock_guard lock(mutex_);
    auto found = committed_.find(wanted);
    return found == committed_.end() ? PropertyValue {} : found->second;
}

void SimPreferences::value(std::string_view domain, std::string_view key, PropertyValue value)
{
    std::lock_guard lock(mutex_);
    // A second change before synchronize replaces the first.
    pending_[{ std::string(domain), std::string(key) }] = std::move(value);
}

int SimPreferences::reads(std::string_view domain, std::string_view key) const
{
    std::lock_guard lock(mutex_);
    auto found = reads_.find({ std::string(domain), std::string(key) });
    return found == reads_.end() ? 0 : found->second;
}

} // namespace velmot::platform::sim
