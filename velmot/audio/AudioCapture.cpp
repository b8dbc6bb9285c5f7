/*
 * Runs the microphone for takes and mic checks: it picks an input device, opens the input unit,
 * hands out the recorded samples and decides when the unit closes. A take goes from start, which
 * opens or reopens the unit before it sets recording_, to stop, which drains the processing queue,
 * copies the samples and then closes the mic or plans its idle close. Device notifications and
 * waking from sleep pass through hardwareChanged, which gathers them into one delayed rebuild.
 * Bluetooth inputs also borrow the system's default input, and the borrow outlives a plain close
 * so that a rebuild keeps it. The samples, levels and flags that are read together sit under
 * lock_.
 */
#include "velmot/audio/AudioCapture.hpp"

#include "velmot/core/SettingsKey.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/Shortened.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace velmot {

using platform::AudioObjectId;
using platform::Seconds;
using Mode = AudioDevices::Choice::Mode;

// Each bound belongs to the louder class: 0.01 is already tooQuiet and 0.05 is fine, while 0.03 is
// tooQuiet.
MicLevel::Value MicLevel::of(float peak)
{
    if (peak < 0.01f)
        return silent;
    if (peak < 0.05f)
        return tooQuiet;
    return fine;
}

platform::Sound* StartCue::tick()
{
    // made_ is set before the lookup, so a sound that cannot be found is looked up once and later
    // calls return null. Callers must accept a null sound.
    if (!made_) {
        made_ = true;
        tick_ = sounds_.named("Tink");
        if (tick_)
            tick_->setVolume(0.25f);
    }
    return tick_.get();
}

AudioCapture::CaptureError::CaptureError(Kind kind, std::string text, std::string step, platform::OSStatus status)
    : Error(std::move(text))
    , kind_(kind)
    , step_(std::move(step))
    , status_(status)
{
}

AudioCapture::CaptureError AudioCapture::CaptureError::halFailed(std::string step, platform::OSStatus status)
{
    // The text is formatted before step is moved from. Done inside the constructor call, the two
    // could run in either order and the message might lose its step.
    std::string text = fmt::format("{} failed (OSStatus {})", step, status);
    return CaptureError(Kind::halFailed, std::move(text), std::move(step), status);
}

AudioCapture::CaptureError AudioCapture::CaptureError::invalidInputFormat(double sampleRate, uint32_t channels)
{
    return CaptureError(Kind::invalidInputFormat, fmt::format("input format unusable ({:.0f} Hz, {} ch)", sampleRate, channels));
}

AudioCapture::CaptureError AudioCapture::CaptureError::noInputDevice()
{
    return CaptureError(Kind::noInputDevice, "no input device");
}

AudioCapture::CaptureError AudioCapture::CaptureError::converterCreationFailed()
{
    return CaptureError(Kind::converterCreationFailed, "no converter to 16 kHz");
}

// Wraps a call so that it does nothing once self_ has been reset. Locking the weak pointer keeps
// only the cell holding the address alive, not the object, so the wrapped call has to run on the
// thread that destroys the capture.
template <class Call> auto AudioCapture::weakly(Call call)
{
    return [weak = std::weak_ptr<AudioCapture*>(self_), call = std::move(call)]() mutable {
        if (auto self = weak.lock())
            call(**self);
    };
}

AudioCapture::AudioCapture(Facilities facilities, Settings settings, LogSink log, std::filesystem::path borrowRecord)
    : audio_(facilities.audio)
    , runLoop_(facilities.runLoop)
    , clock_(facilities.clock)
    , settings_(std::move(settings))
    , log_(std::move(log))
    , borrowRecord_(std::move(borrowRecord))
    , listenerQueue_("com.velmot.capture.hal", facilities.runLoop.idleTracker())
    , processing_("com.velmot.capture.processing", facilities.runLoop.idleTracker())
{
    wakeObserver_ = facilities.workspaceCenter.observe(std::string(platform::names::workspaceDidWake), nullptr,
        [weak = std::weak_ptr<AudioCapture*>(self_)](const platform::Notification&) {
            if (auto self = weak.lock())
                (*self)->didWake();
        });
}

