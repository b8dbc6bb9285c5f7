#pragma once

#include "velmot/platform/Menu.hpp"

#include <memory>
#include <string>

namespace velmot::platform {

// A status item's image: which drawing to show (the presenter draws it), its size in points and
// the text assistive technologies speak for it.
struct StatusImage {
    std::string name; // "glyph.idle", "glyph.listening", ...
    double width = 0;
    double height = 0;
    std::string accessibilityDescription;
    bool isTemplate = true;
    bool operator==(const StatusImage&) const = default;
};

// One item in the menu bar; it goes from the bar with its owner. Main sequence only.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual double width() const = 0;
    virtual void setImage(StatusImage image) = 0;
    virtual void setToolTip(std::string toolTip) = 0;
    // The menu a click opens; nullptr for none. The menu must outlive its place here.
    virtual void setMenu(std::shared_ptr<Menu> menu) = 0;
    virtual std::shared_ptr<Menu> menu() const = 0;
    // Clicks the item's button: its menu opens under it.
    virtual void performClick() = 0;
};

// The system menu bar. Main sequence only.
class StatusBar {
public:
    virtual ~StatusBar() = default;
    // Whether there is a menu bar to put an item into.
    virtual bool statusBarAvailable() = 0;
    // A new item `width` points wide; nullptr without a menu bar.
    virtual std::unique_ptr<StatusItem> statusItem(double width) = 0;
};

} // namespace velmot::platform
