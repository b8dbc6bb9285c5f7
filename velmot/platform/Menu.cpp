/*
 * Keeps the rows of a menu in step with whatever presents them. A row's setters write the field
 * and pass the news through a back pointer to its menu, which emits the change signal. Insertion
 * and removal maintain that pointer, so a row sits in at most one menu. Opening and closing turn
 * on open_, with delegate calls and the tracking signal in a fixed order, and a cancel made during
 * a view event waits for the event to end.
 */
#include "velmot/platform/Menu.hpp"

#include <algorithm>

namespace velmot::platform {

MenuItem::MenuItem(std::string title)
    : title_(std::move(title))
{
}

std::shared_ptr<MenuItem> MenuItem::separator()
{
    auto item = std::make_shared<MenuItem>();
    item->separator_ = true;
    item->enabled_ = false;
    return item;
}

void MenuItem::changed()
{
    // A row in no menu has nobody to tell, so its fields change silently.
    if (menu_)
        menu_->changed();
}

namespace {

// Assigns only when the value differs and reports whether it did, so hiding an already hidden row
// emits nothing.
template <class T, class U> bool store(T& field, U&& value)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    return true;
}

} // namespace

void MenuItem::setTitle(std::string title)
{
    if (store(title_, std::move(title)))
        changed();
}

void MenuItem::setSubtitle(std::optional<std::string> subtitle)
{
    if (store(subtitle_, std::move(subtitle)))
        changed();
}

void MenuItem::setSymbol(std::string symbol)
{
    if (store(symbol_, std::move(symbol)))
        changed();
}

void MenuItem::setToolTip(std::optional<std::string> toolTip)
{
    if (store(toolTip_, std::move(toolTip)))
        changed();
}

void MenuItem::setKeyEquivalent(KeyEquivalent key)
{
    if (store(key_, std::move(key)))
        changed();
}

void MenuItem::setHidden(bool hidden)
{
    if (store(hidden_, hidden))
        changed();
}

void MenuItem::setEnabled(bool enabled)
{
    if (store(enabled_, enabled))
        changed();
}

void MenuItem::setSymbolDescription(std::string description)
{
    if (store(symbolDescription_, std::move(description)))
        changed();
}

void MenuItem::setChecked(bool checked)
{
    if (store(checked_, checked))
        changed();
}

void MenuItem::setRepresentedValue(std::optional<std::string> value)
{
    if (store(represented_, std::move(value)))
        changed();
}

void MenuItem::setAction(std::function<void()> action)
{
    // A std::function cannot be compared with another, so this setter signals on every call.
    action_ = std::move(action);
    changed();
}

void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu)
{
    if (submenu_ == submenu)
        return;
    submenu_ = std::move(submenu);
    changed();
}

void MenuItem::setCustomView(std::string name)
{
    if (store(customView_, std::move(name)))
        changed();
}

bool MenuItem::perform()
{
    if (separator_ || hidden_ || !enabled_ || !action_)
        return false;
    // The action may replace itself (or drop the item): it runs from a copy.
    auto action = action_;
    action();
    return true;
}

Menu::~Menu()
{
    // Rows are shared and may outlive the menu; a later setter would otherwise call into a
    // destroyed one.
    for (auto& item : items_)
        item->menu_ = nullptr;
}

std::optional<size_t> Menu::indexOf(const MenuItem& item) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == &item)
            return i;
    return std::nullopt;
}

void Menu::add(std::shared_ptr<MenuItem> item)
{
    insert(std::move(item), items_.size());
}

void Menu::insert(std::shared_ptr<MenuItem> item, size_t index)
{
    if (!item)
        return;
    // This holds for a move within the same menu too, so the index counts the rows without the
    // moved one: in A, B, C, moving A to 1 gives B, A, C.
    if (item->menu_) {
        auto at = item->menu_->indexOf(*item);
        if (at)
            item->menu_->remove(*at);
    }
    item->menu_ = this;
    // The size is read after the removal: add() of a row already among three passes 3, which is
    // clamped to 2, the new end.
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), std::move(item));
    changed();
}

std::shared_ptr<MenuItem> Menu::remove(size_t index)
{
    if (index >= items_.size())
        return nullptr;
    // This copy keeps the row alive past the erase, for clearing its pointer and returning it.
    auto item = items_[index];
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    item->menu_ = nullptr;
    changed();
    return item;
}

void Menu::removeAll()
{
    if (items_.empty())
        return;
    for (auto& item : items_)
        item->menu_ = nullptr;
    items_.clear();
    changed();
}

void Menu::open()
{
    if (open_)
        return;
    cancelRequested_ = false;
    // Runs while open_ is still false, so the delegate can fill the rows before the tracking slots
    // hear of the opening.
    if (delegate_.willOpen)
        delegate_.willOpen(*this);
    open_ = true;
    tracking_.emit();
}

void Menu::close()
{
    if (!open_)
        return;
    // Cleared before anyone is told, so a slot or didClose that calls close() again returns at
    // once.
    open_ = false;
    cancelRequested_ = false;
    tracking_.emit();
    if (delegate_.didClose)
        delegate_.didClose(*this);
}

void Menu::cancelTracking()
{
    if (inEvent_ > 0) {
        cancelRequested_ = true;
        return;
    }
    close();
}

void Menu::deliverViewEvent(const std::function<void()>& event)
{
    if (!open_)
        return;
    ++inEvent_;
    event();
    --inEvent_;
    // Events can nest: the inner of two leaves the count at 1 and the request pending, and the
    // outer one closes the menu.
    if (inEvent_ == 0 && cancelRequested_)
        close();
}

bool Menu::choose(MenuItem& item)
{
    // Tested before closing, because a refusal must leave the menu open. perform() tests again, as
    // closing runs callbacks that may change the row.
    if (item.separator_ || item.hidden_ || !item.enabled_ || !item.action_)
        return false;
    close();
    return item.perform();
}

} // namespace velmot::platform