AudioCapture::~AudioCapture()
{
    // The order matters: the observer goes first, then self_ is dropped so callbacks already
    // queued find nothing, and only then is the mic closed. An exception leaving a destructor
    // would end the program, so a failure is logged instead.
    wakeObserver_.reset();
    self_.reset();
    try {
        closeMic();
    } catch (const std::exception& error) {
        log(std::string("[audio] closing the mic failed: ") + error.what());
    }
}

void AudioCapture::log(std::string_view line) const
{
    if (log_)
        log_(line);
    else
        logStamped(line);
}

void AudioCapture::setOnLevel(std::function<void(float)> onLevel)
{
    // An empty function becomes a null pointer, so "no listener" has one form. The allocation
    // happens before lock_ is taken.
    auto shared = onLevel ? std::make_shared<const std::function<void(float)>>(std::move(onLevel)) : nullptr;
    std::lock_guard lock(lock_);
    onLevel_ = std::move(shared);
}

bool AudioCapture::recording() const
{
    std::lock_guard lock(lock_);
    return recording_;
}

std::vector<float> AudioCapture::samples() const
{
    std::lock_guard lock(lock_);
    return samples_;
}

SampleTail AudioCapture::tail(size_t from, size_t keep) const
{
    std::lock_guard lock(lock_);
    return SampleTail::of(samples_, from, keep);
}

bool AudioCapture::monitoring() const
{
    std::lock_guard lock(lock_);
    return monitoring_;
}

float AudioCapture::latestLevel() const
{
    std::lock_guard lock(lock_);
    return latestLevel_;
}

AudioCapture::TakeSignal AudioCapture::signal() const
{
    std::lock_guard lock(lock_);
    TakeSignal signal = tally_;
    // Frames are counted at 16 kHz, so 8000 leading zero frames give 0.5 seconds. The division is
    // done on the copy's way out, and tally_ itself is left untouched.
    signal.leadingZeroSeconds = static_cast<double>(leadingZeroFrames_) / 16000;
    return signal;
}

// MARK: - Opening and choosing

void AudioCapture::open(const std::string& reason)
{
    // An open unit is kept even if another device is wanted by now. Callers that need the right
    // device go through reopenIfStale, which closes the old unit first.
    if (unit_)
        return;
    auto choice = devices().captureChoice(settings_.preferredDeviceUID, skipPinnedUID_);
    if (!choice)
        throw CaptureError::noInputDevice();
    noteChoice(*choice);
    // The default input is switched before the unit opens, because a Bluetooth microphone that is
    // not the default may stay silent. Failures to open the unit below therefore have to give the
    // borrow back.
    adjustBorrow(choice->device);
    try {
        openUnit(choice->device, choice->mode, reason);
        return;
    } catch (const std::exception& first) {
        // The failed device was already the system's choice, so there is nothing else to try.
        if (choice->mode == Mode::followingDefault) {
            releaseBorrowedDefault();
            throw;
        }
        // The configured device would not open: the system's choice stands in for this take only.
        auto system = devices().captureChoice(std::nullopt, std::nullopt);
        if (!system || system->device.id == choice->device.id) {
            releaseBorrowedDefault();
            throw;
        }
        log(fmt::format("[audio] could not open {} ({}) — using {} for this take", choice->device.name, first.what(),
            system->device.name));
        adjustBorrow(system->device);
        try {
            openUnit(system->device, system->mode, reason);
        } catch (...) {
            releaseBorrowedDefault();
            throw;
        }
    }
}

