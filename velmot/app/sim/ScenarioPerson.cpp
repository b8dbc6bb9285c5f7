/*
 * Plays a list of timed acts on the simulated machine, driven by timers and posts on the run loop.
 * The clock starts when a key tap runs; schedule() sets one timer for the next act, runDue()
 * performs what has fallen due and then schedules again. An act that has to wait sets
 * waitingSince_, which holds schedule() still until resume() performs that act and adds the wait
 * to waited_, moving all later acts. Since an act may destroy the person, the loop callbacks hold
 * their own copy of alive_ and test it before they touch a member.
 */
#include "velmot/app/sim/ScenarioPerson.hpp"

#include "velmot/app/sim/Scenario.hpp"
#include "velmot/audio/FilePlayback.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/EventTap.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/Menu.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/sim/SimApps.hpp"
#include "velmot/platform/sim/SimAudio.hpp"
#include "velmot/platform/sim/SimHotKeys.hpp"
#include "velmot/platform/sim/SimKeyboard.hpp"
#include "velmot/platform/sim/SimPermissions.hpp"
#include "velmot/platform/sim/SimSession.hpp"
#include "velmot/platform/sim/SimStatusBar.hpp"
#include "velmot/ui/model/TakeStage.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace velmot::platform::sim {

ScenarioPerson::ScenarioPerson(std::vector<PersonAct> acts, PersonReach reach, std::function<void()> quit)
    : acts_(std::move(acts))
    , reach_(reach)
    , quit_(std::move(quit))
{
    reach_.audio.setFilePlayback(audioFilePlayback());
    // next_ walks this list and schedule() looks no further than the first act not yet done, so
    // the times have to rise.
    std::stable_sort(acts_.begin(), acts_.end(), [](const PersonAct& a, const PersonAct& b) { return a.at < b.at; });
    // Each file is made ready for the microphone now: converted only when it is spoken, a long
    // file would keep the take's first moments silent.
    if (auto device = reach_.audio.defaultInput(); device && *device != 0)
        for (auto& act : acts_)
            if (act.verb == PersonAct::Verb::speak) {
                // When this throws, the act keeps the samples it came with and no converted ones.
                try {
                    auto ready = reach_.audio.prepared(*device, { act.audio, act.decoded });
                    act.decoded = ready.decoded;
                    act.converted = ready.converted;
                } catch (const std::exception&) {
                    // Tried again when the act falls due, which logs why it fails.
                }
            }
    // listening_ follows every stage posted, so it falls back to false when the take moves on. The
    // resume is posted so that acts don't run inside the delivery of the notice, and the wait is
    // tested again there because the time limit may have ended it first.
    stages_ = reach_.appCenter.observe(std::string(takeStageChanged), nullptr, [this](const Notification& posted) {
        listening_ = takeStage(posted) == TakeStage::listening;
        if (listening_ && waitingSince_ && waitingFor_ == Waiting::forListening)
            reach_.loop.post([this, alive = alive_] {
                if (*alive && waitingSince_ && waitingFor_ == Waiting::forListening)
                    resume();
            });
    });
    // The key monitor's tap is the one that hears modifier keys; a mouse-moved tap is not.
    auto isKeyTap = [](const TapInfo& tap) { return (tap.mask & eventMaskBit(EventType::flagsChanged)) != 0; };
    // Only the first key tap starts the clock; one that runs again later finds startedAt_ set and
    // changes nothing.
    taps_ = reach_.keyboard.whenTapRuns([this, isKeyTap](const TapInfo& tap) {
        if (!startedAt_ && isKeyTap(tap))
            start();
    });
    // Made late, it counts from now.
    for (const auto& tap : reach_.keyboard.taps())
        if (!startedAt_ && tap.enabled && tap.attached && isKeyTap(tap))
            start();
    // This only reports. A tap that runs after the line is logged still starts the acts.
    if (!startedAt_)
        noTap_ = reach_.loop.postDelayed(kLongestWait, ClockKind::uptime, [this, alive = alive_] {
            if (*alive && !startedAt_)
                logStamped(fmt::format("scenario: no key tap runs after {:g} s: the person's acts wait for one "
                                       "(Accessibility or Input Monitoring may be off)",
                    kLongestWait.count()));
        });
}

