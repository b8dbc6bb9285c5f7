#pragma once

#include "velmot/platform/Environment.hpp"

#include <QApplication>
#include <optional>

namespace velmot {

// A Qt application for the span of a check that lays out or draws a widget; the offscreen
// platform when the process has none yet, so a headless run needs no display.
class QtForLayout {
public:
    QtForLayout();
    ~QtForLayout();
    QtForLayout(const QtForLayout&) = delete;
    QtForLayout& operator=(const QtForLayout&) = delete;

private:
    QtMessageHandler previous_ = nullptr;
    std::optional<platform::ScopedEnv> platform_;
    int argc_ = 1;
    char name_[7] = "velmot";
    char* argv_[2] = { name_, nullptr };
    std::optional<QApplication> app_;
};

} // namespace velmot