void AudioCapture::noteChoice(const AudioDevices::Choice& choice)
{
    // The missing microphone is logged once per UID, not at each open. Any other outcome forgets
    // the warning, so a device that returns and is unplugged again is reported again.
    if (settings_.preferredDeviceUID && choice.mode == Mode::followingDefault) {
        if (warnedMissingUID_ != settings_.preferredDeviceUID) {
            warnedMissingUID_ = settings_.preferredDeviceUID;
            log(fmt::format("configured microphone is not connected ({}) — using {} until it returns",
                shortened(*settings_.preferredDeviceUID), choice.device.name));
        }
    } else {
        warnedMissingUID_.reset();
    }
    if (choice.mode == Mode::followingDefault) {
        auto systemDefault = devices().defaultInput();
        // warnedHeadsetUID_ is not reset here, so the line comes back only when a different
        // default is passed over.
        if (systemDefault && *systemDefault != choice.device && warnedHeadsetUID_ != systemDefault->uid) {
            warnedHeadsetUID_ = systemDefault->uid;
            log(fmt::format("system default '{}' is a headset or virtual — using {}", systemDefault->name, choice.device.name));
        }
    }
}

// Returns the first reason that applies, or nothing if the open unit can serve. An unknown wanted
// device is not a reason: with wanted 52 and active 40 the mic is reopened, with wanted empty it
// is kept.
std::optional<std::string> AudioCapture::staleReason(const UnitFacts& facts)
{
    // Just after a wake, a scheduled change does not count by itself, so a take begun within the
    // hold-off can use a unit that still runs. The later checks still apply.
    bool pending = facts.changeScheduled && (!facts.wokeAt || facts.now - *facts.wokeAt >= kWakeHoldOff);
    if (pending)
        return "a hardware change is pending";
    if (!facts.running)
        return "the input unit stopped";
    if (!facts.alive)
        return "the device went away";
    if (facts.wanted && facts.wanted != facts.active)
        return "a different device is wanted now";
    return std::nullopt;
}

void AudioCapture::reopenIfStale(const std::string& reason)
{
    if (!unit_) {
        open(reason);
        return;
    }
    UnitFacts facts;
    if (auto choice = devices().captureChoice(settings_.preferredDeviceUID, skipPinnedUID_))
        facts.wanted = choice->device.id;
    facts.changeScheduled = changePending();
    facts.wokeAt = wokeAt_;
    facts.now = clock_.uptime();
    // A state that cannot be read counts as stopped, and likewise as not alive below, so doubt
    // leads to a reopen.
    auto running = unit_->isRunning();
    facts.running = running && *running;
    if (activeDevice_) {
        facts.active = activeDevice_->id;
        auto alive = audio_.isAlive(activeDevice_->id);
        facts.alive = alive && *alive;
    } else {
        facts.alive = false;
    }
    auto stale = staleReason(facts);
    if (!stale)
        return;
    log("[audio] reopening the mic: " + *stale);
    // This is close and not closeMic: a borrowed default stays borrowed across the gap, and open
    // then adjusts it to the device it picks.
    close();
    open(reason);
}

// MARK: - Takes

bool AudioCapture::start()
{
    if (recording())
        return false;
    // Read before reopenIfStale, which may open the unit. The result is true only when this call
    // took the mic from closed to open; false means either that it was open already or that a take
    // was running.
    bool wasOpen = isOpen();
    cancelIdleClose();
    // The take now owns the open mic. A mic check that ends later goes through the idle rules
    // instead of closing it at once.
    monitorOpenedMic_ = false;
    takeProblem_.reset();
    // Each take starts with a full allowance of rebuilds.
    rebuildTimes_.clear();
    // This may throw, so it comes before recording_ is set: a failed start leaves no take running.
    reopenIfStale("take");
    {
        std::lock_guard lock(lock_);
        samples_.clear();
        tally_ = {};
        leadingZeroFrames_ = 0;
        dropped_ = 0;
        recording_ = true;
    }
    return !wasOpen;
}

