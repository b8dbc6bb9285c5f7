#pragma once

#include <QApplication>

#include <cstdlib>

namespace velmot::bench {

// The one Qt application of a view benchmark, offscreen unless the environment says otherwise.
// It lives to the end: Qt cannot end after its globals.
inline QApplication& offscreenApplication(const char* name)
{
    static int argc = 1;
    static char* argv[] = { const_cast<char*>(name), nullptr };
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

} // namespace velmot::bench
