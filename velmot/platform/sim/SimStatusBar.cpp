/*
 * Hands out status items that belong to the caller, while the bar itself keeps only a raw pointer
 * and a weak flag for each one. When a caller destroys its item the flag expires, and the next
 * items() call drops the entry. A click goes through items() as well, so it reaches only items
 * that still exist.
 */
#include "velmot/platform/sim/SimStatusBar.hpp"

#include <algorithm>

namespace velmot::platform::sim {

namespace {

// The item that goes with its owner tells the bar through a shared flag.
class TrackedItem final : public StatusItem {
public:
    explicit TrackedItem(std::unique_ptr<SimStatusBar::Item> item)
        : item_(std::move(item))
    {
    }
    double width() const override { return item_->width(); }
    void setImage(StatusImage image) override { item_->setImage(std::move(image)); }
    void setToolTip(std::string toolTip) override { item_->setToolTip(std::move(toolTip)); }
    void setMenu(std::shared_ptr<Menu> menu) override { item_->setMenu(std::move(menu)); }
    std::shared_ptr<Menu> menu() const override { return item_->menu(); }
    void performClick() override { item_->performClick(); }

    SimStatusBar::Item* item() const { return item_.get(); }
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

private:
    std::unique_ptr<SimStatusBar::Item> item_;
};

} // namespace

void SimStatusBar::Item::performClick()
{
    ++clicks_;
    if (menu_)
        menu_->open();
}

std::unique_ptr<StatusItem> SimStatusBar::statusItem(double width)
{
    if (!available_)
        return nullptr;
    auto tracked = std::make_unique<TrackedItem>(std::make_unique<Item>(width));
    entries_.push_back({ tracked->alive, tracked->item() });
    return tracked;
}

std::vector<SimStatusBar::Item*> SimStatusBar::items() const
{
    // Must come before the pointers are copied: an expired flag means the item behind the raw
    // pointer is already destroyed.
    std::erase_if(entries_, [](const Entry& entry) { return entry.alive.expired(); });
    std::vector<Item*> items;
    for (const auto& entry : entries_)
        items.push_back(entry.item);
    return items;
}

void SimStatusBar::click()
{
    auto live = items();
    // Entries are appended as they are created, so back() is the newest; an empty bar ignores the
    // click.
    if (!live.empty())
        live.back()->performClick();
}

} // namespace velmot::platform::sim
