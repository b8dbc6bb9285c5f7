#pragma once

#include "velmot/platform/RunLoop.hpp"
#include "velmot/ui/model/FocusState.hpp"
#include "velmot/platform/Watched.hpp"

#include <QAbstractButton>
#include <QLineEdit>
#include <QObject>
#include <QPointer>

#include <functional>
#include <string>

// Widgets that present a model's values and hand the person's acts back as model calls. A
// binding lasts as long as its widget; the model must outlive the widget (the hosts drop a
// widget before its model).
namespace velmot::ui {

// Keeps `subscription` until `owner` goes.
void keepWhileAlive(QObject& owner, platform::Subscription subscription);

// A check box or switch that shows `value` and sets it when the person flips it. A value the
// model sets (or reverts) moves the control without counting as the person's act.
void bindToggle(QAbstractButton& toggle, platform::Observable& model, platform::Watched<bool>& value);

// A one-line field whose text is `value`: typing sets it, a change from the model replaces the
// text (the caret stays where it was when the text is unchanged).
void bindText(QLineEdit& field, platform::Observable& model, platform::Watched<std::string>& value);

namespace detail {
// Hands a field's focus events to callbacks: gained, lost (to anything but a switch of window or
// a popup, which leave the field focused as far as its model knows), Return.
class FocusEvents : public QObject {
public:
    FocusEvents(QLineEdit& field, std::function<void()> gained, std::function<void()> lost, std::function<void()> submitted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> gained_;
    std::function<void()> lost_;
};
} // namespace detail

// Ties `field` to `key` in `focus`: its focus and its Return reach the model, and a move the
// model asks for is applied on the main loop (after the turn that asked, so a field built in that
// turn can take it).
template <class Key> void bindFocus(QLineEdit& field, FocusState<Key>& focus, Key key, platform::RunLoop& loop)
{
    new detail::FocusEvents(
        field, [&focus, key] { focus.gained(key); }, [&focus, key] { focus.lost(key); },
        [&focus, key] { focus.submitted(key); });
    keepWhileAlive(field, focus.onRequest([&focus, key, &loop, target = QPointer<QLineEdit>(&field)] {
        loop.post([&focus, key, target] {
            if (!target)
                return;
            if (focus.focused() == key)
                target->setFocus(Qt::OtherFocusReason);
            else if (target->hasFocus())
                target->clearFocus();
        });
    }));
}

} // namespace velmot::ui