std::vector<float> AudioCapture::stop()
{
    if (!recording())
        return {};
    // Every buffer handed over before this call belongs to the take.
    processing_.sync([] { });
    // The samples are copied out and then cleared, so samples_ keeps its capacity for the next
    // take.
    std::vector<float> result;
    int buffers = 0;
    int dropped = 0;
    {
        std::lock_guard lock(lock_);
        recording_ = false;
        result.assign(samples_.begin(), samples_.end());
        samples_.clear();
        buffers = tally_.buffers;
        dropped = dropped_;
    }
    if (dropped > 0)
        log(fmt::format("[audio] {} buffer(s) dropped this take", dropped));
    if (settings_.debug)
        log(fmt::format("[audio] {} buffers", buffers));

    // closeMicAfterTake asked for this while the take ran. closeMic resets the flag, and an
    // always-on microphone is then opened afresh under the current settings.
    if (closeAfterTake_) {
        closeMic();
        if (settings_.alwaysOn) {
            try {
                warmUp();
            } catch (const std::exception&) {
                // As when the setting changed outside a take: the next take opens it.
            }
        }
    } else if (buffers > 0 || monitoring()) {
        scheduleIdleShutdown(); // leaves a monitored microphone open
    } else {
        // A take that got no buffers does not leave its unit waiting for the idle timer, so the
        // next take opens a new one.
        closeMic();
    }
    return result;
}

// The order of the tests decides. A running mic check keeps the mic open, then a borrowed default
// limits the wait to kBorrowedIdle even with alwaysOn, then alwaysOn keeps it open, and only then
// does the idle setting count.
void AudioCapture::scheduleIdleShutdown()
{
    if (monitoring())
        return;
    if (borrowed_) {
        closeIdleAfter(kBorrowedIdle);
        return;
    }
    if (settings_.alwaysOn)
        return;
    double idle = SettingsKey::micIdle.admit(settings_.idleSeconds).value_or(SettingsKey::micIdle.fallback);
    // Zero closes at once. Written as a negation, the test also catches NaN, which would otherwise
    // reach the timer as a delay.
    if (!(idle > 0)) {
        closeMic();
        return;
    }
    closeIdleAfter(Seconds(idle));
}

void AudioCapture::closeIdleAfter(Seconds delay)
{
    // At most one idle close is pending: a newer call replaces the older timer, so the wait counts
    // from the latest call.
    idleShutdown_.cancel();
    idleShutdown_ = runLoop_.postDelayed(delay, platform::ClockKind::uptime, weakly([](AudioCapture& self) {
        // The handle is emptied first, because closeMic cancels idleShutdown_ and should not act
        // on the task that is running.
        self.idleShutdown_ = {};
        self.closeMic();
    }));
}

void AudioCapture::cancelIdleClose()
{
    idleShutdown_.cancel();
    idleShutdown_ = {};
}

void AudioCapture::warmUp()
{
    if (!settings_.alwaysOn)
        return;
    auto choice = devices().captureChoice(settings_.preferredDeviceUID, skipPinnedUID_);
    // With no device found, the call still goes on to open, which throws noInputDevice, so callers
    // must be ready for an exception here.
    if (choice) {
        uint32_t transport = devices().transportOf(choice->device.id);
        // A Bluetooth microphone is never held open ahead of a take.
        if (transport == platform::Transport::bluetooth || transport == platform::Transport::bluetoothLE)
            return;
    }
    open("always on");
}

void AudioCapture::startMonitoring()
{
    cancelIdleClose();
    // The flag is only raised here, not lowered. A second call while the check already holds the
    // mic leaves it set, and the mic still closes when the check ends.
    if (!isOpen())
        monitorOpenedMic_ = true;
    {
        std::lock_guard lock(lock_);
        monitoring_ = true;
        latestLevel_ = 0;
    }
    try {
        reopenIfStale("mic check");
    } catch (...) {
        // monitoring_ was set before the attempt, so it has to be undone before the error is
        // passed on. Otherwise scheduleIdleShutdown would treat the check as running and keep the
        // mic from closing.
        stopMonitoring();
        throw;
    }
}

