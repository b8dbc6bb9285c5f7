/*
 * Checks which modifier key can ask for a rephrase and at what moments holding it counts. The
 * first group asks RephraseModifiers what fits a given hotkey and hands-free key. The second
 * replays key events through HotkeyMonitor::step and a Rephraser in heldThrough, which spells out
 * for itself which events the monitor passes on. The third feeds a whole HotkeyMonitor and checks
 * which events it really passes on, and in what order, so a change to that rule has to be carried
 * over to heldThrough as well.
 */
#include "velmot/input/Hotkey.hpp"
#include "velmot/input/HotkeyMonitor.hpp"
#include "velmot/selftest/rephrase/Rephrase.hpp"
#include "velmot/text/RephraseSettings.hpp"
#include "velmot/text/Rephraser.hpp"

#include <stdexcept>

namespace velmot::rephrasecheck {

namespace {

// An event's flags describe the modifiers down after it, not just the key that changed: ⌥ pressed
// while Fn is held arrives as kFn | kOption, and letting go of Fn as an event without kFn.
constexpr uint64_t kFn = ModifierFlag::fn;
constexpr uint64_t kOption = ModifierFlag::option;
constexpr uint64_t kShift = ModifierFlag::shift;
constexpr uint64_t kControl = ModifierFlag::control;

// One step of a replay; seconds counts from the start of the row, not from the event before.
struct KeyEvent {
    int64_t keyCode;
    uint64_t flags;
    double seconds;
};

// An unknown name throws, so a misspelt key stops the run instead of leaving an empty optional to
// be dereferenced.
Hotkey hotkey(std::string_view name)
{
    auto key = Hotkey::named(name);
    if (!key)
        throw std::logic_error("no push-to-talk key named " + std::string(name));
    return *key;
}

LatchKey latchKey(std::string_view name)
{
    auto key = LatchKey::named(name);
    if (!key)
        throw std::logic_error("no hands-free key named " + std::string(name));
    return *key;
}

// Nothing stays nullopt, which is how both "off" and a lack of fitting options appear in the
// checks.
std::optional<std::string> named(const std::optional<RephraseModifier>& modifier)
{
    return modifier ? std::optional(std::string(rawValue(*modifier))) : std::nullopt;
}

// Replays the push-to-talk state machine and the take's rephrase wiring, as the monitor hands
// flags to the rephraser: whether the take that ended had its modifier held; none when none ended.
std::optional<bool> heldThrough(Context& c, const Hotkey& key, const std::optional<LatchKey>& latch, bool sticky,
    bool fromMenu, const std::vector<KeyEvent>& events)
{
    Rephraser rephraser(c.env.platform(), {});
    // Replaces the engine before any take begins, so the replay does not depend on a model.
    rephraser.setEngine([](const std::string&, RephraseStyle, const RephraseModel&,
                            const std::optional<AppleRephrase::Warm>&, double, std::stop_token) { return std::string(); });
    HotkeyMonitor::State state;
    // The last take's rephrase request, as two plain flags.
    bool requested = false;
    bool held = false;
    // A take begun from the menu has no key press to start it, so the locked mode is set by hand
    // and begin is called here instead of on a pressed event.
    if (fromMenu) {
        state.mode = HotkeyMonitor::Mode::locked;
        rephraser.begin(key, latch);
    }
    const auto start = c.env.clock().wallNow();
    for (const auto& event : events) {
        const auto before = state.mode;
        // Times are built from one start value, so step sees the spacing written in the row and
        // not the speed of this loop.
        const auto at = start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(event.seconds));
        auto stepped = HotkeyMonitor::step(state, key, latch, event.keyCode, event.flags, sticky, at);
        if (stepped == HotkeyMonitor::Event::pressed)
            rephraser.begin(key, latch);
        // An event is handed on in two cases: it takes a locked take to idle, or the take is held
        // and the event still carries the hotkey's flag. In the Sticky Keys row that expects true,
        // ⌥ at 3.9 s finds the mode locked before and after and is dropped; the event at 4.0 s
        // goes from locked to idle with ⌥ in its flags and is handed on.
        bool handed = (before == HotkeyMonitor::Mode::locked && state.mode == HotkeyMonitor::Mode::idle)
            || (before != HotkeyMonitor::Mode::locked && state.mode == HotkeyMonitor::Mode::holding
                && (event.flags & key.flag) == key.flag);
        // Must come before the request is read, because the event that ends a locked take is the
        // very one whose modifier counts.
        if (handed)
            rephraser.flagsChanged(event.flags);
        if (stepped == HotkeyMonitor::Event::released) {
            // Read at the moment of release, so flags that arrive later cannot change the answer.
            // If a row ended several takes, the last would be the one reported.
            auto request = rephraser.request();
            requested = request.has_value();
            held = requested && request->modifierHeld;
        }
    }
    return requested ? std::optional(held) : std::nullopt;
}

} // namespace

