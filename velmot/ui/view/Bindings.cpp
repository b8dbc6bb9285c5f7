/*
 * Ties widgets to model values in both directions: the widget's signal sets the value, and the
 * model's change notice updates the widget only where the two differ. Each subscription sits in a
 * small QObject child of the widget, as does the focus watcher, so Qt deletes them along with it.
 */
#include "velmot/ui/view/Bindings.hpp"

#include <QFocusEvent>
#include <QSignalBlocker>

namespace velmot::ui {

namespace {
class Kept : public QObject {
public:
    Kept(QObject& owner, platform::Subscription subscription)
        : QObject(&owner)
        , subscription_(std::move(subscription))
    {
    }

private:
    platform::Subscription subscription_;
};
} // namespace

// Not a leak: the new object is a child of `owner`, which deletes it.
void keepWhileAlive(QObject& owner, platform::Subscription subscription) { new Kept(owner, std::move(subscription)); }

void bindToggle(QAbstractButton& toggle, platform::Observable& model, platform::Watched<bool>& value)
{
    toggle.setCheckable(true);
    toggle.setChecked(value.get());
    QObject::connect(&toggle, &QAbstractButton::toggled, &toggle, [&value](bool on) { value.set(on); });
    keepWhileAlive(toggle, model.onChange([&toggle, &value] {
        if (toggle.isChecked() == value.get())
            return;
        // Otherwise toggled would set the value again from inside its own change notice.
        QSignalBlocker quiet(toggle);
        toggle.setChecked(value.get());
    }));
}

void bindText(QLineEdit& field, platform::Observable& model, platform::Watched<std::string>& value)
{
    field.setText(QString::fromStdString(value.get()));
    // Unlike textChanged, textEdited is not emitted by setText(), so only the person's typing sets
    // the value.
    QObject::connect(&field, &QLineEdit::textEdited, &field, [&value](const QString& text) { value.set(text.toStdString()); });
    keepWhileAlive(field, model.onChange([&field, &value] {
        auto text = QString::fromStdString(value.get());
        if (field.text() == text)
            return;
        QSignalBlocker quiet(field);
        field.setText(text);
    }));
}

namespace detail {

FocusEvents::FocusEvents(QLineEdit& field, std::function<void()> gained, std::function<void()> lost, std::function<void()> submitted)
    : QObject(&field)
    , gained_(std::move(gained))
    , lost_(std::move(lost))
{
    field.installEventFilter(this);
    connect(&field, &QLineEdit::returnPressed, this, [submitted = std::move(submitted)] { submitted(); });
}

bool FocusEvents::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        gained_();
    } else if (event->type() == QEvent::FocusOut) {
        auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            lost_();
    }
    // Returning false lets the field handle its focus events as usual.
    return false;
}

} // namespace detail

} // namespace velmot::ui