ScenarioPerson::~ScenarioPerson()
{
    *alive_ = false;
    // Timers can be called off here; callbacks already posted to the loop have no handle, and find
    // alive_ false instead.
    timer_.cancel();
    noTap_.cancel();
}

void ScenarioPerson::start()
{
    // Taken now and not in the posted callback, so act times count from the moment the tap ran,
    // even if the loop gets to the callback late.
    startedAt_ = reach_.loop.clock().uptime();
    // The monitor is still starting its tap: the first acts run once it is back on the loop.
    reach_.loop.post([this, alive = alive_] {
        if (*alive)
            schedule();
    });
}

void ScenarioPerson::schedule()
{
    // While an act waits, resume() is what carries on; a timer set here would take the place of
    // the one that ends the wait.
    if (next_ >= acts_.size() || waitingSince_)
        return;
    Seconds at = acts_[next_].at;
    // Started at uptime 10 with 1.5 s waited so far, an act at 2 s is due at 13.5; at uptime 12
    // the delay is 1.5 s. An overdue act gets zero and still goes through the loop.
    Seconds delay = std::max(*startedAt_ + waited_ + at - reach_.loop.clock().uptime(), Seconds::zero());
    timer_ = reach_.loop.postDelayed(delay, ClockKind::uptime, [this, at, alive = alive_] {
        if (*alive)
            runDue(at);
    });
}

void ScenarioPerson::runDue(Seconds upTo)
{
    // The timer stands for every act up to its own time; later ones run too when their time has
    // passed meanwhile (a busy loop).
    auto alive = alive_;
    while (next_ < acts_.size()) {
        const PersonAct& act = acts_[next_];
        // An act is left for later only when it lies past upTo and its own moment has not come.
        // The test on upTo lets the act the timer was set for run even if the clock reads slightly
        // short of it.
        if (act.at > upTo && *startedAt_ + waited_ + act.at > reach_.loop.clock().uptime())
            break;
        // next_ is not moved on, so the waiting act is the one resume() performs.
        if (act.verb == PersonAct::Verb::speak && !listening_) {
            wait();
            return;
        }
        // Before anything has been spoken there is no audio to cut short, so the release isn't
        // held back. `due` is worked out from the time waited so far and stays fixed while the
        // microphone catches up.
        if (Seconds due = *startedAt_ + waited_ + act.at;
            act.verb == PersonAct::Verb::release && spoken_ && microphoneBehind(due)) {
            catchUp(due);
            return;
        }
        // Moved on before the act runs, so done() already counts it. After the act only the local
        // `alive` may be read until it is known that the person still exists.
        ++next_;
        perform(act);
        if (!*alive)
            return;
    }
    schedule();
}

void ScenarioPerson::wait()
{
    // The start of the wait also serves as the sign that one is on: schedule() and the stage
    // observer both test it.
    waitingSince_ = reach_.loop.clock().uptime();
    waitingFor_ = Waiting::forListening;
    // The timer for the next act is free while the acts pause, so it carries the time limit. If a
    // take listens first, resume() cancels it.
    timer_ = reach_.loop.postDelayed(kLongestWait, ClockKind::uptime, [this, alive = alive_] {
        if (!*alive)
            return;
        logStamped(fmt::format("scenario: {}: no take listened within {:g} s; spoken anyway", acts_[next_].label,
            kLongestWait.count()));
        resume();
    });
}

void ScenarioPerson::catchUp(Seconds due)
{
    // Unlike the wait for a take, no notice tells when the microphone has caught up, so it is
    // asked again on every buffer period.
    waitingSince_ = reach_.loop.clock().uptime();
    waitingFor_ = Waiting::forMicrophone;
    pollMicrophone(due);
}

