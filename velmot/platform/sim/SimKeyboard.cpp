/*
 * Simulates the keyboard: held modifiers, input counters, posted events and the listen-only taps
 * that observe them. An event goes through deliver(), which picks the taps, and deliverTo(), which
 * queues it on each tap's run loop; the callback runs when that loop does. A tap's state is owned
 * by the handle its creator holds, while the keyboard and the queued tasks hold weak references,
 * so dropping the handle ends the tap. The verbs that play a person's input finish with settle(),
 * so that what they queued can run before they return.
 */
#include "velmot/platform/sim/SimKeyboard.hpp"

#include "velmot/platform/RunLoop.hpp"

#include <algorithm>
#include <string_view>

namespace velmot::platform::sim {

struct SimKeyboard::TapState {
    uint64_t id;
    Pid owner;
    uint64_t mask;
    Callback callback;
    bool enabled = false;
    // Not owned: the loop must outlive the attachment.
    RunLoop* loop = nullptr;
    bool invalidated = false;
    // Weak, so a handle that outlives the keyboard finds no watchers and tells nobody.
    std::weak_ptr<Watchers> watchers = {};
    // Events queued on its port that its run loop has not yet handed on.
    size_t queued = 0;

    // Enabling and attaching may come in either order; the tap runs once both are done.
    bool running() const { return enabled && loop && !invalidated; }
};

// Those who watch taps begin to run.
struct SimKeyboard::Watchers {
    std::map<uint64_t, std::function<void(const TapInfo&)>> byId;
    uint64_t nextId = 1;

    // Tells every watcher when the change made `tap` run where it did not before.
    static void afterChange(const TapState& tap, bool wasRunning)
    {
        // Callers note running() before their change and pass it in. Enabling an unattached tap
        // tells nobody, attaching it then tells the watchers once, and moving a running tap to
        // another loop tells nobody.
        auto watchers = tap.watchers.lock();
        if (!watchers || wasRunning || !tap.running())
            return;
        TapInfo info { tap.id, tap.owner, tap.mask, tap.enabled, tap.loop != nullptr };
        // Since the round goes over the copy, a watcher removed by an earlier one is still called
        // this time.
        auto copy = watchers->byId; // a watcher may end its own subscription
        for (const auto& [id, watcher] : copy)
            watcher(info);
    }
};

// The owner's handle. Going away invalidates the tap, so the system forgets it.
class SimKeyboard::Tap final : public EventTap {
public:
    explicit Tap(std::shared_ptr<TapState> state)
        : state_(std::move(state))
    {
    }
    ~Tap() override { invalidate(); }

