#pragma once

#include "velmot/platform/NotificationCenter.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmot::platform {

class Menu;

// One row of a menu: a titled item, a separator, or an item whose custom view draws it. A plain
// model: the Qt menu that presents it follows its menu's change signal. Main sequence only.
class MenuItem {
public:
    enum class KeyModifier : uint32_t { none = 0, command = 1 };
    struct KeyEquivalent {
        std::string key; // "," or "q"; empty: none
        KeyModifier modifiers = KeyModifier::none;
        bool operator==(const KeyEquivalent&) const = default;
    };

    explicit MenuItem(std::string title = {});
    static std::shared_ptr<MenuItem> separator();
    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    bool isSeparator() const { return separator_; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const std::optional<std::string>& subtitle() const { return subtitle_; }
    void setSubtitle(std::optional<std::string> subtitle);
    // A system symbol's name ("mic", "checklist"); empty for no image.
    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string symbol);
    // What assistive technologies say for the image; empty for nothing.
    const std::string& symbolDescription() const { return symbolDescription_; }
    void setSymbolDescription(std::string description);
    const std::optional<std::string>& toolTip() const { return toolTip_; }
    void setToolTip(std::optional<std::string> toolTip);
    const KeyEquivalent& keyEquivalent() const { return key_; }
    void setKeyEquivalent(KeyEquivalent key);
    bool hidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool checked() const { return checked_; }
    void setChecked(bool checked);
    // A value the action reads back (a device's uid); empty for none.
    const std::optional<std::string>& representedValue() const { return represented_; }
    void setRepresentedValue(std::optional<std::string> value);
    // The action; a row without one is not clickable.
    bool hasAction() const { return static_cast<bool>(action_); }
    void setAction(std::function<void()> action);
    const std::shared_ptr<Menu>& submenu() const { return submenu_; }
    void setSubmenu(std::shared_ptr<Menu> submenu);
    // The name of the view that draws this row ("header"); the presenter knows how to build it.
    const std::string& customView() const { return customView_; }
    void setCustomView(std::string name);

    // The menu that holds the item, if any.
    Menu* menu() const { return menu_; }

    // Runs the action as a click does; false when the item is not clickable.
    bool perform();

private:
    friend class Menu;
    void changed();

    bool separator_ = false;
    std::string title_;
    std::optional<std::string> subtitle_;
    std::string symbol_;
    std::string symbolDescription_;
    std::optional<std::string> toolTip_;
    KeyEquivalent key_;
    bool hidden_ = false;
    bool enabled_ = true;
    bool checked_ = false;
    std::optional<std::string> represented_;
    std::function<void()> action_;
    std::shared_ptr<Menu> submenu_;
    std::string customView_;
    Menu* menu_ = nullptr;
};

// A menu and its tracking: it opens (will-open), closes (did-close) and can be told to stop
// tracking from inside one of its own events, which closes it once that event is handled. Main
// sequence only.
class Menu {
public:
    struct Delegate {
        std::function<void(Menu&)> willOpen;
        std::function<void(Menu&)> didClose;
    };

    Menu() = default;
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
    size_t size() const { return items_.size(); }
    std::shared_ptr<MenuItem> item(size_t index) const { return index < items_.size() ? items_[index] : nullptr; }
    std::optional<size_t> indexOf(const MenuItem& item) const;

    void add(std::shared_ptr<MenuItem> item);
    // `index` past the end appends. An item held by another menu leaves that one first.
    void insert(std::shared_ptr<MenuItem> item, size_t index);
    std::shared_ptr<MenuItem> remove(size_t index);
    void removeAll();

    // Off: every item's enabled state is set by its owner, never worked out by the menu.
    bool autoenablesItems() const { return autoenables_; }
    void setAutoenablesItems(bool on) { autoenables_ = on; }

    // Set once while wired; the owner clears it before it goes.
    void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }

    bool isOpen() const { return open_; }
    // Begins tracking: will-open, then the menu shows.
    void open();
    // Stops tracking: the menu hides, then did-close.
    void close();
    // Inside an event of the menu (a click in a custom view) the menu closes once the event is
    // handled; outside one it closes at once.
    void cancelTracking();
    // Delivers an event to a custom view of the open menu (a pointer click on the header).
    void deliverViewEvent(const std::function<void()>& event);
    // A click on an item: the menu closes, then the item's action runs. False, with the menu
    // left open, for an item that is hidden, disabled, a separator or without an action.
    bool choose(MenuItem& item);

    // Sent after any change of the items or of one of their fields, so a presenter keeps in step.
    Subscription onChange(std::function<void()> slot) { return changed_.connect(std::move(slot)); }
    // Sent after the menu opened or closed, so a presenter shows or hides it.
    Subscription onTracking(std::function<void()> slot) { return tracking_.connect(std::move(slot)); }

private:
    friend class MenuItem;
    void changed() { changed_.emit(); }

    std::vector<std::shared_ptr<MenuItem>> items_;
    Delegate delegate_;
    ChangeSignal changed_;
    ChangeSignal tracking_;
    bool autoenables_ = true;
    bool open_ = false;
    int inEvent_ = 0;
    bool cancelRequested_ = false;
};

} // namespace velmot::platform