void ScenarioPerson::pollMicrophone(Seconds due)
{
    // Each timer makes one check and sets the next. The limit is tested only on these beats, so
    // the wait can run a little past kLongestWait.
    timer_ = reach_.loop.postDelayed(SimAudio::kBufferPeriod, ClockKind::uptime, [this, due, alive = alive_] {
        if (!*alive)
            return;
        if (!microphoneBehind(due)) {
            resume();
        } else if (reach_.loop.clock().uptime() - *waitingSince_ >= kLongestWait) {
            logStamped(fmt::format("scenario: {}: the microphone is still behind after {:g} s; let go anyway",
                acts_[next_].label, kLongestWait.count()));
            resume();
        } else {
            pollMicrophone(due);
        }
    });
}

bool ScenarioPerson::microphoneBehind(Seconds due) const
{
    // With no default input, or with nothing reported as delivered, the answer is no: a release
    // must not hang on a device that will not catch up.
    auto device = reach_.audio.defaultInput();
    if (!device || *device == 0)
        return false;
    // If the buffer period were 0.01 s and the release due at 20.00, delivery up to 19.98 or later
    // would count as on time, and 19.97 as behind.
    auto upTo = reach_.audio.deliveredUpTo(*device);
    // Buffers come on a beat of their own: within two beats of the moment is on time.
    return upTo && *upTo + 2 * SimAudio::kBufferPeriod < due;
}

void ScenarioPerson::resume()
{
    // Needs waitingSince_ set and next_ on the waiting act. If a "speak" at 2 s waits 0.75 s,
    // waited_ grows by 0.75 and a release at 4 s falls due 4.75 s after the start. The wait is
    // cleared before the act runs, or the schedule() that follows would do nothing.
    timer_.cancel();
    waited_ += reach_.loop.clock().uptime() - *waitingSince_;
    waitingSince_.reset();
    // A reference into acts_, which goes with the person: `alive` is tested before act.at is read
    // again.
    const PersonAct& act = acts_[next_++];
    auto alive = alive_;
    perform(act);
    if (*alive)
        runDue(act.at);
}

namespace {

// The system's hot-key modifiers (Carbon's cmdKey, shiftKey, optionKey, controlKey) of held flags.
uint32_t hotKeyModifiers(uint64_t flags)
{
    uint32_t modifiers = 0;
    if (ModifierFlag::isSet(flags, ModifierFlag::command))
        modifiers |= 0x100;
    if (ModifierFlag::isSet(flags, ModifierFlag::shift))
        modifiers |= 0x200;
    if (ModifierFlag::isSet(flags, ModifierFlag::option))
        modifiers |= 0x800;
    if (ModifierFlag::isSet(flags, ModifierFlag::control))
        modifiers |= 0x1000;
    // Command and shift held together give 0x300; flags other than these four are dropped.
    return modifiers;
}

// The first row titled `title`, in the menu or its submenus, depth first.
std::shared_ptr<MenuItem> rowTitled(const Menu& menu, const std::string& title)
{
    for (const auto& item : menu.items()) {
        // A separator or hidden row with the right title is passed over, so a visible one further
        // on can still be found.
        if (item->title() == title && !item->isSeparator() && !item->hidden())
            return item;
        if (auto submenu = item->submenu())
            if (auto found = rowTitled(*submenu, title))
                return found;
    }
    return nullptr;
}

} // namespace