    void setEnabled(bool enabled) override
    {
        bool wasRunning = state_->running();
        // Invalidation is final: a later enable or attach changes nothing.
        if (!state_->invalidated)
            state_->enabled = enabled;
        Watchers::afterChange(*state_, wasRunning);
    }
    void attach(RunLoop& loop) override
    {
        bool wasRunning = state_->running();
        if (!state_->invalidated)
            state_->loop = &loop;
        Watchers::afterChange(*state_, wasRunning);
    }
    // The enabled flag is kept, so attaching again is enough to make the tap run. Events still
    // queued are dropped if no loop is attached when their turn comes.
    void detach() override { state_->loop = nullptr; }
    void invalidate() override
    {
        state_->invalidated = true;
        state_->enabled = false;
        state_->loop = nullptr;
    }

private:
    std::shared_ptr<TapState> state_;
};

SimKeyboard::SimKeyboard(const ProcessInfo& process, SimPermissions& permissions)
    : process_(process)
    , permissions_(permissions)
    , watchers_(std::make_shared<Watchers>())
{
}

SimKeyboard::~SimKeyboard() = default;

std::unique_ptr<EventTap> SimKeyboard::createListenOnly(uint64_t mask, Callback callback)
{
    // Both permissions are needed, and they are checked only here: a tap that already exists is
    // not affected by this test when one is withdrawn.
    if (!permissions_.accessibilityGranted() || permissions_.inputMonitoring() != HidAccess::granted)
        return nullptr;
    if (faults_.check(Op::createTap))
        return nullptr;
    // A new tap is neither enabled nor attached, so it hears nothing until its owner does both.
    auto state = std::make_shared<TapState>(TapState { nextTapId_++, process_.pid(), mask, std::move(callback) });
    state->watchers = watchers_;
    taps_.push_back(state);
    return std::make_unique<Tap>(std::move(state));
}

std::vector<std::shared_ptr<SimKeyboard::TapState>> SimKeyboard::liveTaps() const
{
    // Dead entries are swept out on each call, so the list needs no notice when a handle goes
    // away. The strong references returned keep the states alive while the caller walks them.
    std::erase_if(taps_, [](const std::weak_ptr<TapState>& tap) {
        auto state = tap.lock();
        return !state || state->invalidated;
    });
    std::vector<std::shared_ptr<TapState>> live;
    for (const auto& tap : taps_)
        live.push_back(tap.lock());
    return live;
}

std::optional<int> SimKeyboard::tapsOwnedBy(Pid pid)
{
    // A planned fault gives nothing, which is distinct from 0, the answer for a process without
    // taps.
    if (faults_.check(Op::listTaps))
        return std::nullopt;
    auto live = liveTaps();
    return static_cast<int>(std::count_if(live.begin(), live.end(), [pid](const auto& tap) { return tap->owner == pid; }));
}

std::vector<TapInfo> SimKeyboard::taps() const
{
    std::vector<TapInfo> infos;
    for (const auto& tap : liveTaps())
        infos.push_back({ tap->id, tap->owner, tap->mask, tap->enabled, tap->loop != nullptr });
    return infos;
}

uint64_t SimKeyboard::modifierFlags(FlagsState state) const
{
    // An override changes only what is read here; events go on carrying the flags in `flags_`.
    auto found = flagsOverride_.find(state);
    return found != flagsOverride_.end() ? found->second : flags_;
}

void SimKeyboard::flagsOverride(FlagsState state, std::optional<uint64_t> flags)
{
    if (flags)
        flagsOverride_[state] = *flags;
    else
        flagsOverride_.erase(state);
}

void SimKeyboard::press(uint16_t keyCode, uint64_t flag)
{
    down_[keyCode] = flag;
    flags_ |= flag;
    deliver({ EventType::flagsChanged, keyCode, flags_, 0 });
    settle();
}

void SimKeyboard::release(uint16_t keyCode, uint64_t flag)
{
    down_.erase(keyCode);
    // Two keys can share a flag, as the left and right Shift do. With both down, releasing one
    // leaves the flag set, and releasing the second clears it.
    bool stillHeld = std::any_of(down_.begin(), down_.end(), [flag](const auto& key) { return key.second == flag; });
    if (!stillHeld)
        flags_ &= ~flag;
    deliver({ EventType::flagsChanged, keyCode, flags_, 0 });
    settle();
}

void SimKeyboard::flags(uint16_t keyCode, uint64_t flags)
{
    flags_ = flags;
    // Forgets keys whose flag is no longer set, so that they cannot keep it alive in a later
    // release(). Bits newly set here gain no held key.
    std::erase_if(down_, [flags](const auto& key) { return (flags & key.second) != key.second; });
    deliver({ EventType::flagsChanged, keyCode, flags_, 0 });
    settle();
}

void SimKeyboard::keyDown(uint16_t keyCode, std::optional<uint64_t> flags, Pid source)
{
    // The session counts every key-down, whoever made it.
    ++counts_[static_cast<size_t>(Counted::keyDown)];
    deliver({ EventType::keyDown, keyCode, flags.value_or(flags_), source });
    settle();
}

void SimKeyboard::disableTap(TapDisabledBy reason, std::optional<uint64_t> id)
{
    KeyEvent notice { reason == TapDisabledBy::timeout ? EventType::tapDisabledByTimeout
                                                       : EventType::tapDisabledByUserInput };
    for (const auto& tap : liveTaps()) {
        if (id && tap->id != *id)
            continue;
        // Switched off before the notice is queued, so events already waiting are dropped when
        // their turn comes unless the tap is enabled again first. The notice itself is marked to
        // pass regardless, but a tap without a loop gets none.
        tap->enabled = false;
        deliverTo(tap, notice, true);
    }
    settle();
}

uint32_t SimKeyboard::eventCount(Counted kind) const { return counts_[static_cast<size_t>(kind)]; }

void SimKeyboard::mouseDown(MouseButton button)
{
    Counted kind = button == MouseButton::left ? Counted::leftMouseDown
        : button == MouseButton::right         ? Counted::rightMouseDown
                                               : Counted::otherMouseDown;
    ++counts_[static_cast<size_t>(kind)];
    // Taps are not told of mouse buttons; only the counter and the input hook see them.
    if (onInput_)
        onInput_();
    settle();
}

void SimKeyboard::failPostsFrom(std::optional<int> n)
{
    // Stores how many posts may still succeed: 3 becomes 2, so two go through and the third and
    // later ones fail until this is called again. 1 or less fails from the next post on.
    postsBeforeFailure_ = n ? std::optional<int>(std::max(*n - 1, 0)) : std::nullopt;
}

bool SimKeyboard::post(const KeyEvent& event)
{
    if (postsBeforeFailure_) {
        // A post refused here leaves no trace: it is neither kept nor counted nor delivered. The
        // allowance is used up before the planned faults are checked, so a post that such a fault
        // refuses still spends one.
        if (*postsBeforeFailure_ == 0)
            return false;
        --*postsBeforeFailure_;
    }
    if (faults_.check(Op::post))
        return false;
    KeyEvent sent = event;
    // Whatever source the caller filled in is replaced by this process, so taps can tell posted
    // events from a person's.
    sent.sourcePid = process_.pid();
    // Only the latest `kPostedKept` events are remembered; the oldest makes room.
    if (posted_.size() == kPostedKept)
        posted_.pop_front();
    posted_.push_back(sent);
    if (sent.type == EventType::keyDown)
        ++counts_[static_cast<size_t>(Counted::keyDown)];
    if (secureInputHeld_ && secureInputHeld_())
        return true; // made and posted; the system drops it
    deliver(sent);
    // Taps get the event queued before the receiver acts on it, and the receiver's answer becomes
    // the result. Nothing settles here, so the tap callbacks wait for the loop to run.
    return !receiver_ || receiver_(sent);
}

namespace {

// What each key of the ANSI keyboard types with no modifier, by key code, on the US layout and on
// the two others by the character they put at that place.
constexpr std::u16string_view kUsKeys[] = {
    u"a", u"s", u"d", u"f", u"h", u"g", u"z", u"x", u"c", u"v", u"\u00a7", u"b", u"q", u"w", u"e", u"r", // 0-15
    u"y", u"t", u"1", u"2", u"3", u"4", u"6", u"5", u"=", u"9", u"7", u"-", u"8", u"0", u"]", u"o", // 16-31
    u"u", u"[", u"i", u"p", u"\r", u"l", u"j", u"'", u"k", u";", u"\\", u",", u"/", u"n", u"m", u".", // 32-47
    u"\t", u" ", u"`", u"\b", u"", u"\x1b", // 48-53
};

// Dvorak and AZERTY move characters between places; every other key types what it does on US.
constexpr std::pair<uint16_t, std::u16string_view> kDvorakKeys[] = {
    { 1, u"o" }, { 2, u"e" }, { 3, u"u" }, { 4, u"d" }, { 5, u"i" }, { 6, u";" }, { 7, u"q" }, { 8, u"j" },
    { 9, u"k" }, { 11, u"x" }, { 12, u"'" }, { 13, u"," }, { 14, u"." }, { 15, u"p" }, { 16, u"f" }, { 17, u"y" },
    { 24, u"]" }, { 27, u"[" }, { 30, u"=" }, { 31, u"r" }, { 32, u"g" }, { 33, u"/" }, { 34, u"c" }, { 35, u"l" },
    { 37, u"n" }, { 38, u"h" }, { 39, u"-" }, { 40, u"t" }, { 41, u"s" }, { 43, u"w" }, { 44, u"z" }, { 45, u"b" },
    { 47, u"v" },
};
// The digit row types symbols when unshifted: key 18 gives `&` where US gives `1`.
constexpr std::pair<uint16_t, std::u16string_view> kAzertyKeys[] = {
    { 0, u"q" }, { 6, u"w" }, { 12, u"a" }, { 13, u"z" }, { 18, u"&" }, { 19, u"\u00e9" }, { 20, u"\"" }, { 21, u"'" },
    { 22, u"\u00a7" }, { 23, u"(" }, { 24, u"-" }, { 25, u"\u00e7" }, { 26, u"\u00e8" }, { 27, u")" }, { 28, u"!" },
    { 29, u"\u00e0" }, { 30, u"$" }, { 33, u"^" }, { 39, u"\u00f9" }, { 41, u"m" }, { 42, u"`" }, { 43, u";" },
    { 44, u"=" }, { 46, u"," }, { 47, u":" }, { 50, u"<" },
};

} // namespace

std::optional<std::u16string> SimKeyboard::translate(uint16_t keyCode) const
{
    auto moved = [keyCode](const auto& table) -> std::optional<std::u16string> {
        for (const auto& [code, text] : table)
            if (code == keyCode)
                return std::u16string(text);
        return std::nullopt;
    };
    std::optional<std::u16string> text;
    switch (layout_) {
    case Layout::none:
        return std::nullopt;
    case Layout::dvorak:
        text = moved(kDvorakKeys);
        break;
    case Layout::azerty:
        text = moved(kAzertyKeys);
        break;
    case Layout::us:
        break;
    }
    // Keys missing from a layout's own table fall back to US. On Dvorak key 12 gives `'` from its
    // table, while key 0 is not listed and gives the US `a`.
    if (!text && keyCode < std::size(kUsKeys))
        text = std::u16string(kUsKeys[keyCode]);
    // A code past the table's end and the empty entry at 52 both mean that the key types nothing.
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

void SimKeyboard::deliver(const KeyEvent& event)
{
    if (onInput_)
        onInput_();
    bool keyEvent = event.type == EventType::keyDown || event.type == EventType::keyUp;
    // Secure input hides key-downs and key-ups from taps, while modifier changes still reach them.
    // The input hook has already run by then.
    if (keyEvent && secureInputHeld_ && secureInputHeld_())
        return;
    for (const auto& tap : liveTaps())
        if (tap->enabled && (tap->mask & eventMaskBit(event.type)))
            deliverTo(tap, event, false);
}

void SimKeyboard::deliverTo(const std::shared_ptr<TapState>& tap, const KeyEvent& event, bool evenWhenDisabled)
{
    if (!tap->loop)
        return;
    // The system queues the event on the tap's port; the run loop hands it to the callback
    // unless the tap went away (or was switched off) in between. A port holds so many events:
    // while its run loop is busy (typing a long take), later ones are lost to that tap.
    if (tap->queued >= kTapQueue && !evenWhenDisabled)
        return;
    ++tap->queued;
    // The task holds the tap weakly, so a queued event does not keep a dropped tap alive.
    tap->loop->post([weak = std::weak_ptr<TapState>(tap), event, evenWhenDisabled] {
        auto state = weak.lock();
        if (!state)
            return;
        // Counted down before the checks, so an event that is then discarded still frees its place
        // in the queue.
        --state->queued;
        if (state->invalidated || !state->loop || !(state->enabled || evenWhenDisabled))
            return;
        // The callback may destroy its own tap; the copy and the strong `state` last until it
        // returns.
        auto callback = state->callback;
        callback(event);
    });
}

void SimKeyboard::settle()
{
    if (settle_)
        settle_();
}

void SimKeyboard::keyUp(uint16_t keyCode, std::optional<uint64_t> flags, Pid source)
{
    // Unlike a key-down, a key-up raises no counter.
    deliver({ EventType::keyUp, keyCode, flags.value_or(flags_), source });
    settle();
}

Subscription SimKeyboard::whenTapRuns(std::function<void(const TapInfo&)> watcher)
{
    uint64_t id = watchers_->nextId++;
    watchers_->byId.emplace(id, std::move(watcher));
    // Holds the watchers weakly, so the subscription may end after the keyboard has gone. Taps
    // already running are not reported to a new watcher.
    return Subscription([weak = std::weak_ptr<Watchers>(watchers_), id] {
        if (auto watchers = weak.lock())
            watchers->byId.erase(id);
    });
}

} // namespace velmot::platform::sim
