#pragma once

#include "velmot/platform/StatusBar.hpp"

#include <memory>
#include <vector>

namespace velmot::platform::sim {

// The simulated menu bar: items keep what the program set on them, and a person's click opens the
// item's menu. Main sequence only.
class SimStatusBar final : public StatusBar {
public:
    class Item final : public StatusItem {
    public:
        explicit Item(double width)
            : width_(width)
        {
        }
        double width() const override { return width_; }
        void setImage(StatusImage image) override { image_ = std::move(image); }
        void setToolTip(std::string toolTip) override { toolTip_ = std::move(toolTip); }
        void setMenu(std::shared_ptr<Menu> menu) override { menu_ = std::move(menu); }
        std::shared_ptr<Menu> menu() const override { return menu_; }
        void performClick() override;

        const StatusImage& image() const { return image_; }
        const std::string& toolTip() const { return toolTip_; }
        // What assistive technologies speak for the item: its image's description.
        const std::string& accessibilityText() const { return image_.accessibilityDescription; }
        int clicks() const { return clicks_; }

    private:
        double width_;
        StatusImage image_;
        std::string toolTip_;
        std::shared_ptr<Menu> menu_;
        int clicks_ = 0;
    };

    bool statusBarAvailable() override { return available_; }
    std::unique_ptr<StatusItem> statusItem(double width) override;

    // A machine without a menu bar (the self-check's controllers).
    void setAvailable(bool available) { available_ = available; }
    // The items still in the bar, oldest first.
    std::vector<Item*> items() const;
    // A person clicks the newest item: its menu opens.
    void click();

private:
    struct Entry {
        std::weak_ptr<bool> alive;
        Item* item;
    };
    bool available_ = true;
    mutable std::vector<Entry> entries_;
};

} // namespace velmot::platform::sim
