#pragma once

#include "velmot/platform/Observable.hpp"

#include <memory>

namespace velmot::ui {

// A model whose view comes on screen and leaves it: a pane, a section, a page. The host tells it
// (`KeyedContent`), so work and focus can follow the view's time on screen.
class ViewModel : public platform::Observable {
public:
    bool onScreen() const { return onScreen_; }

protected:
    // The view came on screen (again).
    virtual void appeared() { }
    // The view left the screen, or is about to be dropped for a new identity.
    virtual void disappeared() { }

private:
    template <class Key, class Content> friend class KeyedContent;
    void show(bool onScreen)
    {
        if (onScreen == onScreen_)
            return;
        onScreen_ = onScreen;
        if (onScreen)
            appeared();
        else
            disappeared();
    }

    bool onScreen_ = false;
};

// The content a host builds for one value of its identity (`opened`, `themeGeneration`, a step):
// when the value changes, the old content leaves the screen and is dropped, and fresh content
// is built for the new value, with fresh state, and comes on screen. An equal value keeps the
// content and its state. Content that is a ViewModel appears and disappears with the host.
//
// A presenter (the Qt widget of the host) is told of each new content and is handed the old
// one when it goes, so it can drop its widget before the content itself; without a presenter the
// old content is dropped at once. Main sequence only.
template <class Key, class Content> class KeyedContent {
public:
    using Build = std::function<std::unique_ptr<Content>(const Key&)>;
    struct Presenter {
        std::function<void(Content&)> present;
        std::function<void(std::unique_ptr<Content>)> dismiss;
    };

    explicit KeyedContent(Build build)
        : build_(std::move(build))
    {
    }
    ~KeyedContent() { drop(); }
    KeyedContent(const KeyedContent&) = delete;
    KeyedContent& operator=(const KeyedContent&) = delete;

    void setPresenter(Presenter presenter) { presenter_ = std::move(presenter); }

    // The identity value now. Answers whether fresh content was built.
    bool identify(const Key& key)
    {
        if (content_ && key_ == key)
            return false;
        drop();
        key_ = key;
        content_ = build_(key);
        if (presenter_.present)
            presenter_.present(*content_);
        showContent();
        return true;
    }

    // The host came on screen or left it; the content follows.
    void setOnScreen(bool onScreen)
    {
        onScreen_ = onScreen;
        showContent();
    }

    Content* content() const { return content_.get(); }
    const Key& key() const { return key_; }

private:
    void showContent()
    {
        if constexpr (std::is_base_of_v<ViewModel, Content>) {
            if (content_)
                static_cast<ViewModel&>(*content_).show(onScreen_);
        }
    }

    void drop()
    {
        if (!content_)
            return;
        if constexpr (std::is_base_of_v<ViewModel, Content>)
            static_cast<ViewModel&>(*content_).show(false);
        auto old = std::move(content_);
        if (presenter_.dismiss)
            presenter_.dismiss(std::move(old));
    }

    Build build_;
    Presenter presenter_;
    Key key_ {};
    std::unique_ptr<Content> content_;
    bool onScreen_ = false;
};

} // namespace velmot::ui
