#pragma once

#include "velmot/ui/model/ViewModel.hpp"

#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace velmot::ui {

// The Qt side of a host whose content is rebuilt when its identity changes: it shows the widget
// of the current content, drops the old widget before the old content, and puts the content on
// screen while it is itself shown (a tab chosen, a window open).
class IdentityHost : public QWidget {
public:
    explicit IdentityHost(QWidget* parent = nullptr);

    // The widget of the current content (nullptr before the first).
    QWidget* contentWidget() const;

protected:
    void place(QWidget* widget);
    // The current widget leaves and goes at the next turn of Qt's loop; `content` goes after it.
    void retire(std::shared_ptr<void> content);
    virtual void setOnScreen(bool onScreen) = 0;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Frame;
    QVBoxLayout* layout_;
    Frame* current_ = nullptr;
};

template <class Key, class Content> class IdentityView final : public IdentityHost {
public:
    using MakeWidget = std::function<QWidget*(Content&)>;

    IdentityView(KeyedContent<Key, Content>& keyed, MakeWidget makeWidget, QWidget* parent = nullptr)
        : IdentityHost(parent)
        , keyed_(keyed)
        , makeWidget_(std::move(makeWidget))
    {
        if (auto* content = keyed_.content())
            place(makeWidget_(*content));
        keyed_.setPresenter({
            [this](Content& content) { place(makeWidget_(content)); },
            [this](std::unique_ptr<Content> old) { retire(std::shared_ptr<Content>(std::move(old))); },
        });
    }
    ~IdentityView() override
    {
        keyed_.setOnScreen(false);
        keyed_.setPresenter({});
    }

protected:
    void setOnScreen(bool onScreen) override { keyed_.setOnScreen(onScreen); }

private:
    KeyedContent<Key, Content>& keyed_;
    MakeWidget makeWidget_;
};

} // namespace velmot::ui