void AudioCapture::stopMonitoring()
{
    {
        std::lock_guard lock(lock_);
        if (!monitoring_)
            return;
        monitoring_ = false;
    }
    if (recording())
        return; // the take's stop decides
    // A mic that was open before the check, or one that is always on, is handed back to the idle
    // rules. Only a mic opened for the check itself closes right away.
    if (!monitorOpenedMic_ || settings_.alwaysOn) {
        scheduleIdleShutdown();
        return;
    }
    monitorOpenedMic_ = false;
    closeMic();
}

// The full close, as opposed to close alone: it also drops the idle timer, any waiting hardware
// change and the close-after-take request. The borrowed default is returned last, once the unit no
// longer uses the device.
void AudioCapture::closeMic()
{
    cancelIdleClose();
    pendingChange_.cancel();
    pendingChange_ = {};
    pendingReasons_.clear();
    closeAfterTake_ = false;
    close();
    releaseBorrowedDefault();
}

void AudioCapture::closeMicAfterTake()
{
    if (recording()) {
        closeAfterTake_ = true;
        return;
    }
    closeMic();
}

std::optional<AudioDevices::Device> AudioCapture::noteTake(TakeVerdict verdict)
{
    std::optional<std::string> pinned;
    if (settings_.preferredDeviceUID)
        if (auto device = AudioDevices::find(*settings_.preferredDeviceUID, devices().inputs()))
            pinned = device->uid;
    std::optional<std::string> active;
    if (activeDevice_)
        active = activeDevice_->uid;
    bool hadSkip = skipPinnedUID_.has_value();
    skipPinnedUID_ = skipAfterTake(pinned, active, verdict, skipPinnedUID_);
    if (!skipPinnedUID_ || hadSkip)
        return std::nullopt;
    auto stand = devices().captureChoice(settings_.preferredDeviceUID, skipPinnedUID_);
    // Skipping is kept only if it really leads to another device. Otherwise the next take would
    // avoid the pinned microphone with nothing to use in its place.
    if (stand && stand->mode == Mode::fallback) {
        log(fmt::format("[audio] {} sent nothing — the next take uses {}", activeDevice_ ? activeDevice_->name : "?",
            stand->device.name));
        return stand->device;
    }
    // A device that cannot be replaced is not set aside.
    skipPinnedUID_.reset();
    return std::nullopt;
}

AudioCapture::Liveness AudioCapture::liveness(const TakeSignal& signal)
{
    if (signal.buffers == 0)
        return Liveness::noBuffers;
    // Silence has to last before it counts: a take of zeros shorter than kNoSignalSeconds is still
    // ok, and any signal seen rules noSignal out.
    if (!signal.signalSeen && signal.leadingZeroSeconds >= kNoSignalSeconds)
        return Liveness::noSignal;
    return Liveness::ok;
}

std::string_view AudioCapture::livenessName(Liveness liveness)
{
    switch (liveness) {
    case Liveness::ok:
        return "ok";
    case Liveness::noBuffers:
        return "noBuffers";
    case Liveness::noSignal:
        return "noSignal";
    }
    return "";
}

std::optional<std::string> AudioCapture::skipAfterTake(const std::optional<std::string>& pinned,
    const std::optional<std::string>& active, TakeVerdict verdict, const std::optional<std::string>& current)
{
    if (!pinned)
        return std::nullopt;
    switch (verdict) {
    case TakeVerdict::worked:
        return std::nullopt;
    case TakeVerdict::inconclusive:
        return current;
    case TakeVerdict::dead:
        return active == pinned ? pinned : std::nullopt;
    }
    return std::nullopt;
}

// MARK: - Hardware changes

