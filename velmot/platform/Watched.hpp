#pragma once

#include "velmot/platform/Observable.hpp"

namespace velmot::platform {

// One value of a model with a handler for its changes: the handler runs after a real change
// (the views already told), with the old and the new value; never for the initial value, never
// when the value set equals the stored one. `revert` stores a value and tells the views without
// running the handler: a switch put back to what the system holds after its change failed does
// not try that change again. Main sequence only.
template <class T> class Watched {
public:
    using Handler = std::function<void(const T& old, const T& now)>;

    Watched(Observable& owner, T initial)
        : owner_(owner)
        , value_(std::move(initial))
    {
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    // Set once while the model is wired.
    void onChange(Handler handler) { handler_ = std::move(handler); }

    // Answers whether the value changed.
    bool set(T value)
    {
        if (value == value_)
            return false;
        T old = std::exchange(value_, std::move(value));
        owner_.changed();
        if (handler_)
            handler_(old, value_);
        return true;
    }

    bool revert(T value)
    {
        if (value == value_)
            return false;
        value_ = std::move(value);
        owner_.changed();
        return true;
    }

private:
    Observable& owner_;
    T value_;
    Handler handler_;
};

} // namespace velmot::platform
