#pragma once

#include "velmot/platform/NotificationCenter.hpp"

#include <functional>
#include <optional>
#include <utility>

// Observable state: a model (a view's, or the facts the views show) holds its fields and tells
// whoever presents them when something really changed. Main sequence only.
namespace velmot::platform {

// How a change is animated. Durations in seconds; a spring is given by its response and damping
// fraction, with no blend.
struct Animation {
    enum class Curve { spring, easeOut, easeInOut };
    Curve curve = Curve::easeInOut;
    double duration = 0.35;
    double damping = 1;

    static constexpr Animation spring(double response, double damping) { return { Curve::spring, response, damping }; }
    static constexpr Animation easeOut(double seconds) { return { Curve::easeOut, seconds, 1 }; }
    static constexpr Animation easeInOut(double seconds) { return { Curve::easeInOut, seconds, 1 }; }

    bool operator==(const Animation&) const = default;
};

// What the changes made inside one transaction ask of the views that show them: an animation,
// none (the view's own animations apply), or every animation switched off.
struct Transaction {
    std::optional<Animation> animation;
    bool disablesAnimations = false;

    bool operator==(const Transaction&) const = default;

    // The transaction in force on the main sequence: the innermost one opened below, else none.
    static const Transaction& current();
};

// Runs `body` with its model changes animated by `animation`.
void withAnimation(Animation animation, const std::function<void()>& body);
// Runs `body` with every animation of its model changes switched off.
void withoutAnimation(const std::function<void()>& body);

// The base of a view's model: fields plus one change signal. A change signal is sent only for a
// real change, and the model remembers the transaction of its latest change, so tests can read
// which animation a change asked for.
template <class T> class Watched;

class Observable {
public:
    Observable() = default;
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;
    virtual ~Observable() = default;

    // The widget's subscription; it ends with the returned handle.
    platform::Subscription onChange(std::function<void()> slot) { return changed_.connect(std::move(slot)); }

    const Transaction& lastTransaction() const { return lastTransaction_; }

protected:
    // Stores `value` and tells the views, unless the field already holds an equal value.
    template <class T, class U> bool update(T& field, U&& value)
    {
        if (field == value)
            return false;
        field = std::forward<U>(value);
        changed();
        return true;
    }
    // Tells the views about a change the model made itself.
    void changed()
    {
        lastTransaction_ = Transaction::current();
        changed_.emit();
    }

private:
    template <class T> friend class Watched;

    platform::ChangeSignal changed_;
    Transaction lastTransaction_;
};

} // namespace velmot::platform
