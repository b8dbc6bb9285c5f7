#pragma once

#include <QApplication>

namespace velmot::test {

// The one Qt application of the test process, made on first use (tests run offscreen).
inline QApplication& qtApp()
{
    static int argc = 1;
    static char name[] = "velmot_tests";
    static char* argv[] = { name, nullptr };
    static QApplication app(argc, argv);
    return app;
}

} // namespace velmot::test
