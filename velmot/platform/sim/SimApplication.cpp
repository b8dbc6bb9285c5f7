#include "velmot/platform/sim/SimApplication.hpp"

#include "velmot/platform/NotificationNames.hpp"

#include <algorithm>
#include <utility>

namespace velmot::platform::sim {

SimApplication::SimApplication(RunLoop& loop, NotificationCenter& appCenter, StatusBar& statusBar)
    : loop_(loop)
    , appCenter_(appCenter)
    , statusBar_(statusBar)
{
}

void SimApplication::activate(bool)
{
    ++activations_;
    becomeActive();
}

void SimApplication::becomeActive()
{
    if (std::exchange(active_, true))
        return;
    appCenter_.post({ std::string(names::applicationDidBecomeActive), nullptr, {} });
}

WindowFacts* SimApplication::keyWindow()
{
    bool registered = std::find(windows_->begin(), windows_->end(), key_) != windows_->end();
    return registered && key_->visible ? key_ : nullptr;
}

void SimApplication::terminate()
{
    ++terminated_;
    appCenter_.post({ std::string(names::applicationWillTerminate), nullptr, {} });
    loop_.quit();
}

int SimApplication::runModalAlert(const AlertSpec& alert)
{
    alertsShown_.push_back(alert);
    if (answers_.empty())
        return 0;
    int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

bool SimApplication::hasVisibleTitledWindow()
{
    return std::any_of(
        windows_->begin(), windows_->end(), [](const WindowFacts* window) { return window->titled && window->visible; });
}

void SimApplication::endAttachedSheets()
{
    // Ending a sheet may close its window, which leaves the registry.
    auto windows = *windows_;
    for (auto* window : windows)
        if (std::find(windows_->begin(), windows_->end(), window) != windows_->end() && window->endSheet)
            window->endSheet();
}

Subscription SimApplication::registerWindow(WindowFacts& window)
{
    windows_->push_back(&window);
    return Subscription([weak = std::weak_ptr(windows_), window = &window] {
        if (auto windows = weak.lock())
            std::erase(*windows, window);
    });
}

} // namespace velmot::platform::sim
