#include "velmot/ui/view/IdentityView.hpp"

#include <QShowEvent>
#include <QVBoxLayout>

namespace velmot::ui {

// Holds one content's widget, and once retired the content too, so the widget always goes first.
class IdentityHost::Frame : public QWidget {
public:
    Frame(QWidget* widget, QWidget* parent)
        : QWidget(parent)
        , widget_(widget)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(widget);
    }
    ~Frame() override { delete widget_; }

    QWidget* widget() const { return widget_; }
    void adopt(std::shared_ptr<void> content) { content_ = std::move(content); }

private:
    QWidget* widget_;
    std::shared_ptr<void> content_;
};

IdentityHost::IdentityHost(QWidget* parent)
    : QWidget(parent)
    , layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

QWidget* IdentityHost::contentWidget() const { return current_ ? current_->widget() : nullptr; }

void IdentityHost::place(QWidget* widget)
{
    current_ = new Frame(widget, this);
    layout_->addWidget(current_);
    // Qt shows a widget added to a shown window only at its next turn; the old one is hidden now,
    // so without this the window would be drawn empty in between.
    current_->show();
}

void IdentityHost::retire(std::shared_ptr<void> content)
{
    if (!current_)
        return;
    auto* old = std::exchange(current_, nullptr);
    old->adopt(std::move(content));
    layout_->removeWidget(old);
    old->hide();
    // Not deleted at once: the old widget may be the one whose signal is being handled now.
    old->deleteLater();
}

void IdentityHost::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        setOnScreen(true);
}

void IdentityHost::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        setOnScreen(false);
}

} // namespace velmot::ui
