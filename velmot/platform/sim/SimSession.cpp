/*
 * Keeps the session as one property dictionary, plus a clock pointer and the time of the last
 * input, all under one mutex. The lock and secure-input setters go through setValue, where an
 * absent value erases the key. Input is timed only once setClock has supplied a clock, which is
 * not owned and must outlive its use here.
 */
#include "velmot/platform/sim/SimSession.hpp"

#include "velmot/platform/PropertyValues.hpp"

namespace velmot::platform::sim {

SimSession::SimSession() { dictionary_["kCGSSessionOnConsoleKey"] = true; }

std::optional<PropertyDict> SimSession::sessionDictionary() const
{
    if (faults_.check(Op::dictionary))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    return dictionary_;
}

double SimSession::secondsSinceLastInput() const
{
    std::lock_guard lock(mutex_);
    // Input noted at uptime 10 and read at 25 gives 15.
    return clock_ ? (clock_->uptime() - lastInput_).count() : 0;
}

void SimSession::setClock(const Clock* clock)
{
    std::lock_guard lock(mutex_);
    clock_ = clock;
}

void SimSession::noteInput()
{
    std::lock_guard lock(mutex_);
    if (clock_)
        lastInput_ = clock_->uptime();
}

void SimSession::setSecureInput(std::optional<Pid> pid)
{
    setValue(std::string(kSecureInputPidKey), pid && *pid != 0 ? PropertyValue(int64_t { *pid }) : PropertyValue());
}

void SimSession::setScreenLocked(bool locked)
{
    setValue("CGSSessionScreenIsLocked", locked ? PropertyValue(true) : PropertyValue());
}

void SimSession::setValue(const std::string& key, PropertyValue value)
{
    std::lock_guard lock(mutex_);
    if (value.isAbsent())
        dictionary_.erase(key);
    else
        dictionary_[key] = std::move(value);
}

bool SimSession::secureInputHeld() const
{
    std::lock_guard lock(mutex_);
    auto pid = valueOf<int64_t>(dictionary_, kSecureInputPidKey);
    return pid && *pid != 0;
}

} // namespace velmot::platform::sim
