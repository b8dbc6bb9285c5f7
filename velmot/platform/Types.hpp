#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velmot::platform {

using Pid = int32_t;
using OSStatus = int32_t; // 0 = no error
using Seconds = std::chrono::duration<double>;
using Task = std::function<void()>;

// A value that may be absent or of another type than the reader expects (preferences, user
// defaults, the session dictionary, property lists).
struct PropertyValue;
using PropertyArray = std::vector<PropertyValue>;
using PropertyDict = std::map<std::string, PropertyValue>;
struct Absent {
    bool operator==(const Absent&) const = default;
};
using Bytes = std::vector<uint8_t>;
// A property list's date, kept as the text it was written with, so that a list read and written
// back keeps it a date.
struct PropertyDate {
    std::string text;
    bool operator==(const PropertyDate&) const = default;
};
struct PropertyValue {
    std::variant<Absent, bool, int64_t, double, std::string, Bytes, PropertyDate, PropertyArray, PropertyDict> value;

    PropertyValue() = default;
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, PropertyValue>)
    PropertyValue(T&& v)
        : value(std::forward<T>(v))
    {
    }
    bool isAbsent() const { return std::holds_alternative<Absent>(value); }
    template <class T> const T* get() const { return std::get_if<T>(&value); }
    bool operator==(const PropertyValue&) const = default;
};

// Ends an observation when destroyed, so a callback never outlives the object that registered it.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel)
        : cancel_(std::move(cancel))
    {
    }
    Subscription(Subscription&& other) noexcept
        : cancel_(std::exchange(other.cancel_, nullptr))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset()
    {
        if (auto cancel = std::exchange(cancel_, nullptr))
            cancel();
    }
    explicit operator bool() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

// A value, or the error that stood in its way (a status read from the system, by default).
// Built from a value, or from failure(error).
template <class E = OSStatus> struct Failure {
    E error;
};
template <class E> Failure<E> failure(E error) { return { std::move(error) }; }

template <class T, class E = OSStatus> class Result {
public:
    Result(T value)
        : value_(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Failure<E> failed)
        : value_(std::in_place_index<1>, std::move(failed.error))
    {
    }
    bool ok() const { return value_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T& value() const { return std::get<0>(value_); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    // Only when not ok().
    const E& error() const { return std::get<1>(value_); }
    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }
    // Moves the value out (for values that cannot be copied).
    T take() { return std::move(std::get<0>(value_)); }

private:
    std::variant<T, E> value_;
};

} // namespace velmot::platform