// An act that can't be done is logged under its label and the script goes on; the failures met
// here are not thrown to the loop.
void ScenarioPerson::perform(const PersonAct& act)
{
    auto& keyboard = reach_.keyboard;
    switch (act.verb) {
    case PersonAct::Verb::press:
        // A flag marks a modifier key. An ordinary key is offered to the hot keys with whatever
        // modifiers earlier acts left held, so a shortcut is written as a modifier's press, then
        // the key's.
        if (act.flag) {
            keyboard.press(act.keyCode, act.flag);
        } else {
            keyboard.keyDown(act.keyCode);
            reach_.hotKeys.press(act.keyCode, hotKeyModifiers(keyboard.modifierFlags(FlagsState::combinedSession)));
        }
        return;
    case PersonAct::Verb::release:
        if (act.flag)
            keyboard.release(act.keyCode, act.flag);
        else
            keyboard.keyUp(act.keyCode);
        return;
    case PersonAct::Verb::speak: {
        // Asked for again, as the default may have changed since the files were made ready for the
        // one in use at the start.
        auto device = reach_.audio.defaultInput();
        if (!device || *device == 0) {
            logStamped(fmt::format("scenario: {}: no default input device to speak into", act.label));
            return;
        }
        try {
            auto source = Scenario::heard(act.audio, reach_.permissions.microphone(), act.decoded);
            // The converted samples fit only a source that plays the file; when the permission
            // leads to another kind of source there is nowhere to put them.
            if (auto* file = std::get_if<SimAudio::AudioFile>(&source))
                file->converted = act.converted;
            reach_.audio.setSource(*device, std::move(source));
            // Set only once the device has its source, and not cleared again: from here on every
            // release checks that the microphone has kept up.
            spoken_ = true;
            if (spoke_)
                spoke_();
        } catch (const std::exception& error) {
            logStamped(fmt::format("scenario: {}: {}", act.label, error.what()));
        }
        return;
    }
    case PersonAct::Verb::focus:
        focus(act);
        return;
    case PersonAct::Verb::menu:
        clickMenu(act);
        return;
    case PersonAct::Verb::sleep:
    case PersonAct::Verb::wake:
        reach_.workspaceCenter.post({ std::string(act.verb == PersonAct::Verb::sleep ? names::workspaceWillSleep
                                                                                     : names::workspaceDidWake),
            nullptr, {} });
        return;
    case PersonAct::Verb::lock:
    case PersonAct::Verb::unlock:
        // As the system does: the session says it is locked, then the notice goes out.
        reach_.session.setScreenLocked(act.verb == PersonAct::Verb::lock);
        reach_.distributedCenter.post({ std::string(act.verb == PersonAct::Verb::lock ? names::screenIsLocked
                                                                                      : names::screenIsUnlocked),
            nullptr, {} });
        return;
    case PersonAct::Verb::quit:
        // The callback may destroy the person, so no member is used after it.
        if (quit_)
            quit_();
        return;
    }
}

void ScenarioPerson::focus(const PersonAct& act)
{
    auto& apps = reach_.apps;
    // The app in front is the target until a name replaces it, so an act with only "text" or
    // "editable" changes the focus where the person already is.
    std::optional<Pid> pid = apps.frontmostPid();
    if (!act.name.empty()) {
        // Terminated apps stay in the list, so they are passed over to reach a running one of the
        // same name.
        auto named = std::find_if(apps.all().begin(), apps.all().end(),
            [&](const SimApp& app) { return app.name == act.name && !app.terminated; });
        if (named == apps.all().end()) {
            logStamped(fmt::format("scenario: {}: no app {} runs", act.label, act.name));
            return;
        }
        pid = named->pid;
    }
    if (!pid) {
        logStamped(fmt::format("scenario: {}: no app is in front", act.label));
        return;
    }
    // Done before the app is brought forward, so its new element already has the focus when it
    // gets there.
    if (act.element)
        apps.focusElement(*pid, Scenario::field(act.element->text, act.element->editable));
    apps.frontmost(pid);
}

void ScenarioPerson::clickMenu(const PersonAct& act)
{
    // Both an unset hook and an agent without an item end as a null item, and are told of in the
    // same line below.
    auto* item = reach_.menuBarItem ? reach_.menuBarItem() : nullptr;
    auto menu = item ? item->menu() : nullptr;
    if (!menu) {
        logStamped(fmt::format("scenario: {}: the agent has no menu in the menu bar", act.label));
        return;
    }
    // As a person does: the menu opens (and brings its rows up to date), then the row is chosen.
    item->performClick();
    // Looked up only after the click, since a row found earlier may be gone or renamed once the
    // menu has refreshed.
    auto row = rowTitled(*menu, act.name);
    if (!row || !menu->choose(*row)) {
        logStamped(fmt::format("scenario: {}: no row to click titled {}", act.label, act.name));
        // The click above opened the menu, and no row was chosen, so it has to be closed here.
        menu->close();
    }
}

} // namespace velmot::platform::sim
