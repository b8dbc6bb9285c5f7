/*
 * Keeps the list of simulated applications and lands text in the focused field of the one in
 * front. Text takes one path: receive() looks the front app up through current(), which lets the
 * refresh hook update the element first, then edits its FieldText, offers the result to the take
 * hook and tells the text watchers. Bringing an app forward or focusing an element tells the same
 * watchers.
 */
#include "velmot/platform/sim/SimApps.hpp"

#include "velmot/platform/Unicode.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <fmt/format.h>
#include <unicode/utf16.h>
#include <utility>

namespace velmot::platform::sim {

namespace fs = std::filesystem;

void FieldText::reserve(size_t capacity)
{
    if (capacity <= capacity_)
        return;
    // With no block yet, realloc on null allocates the first one.
    void* grown = std::realloc(units_, capacity * sizeof(char16_t));
    // A failed realloc leaves the old block in place, so the text is intact when this throws.
    if (!grown)
        throw std::bad_alloc();
    units_ = static_cast<char16_t*>(grown);
    capacity_ = capacity;
}

void FieldText::replace(size_t at, size_t length, std::u16string_view with)
{
    // A part of the field's own text is copied first: growing would free it under the copy, and
    // moving the tail aside would write over it.
    std::less_equal<const char16_t*> notAfter;
    // std::less_equal orders unrelated pointers too, which the built-in operators do not promise.
    if (!with.empty() && units_ && notAfter(units_, with.data()) && !notAfter(units_ + capacity_, with.data())) {
        std::u16string own(with);
        replace(at, length, own);
        return;
    }
    // Clamped in this order: in a text of 5 units, at 3 and length 9 become 3 and 2, and any `at`
    // past the end appends.
    at = std::min(at, size_);
    length = std::min(length, size_ - at);
    size_t size = size_ - length + with.size();
    // Grows by at least half, so typing unit by unit rarely reallocates: a full block of 100
    // becomes 150.
    if (size > capacity_)
        reserve(std::max(size, capacity_ + capacity_ / 2));
    // The old and new places of the tail can overlap, hence memmove, and it must go before `with`
    // is written.
    if (size_ > at + length)
        std::memmove(units_ + at + with.size(), units_ + at + length, (size_ - at - length) * sizeof(char16_t));
    if (!with.empty())
        std::memcpy(units_ + at, with.data(), with.size() * sizeof(char16_t));
    size_ = size;
}

SimApps::SimApps(const ProcessInfo& process, fs::path base)
    : process_(process)
    , base_(std::move(base))
{
    add(SimApp(process_.pid(), kOwnBundleId, "Velmot"));
}

const SimApp& SimApps::add(SimApp app)
{
    if (app.electron && !app.bundlePath) {
        // Without a name, pid 42 gets "App42.app".
        std::string name = app.name.value_or(fmt::format("App{}", app.pid));
        fs::path bundle = base_ / "Applications" / (name + ".app");
        fs::create_directories(bundle / "Contents/Frameworks/Electron Framework.framework");
        app.bundlePath = bundle.string();
    }
    auto same = std::find_if(apps_.begin(), apps_.end(), [&](const SimApp& known) { return known.pid == app.pid; });
    if (same != apps_.end()) {
        *same = std::move(app);
        return *same;
    }
    // This reference, like the pointers from find(), lasts only until another add() makes the
    // vector grow.
    return apps_.emplace_back(std::move(app));
}

void SimApps::frontmost(std::optional<Pid> pid)
{
    // Bringing the same app forward again still tells the text watchers, but not frontChanged_.
    bool changed = std::exchange(frontmost_, pid) != pid;
    // The focused text the system answers with is now another app's.
    if (pid)
        textChanged(*pid);
    if (changed && frontChanged_)
        frontChanged_();
}

void SimApps::terminate(Pid pid)
{
    for (auto& app : apps_)
        if (app.pid == pid)
            app.terminated = true;
    if (frontmost_ == pid)
        frontmost_.reset();
}

const SimApp* SimApps::find(Pid pid) const
{
    auto it = std::find_if(apps_.begin(), apps_.end(), [pid](const SimApp& app) { return app.pid == pid; });
    return it == apps_.end() ? nullptr : &*it;
}

SimApp* SimApps::find(Pid pid) { return const_cast<SimApp*>(std::as_const(*this).find(pid)); }

SimApp* SimApps::current(Pid pid)
{
    SimApp* app = find(pid);
    if (app && app->focused && refresh_)
        refresh_(pid, *app->focused);
    return app;
}

void SimApps::addWindow(Pid pid, SimWindow window)
{
    SimApp* app = find(pid);
    if (!app)
        return;
    auto same = std::find_if(app->windows.begin(), app->windows.end(), [&](const SimWindow& w) { return w.node == window.node; });
    if (same != app->windows.end())
        *same = std::move(window);
    else
        app->windows.push_back(std::move(window));
}

void SimApps::focusWindow(Pid pid, std::optional<uint64_t> node)
{
    if (SimApp* app = find(pid))
        app->focusedWindow = node;
}

void SimApps::retitle(Pid pid, uint64_t node, std::string title)
{
    if (SimApp* app = find(pid))
        for (auto& window : app->windows)
            if (window.node == node)
                window.title = std::move(title);
}

void SimApps::focusElement(Pid pid, std::optional<SimElement> element)
{
    if (SimApp* app = find(pid)) {
        app->focused = std::move(element);
        textChanged(pid);
    }
}

bool SimApps::receive(std::u16string_view text, bool typed)
{
    SimApp* app = frontmost_ && !text.empty() ? current(*frontmost_) : nullptr;
    // Returns before any element is edited, so the text watchers hear nothing on this path.
    if (app && !app->focused && take_)
        return take_(*app); // an app that keeps its own text answers for its missing field
    if (!app || !app->focused)
        return true;
    // A character outside the basic plane is two units; cutting after one would leave half a
    // surrogate pair.
    if (typed && app->dropsTyping)
        text = text.substr(0, U16_IS_LEAD(text[0]) && text.size() > 1 ? 2 : 1);
    SimElement& element = *app->focused;
    // selection() clamps to the text, so the casts below never see a negative number.
    Range selection = element.selection();
    auto at = static_cast<size_t>(selection.location);
    element.text.replace(at, static_cast<size_t>(selection.length), text);
    // In "hello" with caret 1 and 3 units selected, "ey" gives "heyo" and the caret lands at 3.
    element.caret = static_cast<int64_t>(at + text.size());
    element.selectionLength = 0;
    // The hook sees the element already edited and may put it back, so the watchers are told only
    // afterwards.
    bool taken = !take_ || take_(*app);
    textChanged(app->pid);
    return taken;
}

std::string SimApps::text(Pid pid)
{
    const SimApp* app = current(pid);
    if (!app || !app->focused)
        return {};
    return unicode::toUtf8(app->focused->text.view());
}

Subscription SimApps::whenTextChanges(std::function<void(Pid)> watcher)
{
    uint64_t id = textWatchers_->nextId++;
    textWatchers_->byId.emplace(id, std::move(watcher));
    // The weak pointer lets a subscription end harmlessly after this object is gone.
    return Subscription([weak = std::weak_ptr<TextWatchers>(textWatchers_), id] {
        if (auto watchers = weak.lock())
            watchers->byId.erase(id);
    });
}

void SimApps::textChanged(Pid pid) const
{
    auto copy = textWatchers_->byId; // a watcher may end its own subscription
    for (const auto& [id, watcher] : copy)
        watcher(pid);
}

} // namespace velmot::platform::sim
