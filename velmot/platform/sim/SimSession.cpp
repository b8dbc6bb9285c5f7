#include "velmot/platform/sim/SimSession.hpp"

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
    auto it = dictionary_.find(std::string(kSecureInputPidKey));
    if (it == dictionary_.end())
        return false;
    const int64_t* pid = it->second.get<int64_t>();
    return pid && *pid != 0;
}

} // namespace velmot::platform::sim
