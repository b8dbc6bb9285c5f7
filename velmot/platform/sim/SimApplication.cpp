#include "velmot/platform/sim/SimApplication.hpp"

#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/Unicode.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

namespace velmot::platform::sim {

SimApplication::SimApplication(RunLoop& loop, NotificationCenter& appCenter, StatusBar& statusBar, SimApps& apps)
    : loop_(loop)
    , appCenter_(appCenter)
    , statusBar_(statusBar)
    , apps_(apps)
{
    // Text typed or pasted into the focused element reaches the window's field; what the field
    // does not take is not there.
    apps_.takeText([this](SimApp& app) {
        if (mirroring_ || app.pid != apps_.ownPid() || apps_.frontmostPid() != app.pid)
            return true;
        auto* key = keyWindow();
        if (key && key->setFocusedText && app.focused && key->focusedText && key->focusedText()
            && key->setFocusedText(unicode::toUtf8(app.focused->text.view()), app.focused->selection()))
            return true;
        std::optional<SimElement> element;
        if (key && !mirror(*key, element.emplace()))
            element.reset();
        app.focused = std::move(element);
        return false;
    });
    // Another app came to the front (the person clicked it, or an app activated it): the keyboard
    // went with it.
    apps_.frontChanged([this] {
        if (mirroring_ || apps_.frontmostPid() == apps_.ownPid())
            return;
        keyboard_ = false;
        follow();
    });
    // The field is read as it is when the system asks, not as it was when the focus came to it:
    // the person may have typed since.
    apps_.refreshFocus([this](Pid pid, SimElement& element) {
        if (pid == apps_.ownPid())
            if (auto* key = keyWindow())
                mirror(*key, element);
    });
}

bool SimApplication::mirror(const WindowFacts& window, SimElement& element)
{
    auto text = window.focusedText ? window.focusedText() : std::nullopt;
    if (!text) {
        // A control that takes no text: its role says so.
        auto role = window.focusedRole ? window.focusedRole() : std::nullopt;
        if (!role)
            return false;
        element = SimElement {};
        element.role = std::move(role);
        element.valueSettable = false;
        return true;
    }
    element = SimElement {};
    auto units = icu::UnicodeString::fromUTF8(*text);
    element.text = std::u16string_view(units.getBuffer(), static_cast<size_t>(units.length()));
    auto selection = window.focusedSelection ? window.focusedSelection() : std::nullopt;
    element.caret = selection ? std::optional(selection->location) : std::nullopt;
    element.selectionLength = selection ? selection->length : 0;
    element.bounds = window.focusedTextBounds;
    return true;
}

void SimApplication::activate(bool)
{
    ++activations_;
    keyboard_ = true;
    follow();
}

void SimApplication::makeKeyWindow(WindowFacts& window)
{
    // Only a registered window is known to be there, and leaves the list when it goes.
    if (std::find(registry_->windows.begin(), registry_->windows.end(), &window) != registry_->windows.end()) {
        std::erase(registry_->madeKey, &window);
        registry_->madeKey.push_back(&window);
    }
    keyboard_ = true;
    follow();
}

void SimApplication::keyboardLeft()
{
    keyboard_ = false;
    follow();
}

void SimApplication::checkKeyboard()
{
    if (keyboardProbe_ && active_ && keyboardProbe_())
        keyboardLeft();
}

void SimApplication::setActivationPolicy(ActivationPolicy policy)
{
    policyLog_.push_back(policy);
    follow();
}

void SimApplication::setWindowShown(WindowFacts& window, bool shown)
{
    window.visible = shown;
    follow();
}

void SimApplication::follow()
{
    bool front = !ending_ && (alerts_ > 0 || (keyboard_ && keyWindow()));
    if (!front) {
        // Stepping back hands the keyboard to the app in front before.
        if (std::exchange(active_, false))
            keyboard_ = false;
        stepBack();
        return;
    }
    // Brought there (again), with its key window's focused field as it is now.
    bool was = std::exchange(active_, true);
    comeForward();
    if (!was)
        appCenter_.post({ std::string(names::applicationDidBecomeActive), nullptr, {} });
}

void SimApplication::stepBack()
{
    if (apps_.frontmostPid() != apps_.ownPid())
        return;
    mirroring_ = true;
    apps_.focusElement(apps_.ownPid(), std::nullopt);
    apps_.frontmost(std::exchange(before_, std::nullopt));
    mirroring_ = false;
}

void SimApplication::comeForward()
{
    Pid own = apps_.ownPid();
    if (auto front = apps_.frontmostPid(); front != own)
        before_ = front;
    std::optional<SimElement> element;
    if (auto* key = keyWindow(); key && !mirror(*key, element.emplace()))
        element.reset();
    mirroring_ = true;
    apps_.focusElement(own, std::move(element));
    apps_.frontmost(own);
    mirroring_ = false;
}

WindowFacts* SimApplication::keyWindow()
{
    const auto& madeKey = registry_->madeKey;
    auto key = std::find_if(madeKey.rbegin(), madeKey.rend(), [](const WindowFacts* window) { return window->visible; });
    return key == madeKey.rend() ? nullptr : *key;
}

void SimApplication::terminate()
{
    ++terminated_;
    ending_ = true;
    follow();
    appCenter_.post({ std::string(names::applicationWillTerminate), nullptr, {} });
    loop_.quit();
}

int SimApplication::runModalAlert(const AlertSpec& alert)
{
    alertsShown_.push_back(alert);
    ++alerts_;
    follow();
    int answer = 0;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    } else if (present_) {
        answer = present_(alert);
    }
    --alerts_;
    follow();
    return answer;
}

bool SimApplication::hasVisibleTitledWindow()
{
    const auto& windows = registry_->windows;
    return std::any_of(windows.begin(), windows.end(), [](const WindowFacts* window) { return window->titled && window->visible; });
}

void SimApplication::endAttachedSheets()
{
    // Ending a sheet may close its window, which leaves the registry.
    auto windows = registry_->windows;
    for (auto* window : windows)
        if (std::find(registry_->windows.begin(), registry_->windows.end(), window) != registry_->windows.end() && window->endSheet)
            window->endSheet();
}

Subscription SimApplication::registerWindow(WindowFacts& window)
{
    registry_->windows.push_back(&window);
    // The registry lives as long as the application, so `this` is there while it is.
    return Subscription([this, weak = std::weak_ptr(registry_), window = &window] {
        if (auto registry = weak.lock()) {
            std::erase(registry->windows, window);
            std::erase(registry->madeKey, window);
            follow();
        }
    });
}

} // namespace velmot::platform::sim
