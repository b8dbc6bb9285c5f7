#pragma once

#include "velmot/platform/NotificationCenter.hpp"

#include <functional>
#include <optional>

namespace velmot::ui {

// Which of a model's fields has keyboard focus, told by the widget, and the three ways an edit
// can end, each reaching the model once: focus leaves the field (for another field or for none),
// Return in the field, or the view leaves the screen while the field has focus. Leaving the
// screen clears the focus without also counting as leaving the field. The model moves focus with
// `request`; the widget applies the move on the main loop. Main sequence only.
template <class Key> class FocusState {
public:
    enum class Event { left, submitted, disappeared };
    using Handler = std::function<void(Event, const Key&)>;

    explicit FocusState(Handler handler = {})
        : handler_(std::move(handler))
    {
    }

    const std::optional<Key>& focused() const { return focused_; }

    // From the widget: the field took focus.
    void gained(const Key& field)
    {
        if (focused_ == field)
            return;
        move(field);
    }
    // From the widget: the field lost focus to something that is none of the model's fields.
    void lost(const Key& field)
    {
        if (focused_ != field)
            return;
        move(std::nullopt);
    }
    // From the widget: Return in the field.
    void submitted(const Key& field) { tell(Event::submitted, field); }
    // From the host: the view left the screen.
    void disappeared()
    {
        if (auto field = std::exchange(focused_, std::nullopt))
            tell(Event::disappeared, *field);
    }

    // From the model: moves focus to `field` (none: off every field).
    void request(std::optional<Key> field)
    {
        if (focused_ == field)
            return;
        move(field);
        requested_.emit();
    }
    // The widget's subscription to moves the model asked for.
    platform::Subscription onRequest(std::function<void()> apply) { return requested_.connect(std::move(apply)); }

private:
    void move(std::optional<Key> field)
    {
        auto old = std::exchange(focused_, std::move(field));
        if (old)
            tell(Event::left, *old);
    }
    void tell(Event event, const Key& field)
    {
        if (handler_)
            handler_(event, field);
    }

    Handler handler_;
    std::optional<Key> focused_;
    platform::ChangeSignal requested_;
};

} // namespace velmot::ui
