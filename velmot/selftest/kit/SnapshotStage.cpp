#include "velmot/selftest/kit/SnapshotStage.hpp"

namespace velmot {

namespace {

int argc = 1;
char name[] = "velmot";
char* argv[] = { name, nullptr };

platform::sim::SimOptions callersHome()
{
    platform::sim::SimOptions options;
    options.temporaryHome = false;
    return options;
}

} // namespace

SnapshotStage::Application::Application()
{
    if (!QApplication::instance())
        made.emplace(argc, argv);
}

SnapshotStage::SnapshotStage()
    : env_(callersHome())
    , pump_(env_.runLoop())
    , environment_(env_.platform().workspace)
{
}

void SnapshotStage::runUntil(const bool& done)
{
    while (!done)
        env_.advance(platform::Seconds(0.1));
}

} // namespace velmot