void modifier(Context& c)
{
    auto& checks = c.checks;
    checks.heading("RephraseModifier.resolve");
    const Hotkey fn = hotkey("fn");
    const LatchKey shift = latchKey("shift");
    const LatchKey control = latchKey("control");
    const Hotkey rightOption = hotkey("right-option");
    const Hotkey rightShift = hotkey("right-shift");
    const Hotkey leftControl = hotkey("left-control");
    const Hotkey rightCommand = hotkey("right-command");
    // options leaves out the hotkey's own modifier and the hands-free key, and its front is the
    // one preferred. For right-option with ⇧ as the hands-free key, both ⌥ and ⇧ are taken, which
    // leaves control alone. A null latch means there is no hands-free key.
    auto first = [](const Hotkey& key, const LatchKey* latch) {
        auto options = RephraseModifiers::options(key, latch);
        return options.empty() ? std::nullopt : named(options.front());
    };
    using Name = std::optional<std::string>;
    checks.expect(first(fn, nullptr), Name("shift"), "Fn with no hands-free key: ⇧");
    checks.expect(first(fn, &shift), Name("option"), "Fn with ⇧ as the hands-free key: ⌥, not ⇧");
    checks.expect(first(rightShift, &control), Name("option"), "a ⇧ hotkey with ⌃ to go hands-free: ⌥");
    checks.expect(first(rightOption, &shift), Name("control"), "an ⌥ hotkey: ⌃");
    checks.expect(first(leftControl, &shift), Name("option"), "a ⌃ hotkey: ⌥");
    checks.expect(first(rightCommand, &shift), Name("option"), "a ⌘ hotkey: ⌥");
    // A stored choice is kept only while it fits; one that clashes falls back to the front of the
    // options, so "shift" beside a ⇧ hands-free key becomes option. "off" is a choice too and must
    // not be replaced by a default.
    checks.expect(named(RephraseModifiers::resolve("control", fn, &shift)), Name("control"), "a stored choice that fits is kept");
    checks.expect(named(RephraseModifiers::resolve("shift", fn, &shift)), Name("option"), "one that now clashes gives way");
    checks.expect(named(RephraseModifiers::resolve("off", fn, nullptr)), Name(), "off is off");
    std::vector<std::string> offered;
    for (auto option : RephraseModifiers::options(rightOption, &shift))
        offered.emplace_back(rawValue(option));
    checks.expect(offered, { "control" }, "Settings offers only what fits");

    checks.heading("The modifier, from flagsChanged, in each hotkey mode");
    // expected has three values: true or false for a take that ended with or without its modifier,
    // and nullopt when no take ended. key is a reference to the locals above, which therefore have
    // to outlive the rows.
    struct Row {
        const Hotkey& key;
        std::optional<LatchKey> latch;
        bool sticky;
        bool fromMenu;
        std::vector<KeyEvent> events;
        std::optional<bool> expected;
        const char* label;
    };
    const std::optional<LatchKey> latched = shift;
    const std::optional<LatchKey> none;
    // In a held take the modifier needs to be down only at some point: in the first row ⌥ is
    // lifted at 1.2 s, well before the release at 2.0 s, and still counts. In a locked take it has
    // to be down on the event that ends it, so that ⌥ or ⇧ used for typing meanwhile asks for
    // nothing.
    const Row rows[] = {
        { fn, latched, false, false, { { 63, kFn, 0 }, { 58, kFn | kOption, 1.0 }, { 58, kFn, 1.2 }, { 63, 0, 2.0 } }, true, "held: ⌥ during the take" },
        { fn, latched, false, false, { { 58, kOption, 0 }, { 63, kFn | kOption, 0.1 }, { 63, kOption, 2.0 } }, true, "held: ⌥ already down as the take starts" },
        { fn, latched, false, false, { { 63, kFn, 0 }, { 63, 0, 2.0 }, { 58, kOption, 2.1 } }, false, "⌥ after the take ended does not count" },
        { fn, latched, false, false, { { 63, kFn, 0 }, { 56, kFn | kShift, 1.0 }, { 56, kFn, 1.1 }, { 63, 0, 2.0 } }, std::nullopt, "⇧ is the hands-free key: it locks the take, and the release ends nothing" },
        { fn, latched, false, false, { { 63, kFn, 0 }, { 58, kOption, 0.5 }, { 63, kOption, 2.0 } }, false, "held: ⌥ on an event without Fn's flag does not count" },
        { fn, latched, false, false, { { 63, kFn, 0 }, { 56, kFn | kShift, 1.0 }, { 56, kFn, 1.1 }, { 63, 0, 1.2 }, { 58, kOption, 5.0 }, { 58, 0, 5.2 }, { 63, kFn, 8.0 }, { 63, 0, 8.1 } }, false, "hands-free: ⌥ typed while talking (⌥L for @, ⌥E for €) asks for nothing" },
        { fn, latched, false, false, { { 63, kFn, 0 }, { 56, kFn | kShift, 1.0 }, { 56, kFn, 1.1 }, { 63, 0, 1.2 }, { 58, kOption, 7.8 }, { 63, kFn | kOption, 8.0 }, { 63, kOption, 8.1 } }, true, "hands-free: ⌥ held as the tap that finishes it" },
        { fn, latched, false, false, { { 63, kFn, 0 }, { 56, kFn | kShift, 1.0 }, { 56, kFn, 1.1 }, { 63, 0, 1.2 }, { 63, kFn, 8.0 } }, false, "hands-free without ⌥: the latch's ⇧ is no rephrase" },
        { fn, latched, true, false, { { 63, kFn, 0 }, { 58, kFn | kOption, 2.0 }, { 63, 0, 4.0 } }, false, "Sticky Keys: ⌥ tapped during a tapped take asks for nothing" },
        { fn, none, true, false, { { 63, kFn, 0 }, { 56, kFn | kShift, 2.0 }, { 56, kFn, 2.1 }, { 63, 0, 4.0 } }, false, "Sticky Keys: nor does ⇧ for a capital letter, with ⇧ as the modifier" },
        { fn, latched, true, false, { { 63, kFn, 0 }, { 58, kFn | kOption, 3.9 }, { 63, kOption, 4.0 } }, true, "Sticky Keys: ⌥ latched as the tap that ends it" },
        { fn, latched, true, false, { { 63, kFn, 0 }, { 63, 0, 4.0 } }, false, "Sticky Keys without it" },
        { fn, latched, false, true, { { 58, kOption, 1.0 }, { 58, 0, 1.2 }, { 63, kFn, 3.0 } }, false, "from the menu: ⌥ while talking asks for nothing" },
        { fn, latched, false, true, { { 63, kFn | kOption, 3.0 } }, true, "from the menu: ⌥ held as the key ends it" },
        { rightOption, latched, false, false, { { 61, kOption, 0 }, { 58, kOption, 1.0 }, { 61, 0, 2.0 } }, false, "right-⌥ hotkey: the left ⌥ is not the modifier" },
        { rightOption, latched, false, false, { { 61, kOption, 0 }, { 59, kOption | kControl, 1.0 }, { 61, kControl, 2.0 } }, true, "right-⌥ hotkey: ⌃ is" },
        { fn, none, false, false, { { 63, kFn, 0 }, { 63, 0, 2.0 } }, false, "Fn alone is no rephrase" },
    };
    for (const auto& row : rows)
        checks.expect(heldThrough(c, row.key, row.latch, row.sticky, row.fromMenu, row.events), row.expected, row.label);

    checks.heading("HotkeyMonitor.onFlags");
    bool sticky = false;
    std::function<void(uint64_t)> onFlags;
    HotkeyMonitor::Callbacks callbacks;
    callbacks.stickyKeysOn = [&] { return sticky; };
    // Forwards to a variable so that the second half can swap the recorder without building a new
    // monitor. The variable must be set before the first event is fed, since calling an empty
    // std::function throws.
    callbacks.onFlags = [&](uint64_t value) { onFlags(value); };
    HotkeyMonitor monitor(c.env.platform(), fn, shift, std::move(callbacks));
    std::vector<uint64_t> flags;
    onFlags = [&](uint64_t value) { flags.push_back(value); };
    auto feed = [&](uint16_t keyCode, uint64_t value) {
        monitor.handle(platform::EventType::flagsChanged, platform::KeyEvent { platform::EventType::flagsChanged, keyCode, value });
    };
    feed(63, kFn);
    feed(58, kFn | kOption);
    std::vector<bool> option;
    for (auto value : flags)
        option.push_back((value & kOption) == kOption);
    checks.expect(option, { false, true }, "a held take's events reach it, its own press included");
    checks.expect(monitor.mode() == HotkeyMonitor::Mode::locked, false, "and ⌥ during a held take neither locks nor ends it");
    feed(58, kFn);
    feed(63, 0);
    // Four events have been fed by now: the three that carried Fn's flag were passed on, and the
    // release with flags 0 was not.
    checks.expect(flags.size(), size_t(3), "the release, without Fn's flag, does not");

    sticky = true;
    monitor.readSticky(c.env.clock().uptime() + platform::Seconds(10));
    std::vector<std::string> heard;
    // Flags and take events are written to the same list, so their order relative to each other
    // can be checked as well as their number.
    onFlags = [&](uint64_t value) { heard.emplace_back((value & kOption) == kOption ? "⌥" : "flags"); };
    monitor.start([&](HotkeyMonitor::Event event) {
        heard.emplace_back(event == HotkeyMonitor::Event::pressed ? "pressed" : "released");
    });
    // With Sticky Keys on, the press locks the take at once, so it gives "pressed" but no flags,
    // and ⌥ in mid-take gives nothing. The third event ends the take: its flags arrive first, then
    // "released", the order the rephraser needs to see the modifier in time.
    feed(63, kFn);
    feed(58, kFn | kOption);
    feed(63, kOption);
    checks.expect(heard, { "pressed", "⌥", "released" }, "a locked take hears only the event that ends it, and before it ends");
    // The event callback refers to heard, which is declared after the monitor and so destroyed
    // before it; the monitor is stopped while the list still exists.
    monitor.stop();
}

} // namespace velmot::rephrasecheck