void AudioCapture::registerListeners(AudioObjectId device, bool followingDefault)
{
    struct Row {
        AudioObjectId object;
        platform::AudioProperty property;
        const char* reason;
    };
    std::vector<Row> rows = {
        { platform::kSystemObject, platform::AudioProperty::serviceRestarted, "the audio service restarted" },
        { device, platform::AudioProperty::deviceIsAlive, "the device went away" },
        { device, platform::AudioProperty::nominalSampleRate, "the sample rate changed" },
        { device, platform::AudioProperty::inputStreamConfiguration, "the input channels changed" },
    };
    if (followingDefault)
        rows.push_back({ platform::kSystemObject, platform::AudioProperty::defaultInputDevice, "the default input changed" });
    for (const auto& row : rows) {
        std::string reason = row.reason;
        // The callback arrives on listenerQueue_, so it only posts to the run loop and touches no
        // member. The weak pointer is checked again there, since the capture may be gone by then.
        // The loop is held by reference and must outlive these callbacks.
        auto added = audio_.addListener(row.object, row.property, listenerQueue_,
            [weak = std::weak_ptr<AudioCapture*>(self_), &loop = runLoop_, reason] {
                if (weak.expired())
                    return;
                loop.post([weak, reason] {
                    if (auto self = weak.lock())
                        (*self)->hardwareChanged(reason);
                });
            });
        // A listener that cannot be added only leaves that change unnoticed until the next open.
        if (added)
            listeners_.push_back({ *added });
    }
}

void AudioCapture::removeListeners()
{
    for (const auto& listener : listeners_)
        audio_.removeListener(listener.id);
    listeners_.clear();
}

// Each event restarts the timer, so a burst ends in a single rebuild after the last one. A
// repeated reason is kept once for the log line.
void AudioCapture::hardwareChanged(const std::string& reason)
{
    if (!unit_)
        return;
    if (std::find(pendingReasons_.begin(), pendingReasons_.end(), reason) == pendingReasons_.end())
        pendingReasons_.push_back(reason);
    pendingChange_.cancel();
    Seconds delay = kDebounce;
    // After a wake the rebuild waits out the rest of the hold-off: an event 2 s after waking waits
    // kWakeHoldOff minus 2 s. Long after the wake that value is negative, and kDebounce applies.
    if (wokeAt_)
        delay = std::max(*wokeAt_ + kWakeHoldOff - clock_.uptime(), kDebounce);
    pendingChange_ = runLoop_.postDelayed(
        delay, platform::ClockKind::uptime, weakly([](AudioCapture& self) { self.applyHardwareChange(); }));
}

void AudioCapture::didWake()
{
    // Noted even when the mic is closed, because a unit opened soon afterwards is still subject to
    // the hold-off.
    wokeAt_ = clock_.uptime();
    if (!unit_)
        return;
    log(fmt::format("[audio] woke from sleep — reopening the mic in {}s", static_cast<int>(kWakeHoldOff.count())));
    hardwareChanged("woke from sleep");
}

void AudioCapture::applyHardwareChange()
{
    std::string reason;
    for (const auto& part : pendingReasons_)
        reason += (reason.empty() ? "" : ", ") + part;
    // Cleared before the rebuild, so a change reported from now on starts a list of its own.
    pendingReasons_.clear();
    pendingChange_ = {};
    if (!unit_)
        return;
    // A hardware change gives a set-aside pinned device another chance; during a take the memory stays.
    if (!recording())
        skipPinnedUID_.reset();
    rebuild(reason);
}

// Counts the rebuilds of the last 60 seconds: one made at 100 still counts at 159 and no longer at
// 160.
bool AudioCapture::allowRebuild(std::span<const double> history, double now)
{
    auto recent = std::count_if(history.begin(), history.end(), [now](double t) { return now - t < 60; });
    return recent < kRebuildsPerMinute;
}

std::string AudioCapture::problemDeviceName() const
{
    if (activeDevice_)
        return activeDevice_->name;
    if (auto systemDefault = devices().defaultInput())
        return systemDefault->name;
    return "the system default input";
}

