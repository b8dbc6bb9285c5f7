#pragma once

#include "velmot/platform/Geometry.hpp"
#include "velmot/platform/ProcessInfo.hpp"
#include "velmot/platform/Types.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmot::platform::sim {

// A window of a simulated application, its frame in accessibility space (from the top left of
// the primary screen).
struct SimWindow {
    uint64_t node = 1;
    std::string title = {};
    Rect frame = { { 100, 100 }, { 800, 600 } };
};

// The UTF-16 text of a simulated field. It grows with realloc, so a long text typed into it is
// moved (for a large block, remapped) rather than copied beside the old block at each growth.
class FieldText {
public:
    FieldText() = default;
    FieldText(std::u16string_view text) { replace(0, 0, text); }
    FieldText(const std::u16string& text)
        : FieldText(std::u16string_view(text))
    {
    }
    FieldText(const char16_t* text)
        : FieldText(std::u16string_view(text))
    {
    }
    FieldText(const FieldText& other)
        : FieldText(other.view())
    {
    }
    FieldText(FieldText&& other) noexcept
        : units_(std::exchange(other.units_, nullptr))
        , size_(std::exchange(other.size_, 0))
        , capacity_(std::exchange(other.capacity_, 0))
    {
    }
    FieldText& operator=(FieldText other) noexcept
    {
        std::swap(units_, other.units_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~FieldText() { std::free(units_); }

    std::u16string_view view() const { return { units_, size_ }; }
    operator std::u16string_view() const { return view(); }
    const char16_t* data() const { return units_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char16_t operator[](size_t at) const { return units_[at]; }
    bool operator==(std::u16string_view other) const { return view() == other; }

    // Room for `capacity` units in all.
    void reserve(size_t capacity);
    // `length` units from `at` give way to `with`.
    void replace(size_t at, size_t length, std::u16string_view with);

private:
    char16_t* units_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The element with keyboard focus in a simulated application: an empty, editable text area
// unless a test says otherwise. Posted text lands at its caret, replacing the selection.
struct SimElement {
    static constexpr uint64_t kNode = 1000;

    uint64_t node = kNode;
    std::optional<std::string> role = "AXTextArea";
    // The "AXEditable" answer; nothing: the element does not support the attribute.
    std::optional<bool> editable = std::nullopt;
    bool valueSettable = true;
    FieldText text = {};
    // Where the selection starts; nothing: at the end of the text.
    std::optional<int64_t> caret = std::nullopt;
    int64_t selectionLength = 0;
    // The rectangle of a range in accessibility space; empty: every unit is a cell of an
    // 8×16-point grid that starts at the focused window's origin, one row per line.
    std::function<std::optional<Rect>(Range)> bounds = {};

    Range selection() const
    {
        int64_t size = static_cast<int64_t>(text.size());
        int64_t location = std::clamp<int64_t>(caret.value_or(size), 0, size);
        return { location, std::clamp<int64_t>(selectionLength, 0, size - location) };
    }
};

// One application of the simulated machine.
struct SimApp {
    explicit SimApp(Pid pid, std::optional<std::string> bundleId = std::nullopt,
        std::optional<std::string> name = std::nullopt)
        : pid(pid)
        , bundleId(std::move(bundleId))
        , name(std::move(name))
    {
    }

    Pid pid;
    std::optional<std::string> bundleId;
    std::optional<std::string> name;
    std::optional<std::string> bundlePath;
    // Made with the Electron framework: a bundle holding "Contents/Frameworks/Electron
    // Framework.framework" is created under the simulated home when no bundle path is given.
    bool electron = false;
    // Loses characters of synthetic typing (as Chromium-based apps do); pastes arrive whole.
    bool dropsTyping = false;
    bool terminated = false;
    // Its accessibility tree.
    std::vector<SimWindow> windows = {};
    std::optional<uint64_t> focusedWindow = std::nullopt;
    std::optional<SimElement> focused = std::nullopt;
};

// The applications running on the simulated machine and which one is in front. This process is
// one of them, as "com.velmot.Velmot". Main sequence only.
class SimApps {
public:
    static constexpr const char* kOwnBundleId = "com.velmot.Velmot";

    // Bundles that must exist on disk are made under `base` (the simulated home).
    SimApps(const ProcessInfo& process, std::filesystem::path base);

    // Adds an application, or replaces the one with the same pid. Answers what was stored.
    const SimApp& add(SimApp app);
    // The application in front from now on; nothing: no application is.
    void frontmost(std::optional<Pid> pid);
    // The process ends: it is no longer listed as running, and leaves the front.
    void terminate(Pid pid);

    // Its accessibility tree: a window added (or replaced by node), focused, retitled; the
    // element with keyboard focus (nothing: none). Unknown pids are ignored.
    void addWindow(Pid pid, SimWindow window);
    void focusWindow(Pid pid, std::optional<uint64_t> node);
    void retitle(Pid pid, uint64_t node, std::string title);
    void focusElement(Pid pid, std::optional<SimElement> element);
    // An application that keeps its fields' text itself (this process's windows) brings its
    // focused element up to date in `refresh` before the system reads or changes it; one for all
    // applications, replacing the one set before.
    void refreshFocus(std::function<void(Pid, SimElement&)> refresh) { refresh_ = std::move(refresh); }
    // Such an application takes text typed or pasted into its focused element into its field in
    // `take`, which answers whether the field holds it now (when not, it leaves the element as the
    // field has it); one for all applications, replacing the one set before.
    void takeText(std::function<bool(SimApp&)> take) { take_ = std::move(take); }
    // Such an application hears each time another app than the one before comes to the front
    // (`frontmost`), after the change; one for all, replacing the one set before.
    void frontChanged(std::function<void()> heard) { frontChanged_ = std::move(heard); }
    // The application, with its focused element as it is now; nothing for an unknown pid.
    SimApp* current(Pid pid);
    // Whose focused element the system-wide element answers with; nothing: the frontmost app's.
    void systemFocus(std::optional<Pid> pid) { systemFocus_ = pid; }
    std::optional<Pid> systemFocusPid() const { return systemFocus_ ? systemFocus_ : frontmost_; }

    // Text arrives at the front application's focused element: typed (an app that drops
    // synthetic typing keeps only the first character of each typed event) or pasted. False when
    // an application that keeps its own text did not take it into a field.
    bool receive(std::u16string_view text, bool typed);
    // The focused element's text as it is now, as UTF-8 ("" without one).
    std::string text(Pid pid);

    std::optional<Pid> frontmostPid() const { return frontmost_; }
    // This process's own pid.
    Pid ownPid() const { return process_.pid(); }
    // Any known application, a terminated one included.
    const SimApp* find(Pid pid) const;
    SimApp* find(Pid pid);
    const std::vector<SimApp>& all() const { return apps_; }

    // `watcher` hears the pid of every application whose focused element's text may have changed
    // (text received, element focused, the app brought to the front), after the change, until the
    // subscription ends.
    Subscription whenTextChanges(std::function<void(Pid)> watcher);

private:
    const ProcessInfo& process_;
    std::filesystem::path base_;
    std::vector<SimApp> apps_;
    std::optional<Pid> frontmost_;
    std::optional<Pid> systemFocus_;
    std::function<void(Pid, SimElement&)> refresh_;
    std::function<bool(SimApp&)> take_;
    std::function<void()> frontChanged_;
    struct TextWatchers {
        std::map<uint64_t, std::function<void(Pid)>> byId;
        uint64_t nextId = 1;
    };
    std::shared_ptr<TextWatchers> textWatchers_ = std::make_shared<TextWatchers>();
    void textChanged(Pid pid) const;
};

} // namespace velmot::platform::sim
