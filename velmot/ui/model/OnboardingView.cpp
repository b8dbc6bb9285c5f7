/*
 * Builds the list of welcome pages a person still needs, moves through it, and works out the
 * words, buttons and side effects of the page on screen. appeared() plans the list and starts two
 * timers and two observers; these feed refresh(), meterUpdate() and stageUpdate(), which push new
 * values through update() so the window redraws. Each move goes through setIndex(), and
 * stepChanged() then does the leaving and entering work: microphone check, saved step, focus, key
 * recording. The saved step links runs: plan() writes it, and isNeeded() and noteOnboarded() read
 * it at a later launch. The text functions mostly come in pairs, a static one that works from its
 * arguments alone and a member that fills them in from current state.
 */
#include "velmot/ui/model/OnboardingView.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/health/DoctorReport.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/ModelStatus.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/OverlayModel.hpp"

#include <algorithm>
#include <cmath>

namespace velmot {

// Without a latch key there is no tip at all, even when a stop phrase is set. With one, the first
// sentence is fixed and the phrase only decides whether the second offers a spoken way to finish
// as well as the tap.
std::optional<std::string> HandsFreeTip::text(
    const Hotkey& key, const std::optional<LatchKey>& latch, const std::optional<std::string>& phrase)
{
    if (!latch)
        return std::nullopt;
    std::string latchName = latch->name;
    bool wordStart = true;
    // Capitalises the first letter of each word, where a word starts after a space or a hyphen:
    // "right shift" becomes "Right Shift". Only a to z are changed, so the bytes of a non-ASCII
    // letter pass through untouched.
    for (auto& c : latchName) {
        if (wordStart && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        wordStart = c == ' ' || c == '-';
    }
    auto label = key.label();
    std::string text = "Hold " + label + ", tap " + latchName + ", then let go: Velmot keeps listening. ";
    if (phrase)
        return text + "Tap " + label + " again, or say \u201C" + *phrase + "\u201D, to finish.";
    return text + "Tap " + label + " again to finish.";
}

} // namespace velmot

namespace velmot::ui {

using platform::HidAccess;
using platform::MicAuth;

namespace {

// These four are opened by primary(): the keyboard pane for the Fn setting, and one privacy list
// for each permission.
constexpr std::string_view kKeyboardSettings = "x-apple.systempreferences:com.apple.Keyboard-Settings.extension";
constexpr std::string_view kMicrophonePrivacy = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
constexpr std::string_view kAccessibilityPrivacy
    = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
constexpr std::string_view kInputMonitoringPrivacy
    = "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

// Reads the setting afresh on each call through a short-lived report. An empty result means no
// value was found, which callers must keep apart from a stored 0.
std::optional<int64_t> fnUsage(platform::Platform& platform) { return DoctorReport(DoctorSystem { platform, {} }).fnUsage(); }

} // namespace

// --- Steps --------------------------------------------------------------------------------------------

std::string_view OnboardingView::rawValue(Step step)
{
    // step() recognises a saved step by comparing it with these strings. If one is changed, a step
    // saved under the old spelling no longer resolves, and isNeeded() then treats that flow as not
    // begun.
    switch (step) {
    case Step::welcome:
        return "welcome";
    case Step::microphone:
        return "microphone";
    case Step::accessibility:
        return "accessibility";
    case Step::inputMonitoring:
        return "inputMonitoring";
    case Step::globeKey:
        return "globeKey";
    case Step::micCheck:
        return "micCheck";
    case Step::tryIt:
        return "tryIt";
    case Step::done:
        return "done";
    }
    return "welcome";
}

std::optional<OnboardingView::Step> OnboardingView::step(std::string_view raw)
{
    // The match is exact, including case: "micCheck" gives a step, "miccheck" gives nothing.
    for (auto step : kAllSteps)
        if (rawValue(step) == raw)
            return step;
    return std::nullopt;
}

std::optional<OnboardingView::Step> OnboardingView::stored(const std::optional<std::string>& raw)
{
    return raw ? step(std::string_view(*raw)) : std::nullopt;
}

bool OnboardingView::isPermission(Step step)
{
    return step == Step::microphone || step == Step::accessibility || step == Step::inputMonitoring;
}

// The probes hold `system` by reference, so it must outlive them. Accessibility is probed with
// false, while primary() passes true at the moment it asks the person; the probes run every second
// and must not ask.
OnboardingView::Permissions OnboardingView::Permissions::of(platform::Permissions& system)
{
    return { [&system] { return system.microphone(); }, [&system] { return system.accessibilityTrusted(false); },
        [&system] { return system.inputMonitoring(); } };
}

bool OnboardingView::Permissions::allGranted() const
{
    // Needs all three functions to be set, since calling an empty std::function throws. The checks
    // stop at the first permission that is missing.
    return microphone() == MicAuth::authorized && accessibility() && inputMonitoring() == HidAccess::granted;
}

// The finished mark counts only as a JSON boolean true; a string "true" or a number is passed
// over. After that a missing permission decides, and last a saved step: with everything granted, a
// saved "globeKey" still gives true, while no saved step or an unknown name gives false.
bool OnboardingView::isNeeded(const Permissions& permissions)
{
    if (auto settings = Config::load(); settings && settings->is_object()) {
        auto found = settings->find(std::string(SettingsKey::onboarded.key));
        if (found != settings->end() && found->is_boolean() && found->get<bool>())
            return false;
    }
    if (!permissions.allGranted())
        return true;
    return stored(Config::stringValue(SettingsKey::onboardingStep.key)).has_value();
}

void OnboardingView::noteOnboarded(bool allGranted)
{
    if (!allGranted || Config::value(SettingsKey::onboarded))
        return;
    // A saved step means the person is part way through the pages. Marking them onboarded here
    // would make isNeeded() return false, and the remaining pages would not be offered again.
    if (stored(Config::stringValue(SettingsKey::onboardingStep.key)))
        return;
    quietly("note that the welcome is done", [] { Config::set(SettingsKey::onboarded.key, true); });
}

// --- Life ---------------------------------------------------------------------------------------------

OnboardingView::OnboardingView(platform::Platform& platform, ViewEnvironment& environment, Inputs inputs)
    : platform_(platform)
    , environment_(environment)
    , inputs_(std::move(inputs))
    , tasks_(platform.pool, platform.runLoop)
{
}

// Timers and subscriptions are released while the members their callbacks use still exist. self_
// is declared last and so destroyed first; from then on a late callback finds its weak pointer
// empty and does nothing.
OnboardingView::~OnboardingView()
{
    tick_.reset();
    meterTick_.reset();
    stages_ = {};
    models_ = {};
}

// plan() runs first so that the timers and observers start on a finished list of steps. Each
// callback holds self_ weakly instead of `this`, so none of them can reach a view that is gone.
void OnboardingView::appeared()
{
    plan();
    std::weak_ptr<OnboardingView*> self = self_;
    auto& loop = platform_.runLoop;
    tick_ = loop.repeating(kTick, kTickTolerance, [self] {
        if (auto view = self.lock())
            (*view)->refresh();
    });
    meterTick_ = loop.repeating(kMeterTick, kMeterTolerance, [self] {
        if (auto view = self.lock())
            (*view)->meterUpdate();
    });
    stages_ = platform_.appCenter.observe(std::string(takeStageChanged), nullptr, [self](const platform::Notification& note) {
        if (auto view = self.lock())
            (*view)->stageUpdate(note);
    });
    // The try-it page reads the model's download, load and failure: it is drawn again as they change.
    if (auto menu = menuBar())
        models_ = menu->model().onChange([self] {
            if (auto view = self.lock())
                (*view)->changed();
        });
}

void OnboardingView::disappeared()
{
    tick_.reset();
    meterTick_.reset();
    stages_ = {};
    models_ = {};
    // Drops the delayed title focus that stepChanged() may have queued. The microphone check and
    // key recording are then ended explicitly, because both run in the menu bar and would outlast
    // this view.
    tasks_.cancel();
    if (!preview())
        stopMicCheck();
    cancelRecording();
}

// --- Flow ---------------------------------------------------------------------------------------------

OnboardingView::Step OnboardingView::current() const { return index_ < steps_.size() ? steps_[index_] : Step::welcome; }

// Reads the key, Sticky Keys and refusals before choosing pages, because the globe page depends on
// the key. Outside preview it drops pages with nothing left to do. Welcome, micCheck, tryIt and
// done are always kept, so the list is never empty and `steps_[at]` is valid.
void OnboardingView::plan()
{
    auto menu = menuBar();
    if (menu)
        key_ = menu->settings().hotkey;
    sticky_ = menu && menu->actions().stickyKeys && menu->actions().stickyKeys();
    denied_ = readDenied();
    if (!preview()) {
        const auto& probes = inputs_.permissions;
        std::vector<Step> kept;
        for (auto step : kAllSteps) {
            switch (step) {
            case Step::microphone:
                // `continue` belongs to the for loop, not the switch: it skips the push_back below
                // and so drops the page. `break` only leaves the switch and keeps the page.
                if (probes.microphone() == MicAuth::authorized)
                    continue;
                break;
            case Step::accessibility:
                if (probes.accessibility())
                    continue;
                break;
            case Step::inputMonitoring:
                if (probes.inputMonitoring() == HidAccess::granted)
                    continue;
                break;
            case Step::globeKey:
                // The page is for the Fn key only, and is dropped when the setting already reads
                // 0. An absent setting does not compare equal to 0, so the page stays.
                if (!(key_ == Hotkey::fn()) || fnUsage(platform_) == 0)
                    continue;
                break;
            default:
                break;
            }
            kept.push_back(step);
        }
        // The index is worked out before `kept` is moved from, and steps_ is filled before
        // setIndex(), which reads the current step out of it.
        auto at = resumeIndex(kept, inputs_.reached);
        steps_ = std::move(kept);
        setIndex(at);
        // setIndex() saves only when the step changes. A first plan that lands on welcome matches
        // the initial shownStep_, so without this call the start of the flow would not be
        // recorded.
        save(steps_[at]);
        changed();
        return;
    }
    // Preview shows the full list whatever is granted, and opens on the requested page. The try-it
    // and microphone pages get sample values, since no dictation or sound check supplies them
    // here.
    steps_.assign(kAllSteps.begin(), kAllSteps.end());
    auto found = std::find(steps_.begin(), steps_.end(), *inputs_.preview);
    setIndex(found == steps_.end() ? 0 : static_cast<size_t>(found - steps_.begin()));
    if (*inputs_.preview == Step::tryIt)
        tried_ = kPreviewSentence;
    if (*inputs_.preview == Step::micCheck) {
        micName_ = std::string(kPreviewMicName);
        level_ = kPreviewLevel;
    }
    changed();
}

// Stops at the first page that is a permission or is not before `reached`. With welcome,
// accessibility, micCheck, tryIt, done and `reached` at tryIt, the result is 1: the missing
// permission comes first. If `reached` is globeKey and that page was dropped, welcome, micCheck,
// tryIt, done also gives 1, the next page after it.
size_t OnboardingView::resumeIndex(const std::vector<Step>& steps, std::optional<Step> reached)
{
    if (!reached)
        return 0;
    for (size_t i = 0; i < steps.size(); ++i)
        if (isPermission(steps[i]) || steps[i] >= *reached)
            return i;
    return steps.empty() ? 0 : steps.size() - 1;
}

// Only a definite refusal counts; a permission not yet asked for is not in the set. Accessibility
// is absent because its probe gives just yes or no, which cannot tell refused from not asked.
// Unset probes are skipped.
std::set<OnboardingView::Step> OnboardingView::readDenied() const
{
    std::set<Step> denied;
    const auto& probes = inputs_.permissions;
    if (probes.microphone) {
        auto mic = probes.microphone();
        if (mic == MicAuth::restricted || mic == MicAuth::denied)
            denied.insert(Step::microphone);
    }
    if (probes.inputMonitoring && probes.inputMonitoring() == HidAccess::denied)
        denied.insert(Step::inputMonitoring);
    return denied;
}

void OnboardingView::refresh()
{
    auto menu = menuBar();
    // Sticky Keys is re-read in preview too, since it changes the wording between "Hold" and
    // "Tap". The permission checks below are not run there.
    update(sticky_, menu && menu->actions().stickyKeys && menu->actions().stickyKeys());
    if (preview())
        return;
    update(denied_, readDenied());
    const auto& probes = inputs_.permissions;
    auto input = probes.inputMonitoring();
    bool trusted = probes.accessibility();
    // Runs on every tick while both permissions are granted, whichever page is showing, so
    // startHotkey must bear repeated calls. It comes before the switch, so listening is requested
    // before the page moves on.
    if (trusted && input == HidAccess::granted && inputs_.startHotkey)
        inputs_.startHotkey();
    // Each case returns after at most one advance(), so a tick moves one page. If Accessibility
    // and Input Monitoring are granted together, the first tick leaves one page and the next tick
    // leaves the other, and each gets its own announcement.
    switch (current()) {
    case Step::microphone:
        if (probes.microphone() == MicAuth::authorized)
            advance("Microphone allowed.");
        return;
    case Step::accessibility:
        if (probes.accessibility())
            advance("Accessibility is on.");
        return;
    case Step::inputMonitoring:
        if (input == HidAccess::granted)
            advance("Input Monitoring is on.");
        return;
    case Step::globeKey:
        if (!DoctorReport::fnConflict(fnUsage(platform_)))
            advance("Fn is set.");
        return;
    default:
        return;
    }
}

void OnboardingView::meterUpdate()
{
    // An empty micName_ means no check is running, so the level stays where it is. Otherwise each
    // tick moves the level from its previous value with the new peak, and a missing callback
    // counts as silence.
    if (preview() || current() != Step::micCheck || !micName_)
        return;
    auto menu = menuBar();
    float peak = menu && menu->actions().soundCheckLevel ? menu->actions().soundCheckLevel() : 0.0f;
    update(level_, LevelMapping::step(level_, peak));
}

void OnboardingView::stageUpdate(const platform::Notification& notification)
{
    update(stage_, takeStage(notification));
}

void OnboardingView::advance(std::optional<std::string> said)
{
    // Written as index_ + 1 so that an empty list also finishes, with no unsigned underflow from
    // size() - 1. On the last page `said` is dropped, because there is no new page to announce.
    if (index_ + 1 >= steps_.size()) {
        finish();
        return;
    }
    auto animation = environment_.display().reduceMotion ? platform::Animation::easeOut(0.2)
                                                         : platform::Animation::easeInOut(0.35);
    platform::withAnimation(animation, [&] { setIndex(index_ + 1); });
    if (said)
        environment_.announce(arrival(*said, index_ + 1, steps_.size(), title(current())));
}

std::string OnboardingView::arrival(std::string_view said, size_t position, size_t count, std::string_view title)
{
    return std::string(said) + " Step " + std::to_string(position) + " of " + std::to_string(count) + ": " + std::string(title);
}

void OnboardingView::finish()
{
    // Counted before the callback, so finished() is already true while the callback runs.
    ++finishCalls_;
    if (inputs_.finish)
        inputs_.finish();
}

// Compares steps, not indexes: plan() can replace the list, and the same index may then mean
// another page. shownStep_ remembers the last page whose entry work was done, so setting the same
// step again does not repeat it.
void OnboardingView::setIndex(size_t index)
{
    update(index_, index);
    auto now = current();
    auto old = std::exchange(shownStep_, now);
    if (old != now)
        stepChanged(old, now);
}

void OnboardingView::stepChanged(Step old, Step now)
{
    // Focus is dropped at once and given back after 0.4 s, just past the longer page animation of
    // 0.35 s in advance(). The task is held by tasks_, so disappeared() can cancel it.
    update(titleFocused_, false);
    tasks_.after(kTitleFocusDelay, [self = std::weak_ptr<OnboardingView*>(self_)] {
        if (auto view = self.lock())
            (*view)->update((*view)->titleFocused_, true);
    });
    if (old == Step::micCheck && !preview())
        stopMicCheck();
    if (now == Step::micCheck && !preview()) {
        // Clears the level left by an earlier check, so the bar does not start out raised.
        update(level_, 0.0);
        startMicCheck();
    }
    if (!preview())
        save(now);
    if (now == Step::tryIt) {
        update(tryFocused_, true);
        // Forgets the stage of a take made on an earlier page, which would otherwise show under
        // the empty box.
        update(stage_, std::nullopt);
    }
    cancelRecording();
}

void OnboardingView::save(Step step)
{
    if (preview())
        return;
    quietly("save the welcome step", [step] { Config::set(SettingsKey::onboardingStep.key, std::string(rawValue(step))); });
}

void OnboardingView::startMicCheck()
{
    // The name stays empty when the menu bar is gone, the callback is unset or it returns nothing.
    // That single empty value drives the rest: micCheckText() reports the failure, meterUpdate()
    // idles and stopMicCheck() has nothing to stop.
    std::optional<std::string> name;
    auto menu = menuBar();
    if (menu && menu->actions().onSoundCheckStart) {
        quietly("start the sound check", [&] { name = menu->actions().onSoundCheckStart(); });
    }
    update(micName_, std::move(name));
}

void OnboardingView::stopMicCheck()
{
    // micName_ doubles as the mark of a running check. It is cleared below, so a second call, for
    // instance from disappeared() after a page change, does not stop the check twice.
    if (micName_) {
        if (auto menu = menuBar(); menu && menu->actions().onSoundCheckStop)
            menu->actions().onSoundCheckStop();
    }
    update(micName_, std::nullopt);
}

void OnboardingView::setTried(std::string text) { update(tried_, std::move(text)); }

std::optional<std::string> OnboardingView::modelFailure() const
{
    auto menu = menuBar();
    if (!menu)
        return std::nullopt;
    auto& model = menu->model();
    if (model.active() || model.loading())
        return std::nullopt;
    return model.failure();
}

bool OnboardingView::voiceOver() const { return platform_.workspace.voiceOverEnabled(); }

// --- Words --------------------------------------------------------------------------------------------

std::string OnboardingView::title(Step step, const Hotkey& key, bool sticky)
{
    auto label = key.label();
    switch (step) {
    case Step::welcome:
        return sticky ? "Tap " + label + ". Talk. Tap it again." : "Hold " + label + ". Talk. Let go.";
    case Step::microphone:
        return "Let Velmot hear you";
    case Step::accessibility:
        return "Let Velmot type for you";
    case Step::inputMonitoring:
        return "Let Velmot notice " + label;
    case Step::globeKey:
        return "Give Fn to Velmot";
    case Step::micCheck:
        return "Say something";
    case Step::tryIt:
        return "Your first sentence";
    case Step::done:
        return "Velmot is in your menu bar";
    }
    return {};
}

std::string OnboardingView::microphoneText(const Hotkey& key, bool sticky, bool denied)
{
    if (denied)
        return "Microphone access is off for Velmot. Turn on Velmot in System Settings \u203A Privacy & Security \u203A "
               "Microphone.";
    auto label = key.label();
    std::string first = sticky ? "It transcribes only from one tap of " + label + " to the next."
                               : "It transcribes only while you hold " + label + ".";
    return first + " Between takes, nothing it hears is kept.";
}

std::string OnboardingView::inputMonitoringText(bool denied)
{
    if (denied)
        return "Input Monitoring is off for Velmot. Turn on Velmot in System Settings \u203A Privacy & Security \u203A "
               "Input Monitoring.";
    return "Input Monitoring tells it when you press and let go. It looks at other keys only to tell a shortcut from "
           "dictation, and keeps nothing you type.";
}

std::string OnboardingView::micCheckText(const std::optional<std::string>& micName)
{
    if (micName)
        return "Listening on " + *micName + ". The bar should move as you talk.";
    return "Could not open the microphone. Pick another one from the Velmot menu bar icon.";
}

std::string OnboardingView::bodyText(Step step) const
{
    switch (step) {
    case Step::welcome:
        return "Your words appear wherever you are typing. Your speech is transcribed on this Mac.";
    case Step::microphone:
        return microphoneText(key_, sticky_, denied_.contains(Step::microphone));
    case Step::accessibility:
        return "Accessibility lets it put your words where your cursor is, in any app. Turn on Velmot in the list that "
               "opens.";
    case Step::inputMonitoring:
        return inputMonitoringText(denied_.contains(Step::inputMonitoring));
    case Step::globeKey:
        return "Set \u201CPress \U0001F310 key to\u201D to Do Nothing, so holding Fn does not also open emoji or switch "
               "keyboards.";
    case Step::micCheck:
        return micCheckText(micName_);
    case Step::tryIt:
        return tryItText();
    case Step::done:
        return "Its icon, at the top right of your screen, has your last transcript, the microphone and the settings.";
    }
    return {};
}

std::string_view OnboardingView::heroSymbol(Step step)
{
    switch (step) {
    case Step::welcome:
        return "";
    case Step::microphone:
        return "mic";
    case Step::accessibility:
        return "character.cursor.ibeam";
    case Step::inputMonitoring:
        return "keyboard";
    case Step::globeKey:
        return "globe";
    case Step::micCheck:
        return "waveform";
    case Step::tryIt:
        return "text.bubble";
    case Step::done:
        return "menubar.arrow.up.rectangle";
    }
    return "";
}

std::string OnboardingView::dotsLabel() const
{
    return "Step " + std::to_string(index_ + 1) + " of " + std::to_string(steps_.size());
}

// --- Buttons ------------------------------------------------------------------------------------------

std::string OnboardingView::primaryTitle() const
{
    auto step = current();
    switch (step) {
    case Step::microphone:
        return denied_.contains(step) ? "Open System Settings" : "Continue";
    case Step::accessibility:
    case Step::inputMonitoring:
        // Follows the branches of primary(): the first press asks, later ones open System
        // Settings. The microphone case above needs no asked_, because its probe itself tells not
        // yet asked from refused.
        return asked_.contains(step) || denied_.contains(step) ? "Open System Settings" : "Continue";
    case Step::globeKey:
        return "Open Keyboard Settings";
    case Step::done:
        return "Done";
    default:
        return "Continue";
    }
}

std::optional<std::string> OnboardingView::secondaryTitle() const
{
    switch (current()) {
    case Step::globeKey:
        return "Not now";
    case Step::tryIt:
        // "Not now" goes away as soon as the box holds text, which is when primaryEnabled() lets
        // Continue be pressed.
        return tried_.empty() ? std::optional<std::string>("Not now") : std::nullopt;
    default:
        return std::nullopt;
    }
}

bool OnboardingView::primaryEnabled() const { return !(current() == Step::tryIt && tried_.empty() && !preview()); }

bool OnboardingView::cancelBound() const { return secondaryTitle() && !recordingKey_; }

void OnboardingView::secondary()
{
    if (secondaryTitle())
        advance();
}

void OnboardingView::primary()
{
    if (!primaryEnabled())
        return;
    auto& probes = inputs_.permissions;
    auto& system = platform_.permissions;
    auto& workspace = platform_.workspace;
    switch (current()) {
    case Step::microphone:
        switch (probes.microphone()) {
        case MicAuth::notDetermined:
            // The answer is ignored here. Once access is allowed, the next refresh() sees it and
            // advances with an announcement.
            system.requestMicrophone([](bool) { });
            return;
        case MicAuth::authorized:
            advance();
            return;
        case MicAuth::restricted:
        case MicAuth::denied:
            workspace.open(kMicrophonePrivacy);
            return;
        case MicAuth::other:
            return;
        }
        return;
    case Step::accessibility:
        if (probes.accessibility()) {
            advance();
        } else if (asked_.contains(Step::accessibility)) {
            workspace.open(kAccessibilityPrivacy);
        } else {
            // update() is given the whole new set, so a copy is changed and handed over. Recording
            // the request before making it turns the button into "Open System Settings" for the
            // next press.
            auto asked = asked_;
            asked.insert(Step::accessibility);
            update(asked_, std::move(asked));
            system.accessibilityTrusted(true);
        }
        return;
    case Step::inputMonitoring:
        if (probes.inputMonitoring() == HidAccess::granted) {
            // A refusal known from an earlier run skips the request and goes straight to System
            // Settings, even if this run has not asked yet.
            advance();
        } else if (!asked_.contains(Step::inputMonitoring) && !denied_.contains(Step::inputMonitoring)) {
            auto asked = asked_;
            asked.insert(Step::inputMonitoring);
            update(asked_, std::move(asked));
            system.requestInputMonitoring();
        } else {
            workspace.open(kInputMonitoringPrivacy);
        }
        return;
    case Step::globeKey:
        workspace.open(kKeyboardSettings);
        return;
    case Step::done:
        if (inputs_.offersLogin && openAtLogin_ && !preview() && inputs_.enableLogin) {
            // Failing to set up open at login is logged and must not keep the person on the last
            // page: advance() runs either way and finishes the flow.
            try {
                inputs_.enableLogin();
            } catch (const std::exception& error) {
                logStamped(std::string("open at login was not set up: ") + error.what());
            }
        }
        advance();
        return;
    default:
        advance();
        return;
    }
}

// --- Meter and try-it --------------------------------------------------------------------------------

double OnboardingView::meterWidth(double level) { return std::max(kMeterWidth * level, kMeterStub); }

std::string OnboardingView::meterValue(double level)
{
    double percent = level * 100;
    // The cast cuts off decimals and does not round: a level of 0.62 reads "62 percent", 0.999
    // reads "99 percent". Infinity and NaN become 0 first, because converting them to an integer
    // is undefined.
    long long whole = std::isfinite(percent) ? static_cast<long long>(percent) : 0;
    return std::to_string(whole) + " percent";
}

std::optional<std::string> OnboardingView::downloadSize(const ModelStatus& status)
{
    if (!status.downloading() || !status.loading())
        return std::nullopt;
    auto model = ModelRegistry::find(*status.loading());
    if (!model)
        return std::nullopt;
    return ModelStatus::size(*model);
}

// Needs both a loading model and a known fraction. The size is added separately, so the line still
// appears without it when the model is not in the registry.
std::optional<std::string> OnboardingView::downloadLine(const ModelStatus& status)
{
    if (!status.loading() || !status.downloadFraction())
        return std::nullopt;
    std::string line = "Downloading the speech model \u00B7 " + ModelStatus::percent(*status.downloadFraction());
    if (auto size = downloadSize(status))
        line += " of " + *size;
    return line;
}

// The order of the tests is the priority. A load failure outranks everything, since no dictation
// can work then; text already in the box outranks a running download; the plain instruction comes
// last.
std::string OnboardingView::tryItText(const TryItFacts& facts)
{
    auto label = facts.key.label();
    std::string verb = facts.sticky ? "Tap" : "Hold";
    if (facts.modelFailure)
        return "The speech model did not load, so nothing can be typed yet.";
    if (!facts.tried.empty())
        return "That is all there is to it. " + verb + " " + label + " in any app.";
    if (facts.loading) {
        std::string size = facts.downloadSize ? " (" + *facts.downloadSize + ")" : "";
        return "The speech model" + size + " is downloading, once. " + verb + " " + label
            + " and talk; it types as soon as it is ready.";
    }
    if (facts.sticky)
        return "Tap " + label + ", say anything, and tap it again.";
    return "Hold " + label + ", say anything, and let go.";
}

std::string OnboardingView::tryItText() const
{
    // The values are positional and must follow the field order of TryItFacts. The last two stay
    // at false and empty if the menu bar is gone.
    TryItFacts facts { key_, sticky_, modelFailure(), tried_, false, std::nullopt };
    if (auto menu = menuBar()) {
        facts.loading = menu->model().loading().has_value();
        facts.downloadSize = downloadSize(menu->model());
    }
    return tryItText(facts);
}

OnboardingView::StageLine OnboardingView::stageLine(
    std::optional<TakeStage> stage, const Hotkey& key, bool sticky, const std::optional<std::string>& downloadLine)
{
    auto label = key.label();
    // With no take under way the line is free for download progress. Once a take has a stage,
    // progress shows only while that take waits for the model; "Listening" or "Typed." takes
    // precedence otherwise.
    if (!stage) {
        if (downloadLine)
            return { *downloadLine, "arrow.down.circle" };
        return { " ", "circle", false, false };
    }
    switch (*stage) {
    case TakeStage::listening:
        return { sticky ? "Listening \u00B7 tap " + label + " again when you are done"
                        : "Listening \u00B7 let go of " + label + " when you are done",
            "waveform" };
    case TakeStage::transcribing:
        return { "Transcribing\u2026", "ellipsis" };
    case TakeStage::typed:
        return { "Typed.", "checkmark.circle" };
    case TakeStage::copied:
        return { "It went to the clipboard instead: click the box and press \u2318V.", "doc.on.clipboard" };
    case TakeStage::failed:
        return { "Nothing came through. Check the microphone and try again.", "exclamationmark.triangle", true };
    case TakeStage::waitingForModel:
        return { downloadLine ? *downloadLine : "Waiting for the speech model to finish loading\u2026", "arrow.down.circle" };
    }
    return { " ", "circle", false, false };
}

OnboardingView::StageLine OnboardingView::stageLine() const
{
    auto menu = menuBar();
    return stageLine(stage_, key_, sticky_, menu ? downloadLine(menu->model()) : std::nullopt);
}

void OnboardingView::tryAgain()
{
    auto menu = menuBar();
    if (!menu)
        return;
    if (auto failed = menu->model().failed())
        menu->chooseModel(*failed, true);
}

// --- Key chooser ------------------------------------------------------------------------------------------

bool OnboardingView::keyChooserShown() const
{
    auto menu = menuBar();
    return menu && menu->canRecordHotkey();
}

std::string OnboardingView::keyRowText() const
{
    if (key_ == Hotkey::fn())
        return "No Fn key on your keyboard?";
    return "Dictating with " + key_.label() + ".";
}

std::optional<std::string> OnboardingView::keyProblemLine() const
{
    // A refusal from the last recording comes before any warning about the current key. Of the fit
    // results only a warning is shown.
    if (keyProblem_)
        return keyProblem_;
    auto fit = key_.fit(voiceOver());
    if (fit.kind == Hotkey::Fit::Kind::warning)
        return fit.text;
    return std::nullopt;
}

void OnboardingView::recordKey()
{
    update(keyProblem_, std::nullopt);
    update(recordingKey_, true);
    environment_.announce("Recording. Press one key on its own, then let go.");
    auto menu = menuBar();
    if (!menu || !menu->canRecordHotkey())
        return;
    // The recording may complete after the window has closed, so the completion holds the view
    // weakly and is dropped if it is gone.
    std::weak_ptr<OnboardingView*> self = self_;
    menu->recordHotkey([self](const HotkeyCaptured& captured) {
        if (auto view = self.lock())
            (*view)->recordCompleted(captured);
    });
}

void OnboardingView::cancelRecording()
{
    // Runs on each page change and when the view goes away, so it must do nothing unless a
    // recording is on; otherwise it would cancel in the menu bar for no reason.
    if (!recordingKey_)
        return;
    if (auto menu = menuBar(); menu)
        menu->cancelRecordHotkey();
    update(recordingKey_, false);
}

void OnboardingView::recordCompleted(const HotkeyCaptured& captured)
{
    // Cleared first, because the advance() below reaches cancelRecording() through stepChanged(),
    // and a finished recording must not be cancelled there.
    update(recordingKey_, false);
    auto line = Hotkey::recordedLine(captured, voiceOver());
    // A chord or Caps Lock is refused: the reason is kept for keyProblemLine() and key_ stays as
    // it was. Only a single other key replaces it.
    if (std::holds_alternative<HotkeyChord>(captured)) {
        update(keyProblem_, std::string(Hotkey::kChordRefusal));
    } else if (const auto& key = std::get<Hotkey>(captured); key.flag == ModifierFlag::capsLock) {
        update(keyProblem_, std::string(Hotkey::kCapsLockRefusal));
    } else {
        update(key_, key);
        // With another key chosen, the Fn setting no longer matters, so the page moves on. The
        // line is passed to advance(), which speaks it together with the new position; returning
        // here avoids announcing it twice.
        if (current() == Step::globeKey && !(key == Hotkey::fn())) {
            advance(line);
            return;
        }
    }
    environment_.announce(line);
}

// --- Done page ----------------------------------------------------------------------------------------

std::optional<std::string> OnboardingView::handsFreeTip() const
{
    std::optional<LatchKey> latch;
    // Hands-free needs a key that is held, so with Sticky Keys on, or `stickyHold` off, latch
    // stays empty and there is no tip. The view passed to resolve() points into `stored`, which
    // has to live until the call returns.
    if (!sticky_ && Config::value(SettingsKey::stickyHold)) {
        auto stored = Config::stringValue(SettingsKey::latchKey.key);
        latch = LatchKey::resolve(stored ? std::optional<std::string_view>(*stored) : std::nullopt, key_);
    }
    return HandsFreeTip::text(key_, latch, Config::stopPhrase());
}

OnboardingView::Transition OnboardingView::transition() const
{
    return environment_.display().reduceMotion ? Transition::fade : Transition::push;
}

bool OnboardingView::increaseContrast() const { return environment_.display().increaseContrast; }

} // namespace velmot::ui
