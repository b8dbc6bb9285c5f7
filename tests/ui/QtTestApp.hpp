#pragma once

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace velmot::test {

// Ends the Qt application when the tests end, before the process's static objects go: Qt cannot
// tear it down after its own globals are gone.
class QtAppEnvironment : public ::testing::Environment {
public:
    void TearDown() override { app.reset(); }
    std::unique_ptr<QApplication> app;
};

// The one Qt application of the test process, made on first use (tests run offscreen).
inline QApplication& qtApp()
{
    static int argc = 1;
    static char name[] = "velmot_tests";
    static char* argv[] = { name, nullptr };
    static auto* environment = static_cast<QtAppEnvironment*>(::testing::AddGlobalTestEnvironment(new QtAppEnvironment));
    if (!environment->app)
        environment->app = std::make_unique<QApplication>(argc, argv);
    return *environment->app;
}

} // namespace velmot::test