void AudioCapture::rebuild(const std::string& reason)
{
    if (!unit_)
        return;
    double now = clock_.uptime().count();
    if (!allowRebuild(rebuildTimes_, now)) {
        log(fmt::format("[audio] ✗ {} — {} rebuilds in a minute already; not again this take", reason, kRebuildsPerMinute));
        if (recording())
            takeProblem_ = problemDeviceName() + " kept reconfiguring";
        // Past the limit the unit is left as it is, which stops a device that keeps changing from
        // causing endless reopening.
        return;
    }
    std::erase_if(rebuildTimes_, [now](double t) { return !(now - t < 60); });
    // Recorded before the attempt, so failed reopens use up the allowance as well.
    rebuildTimes_.push_back(now);
    close(); // a borrowed default input stays borrowed
    try {
        open("rebuild: " + reason);
    } catch (const std::exception& error) {
        log(fmt::format("[audio] ✗ could not reopen the mic after {}: {}", reason, error.what()));
        // The rebuild runs from a timer with no caller to catch the error, so a running take
        // learns of it through takeProblem_.
        if (recording())
            takeProblem_ = "could not reopen " + problemDeviceName() + " after " + reason;
    }
}

// MARK: - Borrowed default input

std::optional<AudioObjectId> AudioCapture::defaultToRestore(std::optional<AudioObjectId> present, AudioObjectId opening)
{
    // Object 0 means no device. Opening 52 while 40 is the default gives 40 to restore; if 52 is
    // the default already, there is nothing to restore.
    if (!present || *present == 0 || *present == opening)
        return std::nullopt;
    return present;
}

// The old default comes back only if the borrowed device is still the default. Having set 52, a
// present value of 52 is restored, while 61 means the default was changed meanwhile and that
// choice stands.
bool AudioCapture::shouldRestoreDefault(const std::optional<Borrow>& borrow, std::optional<AudioObjectId> present)
{
    return borrow && borrow->restore && present && *present != 0 && *present == borrow->set;
}

void AudioCapture::adjustBorrow(const AudioDevices::Device& device)
{
    auto transport = audio_.transport(device.id);
    // An unreadable transport is treated like a device that is not Bluetooth, and a borrow held
    // for an earlier device ends here.
    if (!transport
        || (*transport != platform::Transport::bluetooth && *transport != platform::Transport::bluetoothLE)) {
        releaseBorrowedDefault();
        return;
    }
    std::optional<AudioObjectId> present;
    if (auto read = audio_.defaultInput())
        present = *read;
    if (present && *present == device.id)
        return; // nothing to borrow; a borrow already held stays as it is
    auto candidate = defaultToRestore(present, device.id);
    if (auto status = audio_.setDefaultInput(device.id); status != 0) {
        log(fmt::format("[audio] could not make {} the default input (OSStatus {}) — it may stay silent", device.name, status));
        return;
    }
    // The default from before the first of several borrows is the one that comes back.
    auto restore = borrowed_ ? borrowed_->restore : candidate;
    // If 52 was borrowed over 40 and 61 follows, this stores restore 40 and set 61, so the release
    // returns to 40.
    borrowed_ = Borrow { restore, device.id, clock_.uptime() };
    if (restore) {
        auto name = audio_.name(*restore);
        auto uid = audio_.uid(*restore);
        // The record holds UIDs because the numeric object ids are not stable between runs of the
        // audio service. It is written only when there is a default to give back.
        if (name && uid)
            BorrowedInput { *uid, device.uid }.write(borrowRecord_);
    }
    log("[audio] borrowed the default input for " + device.name);
}

void AudioCapture::releaseBorrowedDefault()
{
    if (!borrowed_)
        return;
    // borrowed_ is emptied first, so a repeated release does nothing.
    auto borrow = std::exchange(borrowed_, std::nullopt);
    BorrowedInput::clear(borrowRecord_);
    if (!borrow->restore)
        return;
    std::optional<AudioObjectId> present;
    if (auto read = audio_.defaultInput())
        present = *read;
    if (shouldRestoreDefault(borrow, present)) {
        audio_.setDefaultInput(*borrow->restore); // as the system allows; not checked
        return;
    }
    log("[audio] the default input changed while borrowed — leaving it as it is");
}

} // namespace velmot
