// A take from the key to the captured audio: the press, listening, the start cue, the
// microphone's liveness, hands-free and the live preview, the release and its failures, the
// hand-over to transcription, interruption and abandonment, and the small helpers both halves
// use. The landing, from the transcribed text to the typed text, is TakeLanding.cpp.

#include "velmot/take/TakeSession.hpp"

#include "velmot/audio/WAVWriter.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/take/TakeInternal.hpp"
#include "velmot/text/RephraseTrigger.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/ui/model/MenuHeaderModel.hpp"

#include <cmath>
#include <exception>

#include <fmt/format.h>

namespace velmot {

namespace {

// Turns a sample count into seconds: 24000 captured samples divided by 16000 give a 1.5 s take.
// The dump writes its WAV with the same rate, held separately as an integer, so the two constants
// have to change together.
constexpr double kRate = 16000;
constexpr uint32_t kDumpRate = 16000;
constexpr std::string_view kAccessOff = "Microphone access is off for Velmot: System Settings › Privacy & Security › Microphone.";

// Squares and sums in double, so a long take does not lose small samples to float rounding. For
// samples 0.6 and 0.8 the squares add up to 1.0, the mean is 0.5 and the result is about 0.707. An
// empty take gives 0 instead of a division by zero. The value is only logged; the rules below
// judge by the peak.
double rootMeanSquare(const std::vector<float>& samples)
{
    if (samples.empty())
        return 0;
    double sum = 0;
    for (float sample : samples)
        sum += static_cast<double>(sample) * sample;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

} // namespace

// --- Values -----------------------------------------------------------------------------------

TakeSession::Live TakeSession::Live::fromFile()
{
    Live live;
    live.preview = Config::value(SettingsKey::preview);
    live.keepFillers = Config::value(SettingsKey::keepFillers);
    live.stopPhrase = Config::stopPhrase();
    live.clipboard = Config::value(SettingsKey::clipboard);
    live.overlay = Config::value(SettingsKey::overlay);
    live.recall = Config::value(SettingsKey::transcriptRecall);
    return live;
}

// Merges three snapshots field by field. A launch value that differs from the file at launch
// counts as an override and holds for the whole run; one that matched the file follows later
// edits. With keepFillers launched true and the file false, it stays true whatever the file says
// now. Launched false with the file false, it becomes true once the file does.
TakeSession::Live TakeSession::Live::resolve(const Live& launch, const Live& fileAtLaunch, const Live& fileNow)
{
    auto pick = [](const auto& launchValue, const auto& atLaunch, const auto& now) {
        return launchValue != atLaunch ? launchValue : now;
    };
    // The initialisers are positional, so their order has to match the order in which Live
    // declares its fields. Preview, keepFillers, clipboard, overlay and recall are all on/off
    // settings, so a swapped pair would still compile.
    return {
        pick(launch.preview, fileAtLaunch.preview, fileNow.preview),
        pick(launch.keepFillers, fileAtLaunch.keepFillers, fileNow.keepFillers),
        pick(launch.stopPhrase, fileAtLaunch.stopPhrase, fileNow.stopPhrase),
        pick(launch.clipboard, fileAtLaunch.clipboard, fileNow.clipboard),
        pick(launch.overlay, fileAtLaunch.overlay, fileNow.overlay),
        pick(launch.recall, fileAtLaunch.recall, fileNow.recall),
    };
}

// Builds the technical form for the log, while message() and pillLine() word the same failure for
// the user. A peak of 0.0042 is printed as silence(peak: 0.004), and 1.5 seconds as 1.50.
std::string TakeSession::TakeFailure::described() const
{
    switch (kind) {
    case Kind::silence:
        return fmt::format("silence(peak: {:.3f})", peak);
    case Kind::unstable:
        return fmt::format("unstable(\"{}\")", text);
    case Kind::nothingRecognised:
        return fmt::format("nothingRecognised(seconds: {:.2f})", seconds);
    case Kind::transcriptionFailed:
        return fmt::format("transcriptionFailed(\"{}\")", text);
    case Kind::captureFailed:
        return fmt::format("captureFailed(\"{}\")", text);
    case Kind::noBuffers:
        return "noBuffers";
    case Kind::noSignal:
        return "noSignal";
    case Kind::connecting:
        return "connecting";
    }
    return {};
}

// --- The rules --------------------------------------------------------------------------------

TakeSession::Outcome TakeSession::classify(const Tally& tally)
{
    auto liveness = AudioCapture::liveness(tally.signal);
    bool ok = liveness == AudioCapture::Liveness::ok;
    float peak = tally.signal.peak;
    // A short hold alone does not make a tap. It must also be quiet or have an input that is not
    // live, so one quick word with a peak at or above kSignalPeak still goes on to be transcribed.
    if (tally.held < kTapSeconds && (peak < kSignalPeak || !ok))
        return Outcome::tap();
    // Has to come before the two liveness failures. An input that is not warm yet may lack buffers
    // or signal simply because it is still switching, and verdict() would otherwise call the
    // device dead.
    if (!ok && !tally.warm)
        return Outcome::failed(TakeFailure::connecting());
    if (liveness == AudioCapture::Liveness::noBuffers)
        return Outcome::failed(TakeFailure::noBuffers());
    if (liveness == AudioCapture::Liveness::noSignal)
        return Outcome::failed(TakeFailure::noSignal());
    if (tally.seconds >= kReportableSeconds && peak < kSignalPeak)
        return Outcome::failed(TakeFailure::silence(peak));
    // Audio shorter than kReportableSeconds gets here even when it is quiet. It is still
    // transcribed, but with realAudio false, so the verdict stays inconclusive and handOver()
    // marks the take as not reportable.
    return Outcome::transcribe(peak >= kSignalPeak);
}

// Condenses the outcome into what noteTake() learns about the device. Only missing buffers or a
// missing signal count as dead, and only a transcribable take with a real peak counts as worked.
// Silence stays inconclusive, since a quiet room produces it on a healthy microphone too.
AudioCapture::TakeVerdict TakeSession::verdict(const Outcome& outcome)
{
    using Verdict = AudioCapture::TakeVerdict;
    switch (outcome.kind) {
    case Outcome::Kind::tap:
        return Verdict::inconclusive;
    case Outcome::Kind::transcribe:
        return outcome.realAudio ? Verdict::worked : Verdict::inconclusive;
    case Outcome::Kind::failed:
        break;
    }
    auto kind = outcome.failure.kind;
    if (kind == TakeFailure::Kind::noBuffers || kind == TakeFailure::Kind::noSignal)
        return Verdict::dead;
    return Verdict::inconclusive;
}

TakeSession::Message TakeSession::message(const TakeFailure& failure, std::string_view device, bool micGranted,
    const std::optional<std::string>& standIn)
{
    using Kind = TakeFailure::Kind;
    std::string name(device);
    // Adds the sentence about the next take's device when there is one. Only the no-buffers and
    // no-signal messages use it, the same two failures that verdict() reports as dead.
    auto withStandIn = [&](std::string body) {
        if (standIn)
            body += " The next take uses " + *standIn + ".";
        return body;
    };
    switch (failure.kind) {
    case Kind::silence:
        return { "Velmot heard only silence", name + " picked up nothing but silence. Is the microphone on and unmuted?" };
    case Kind::unstable:
        return { "Velmot lost the microphone",
            name + " dropped out during the take. What it heard before that is still typed; say the rest again." };
    case Kind::nothingRecognised:
        return { "Velmot caught no words",
            "There was sound from " + name + ", but nothing recognisable. Speak closer, or check the input level." };
    case Kind::transcriptionFailed:
        return { "Velmot couldn’t transcribe that take",
            "The speech model stopped with an error. Try again; if it keeps happening, choose another model in Settings › Model." };
    case Kind::captureFailed:
        return { "Velmot couldn’t open the microphone",
            name + " would not start. Check that it is connected, or choose another microphone in the Velmot menu." };
    case Kind::noBuffers:
        // Without microphone permission the text names the permission instead of the device,
        // because checking cables or switches would not help then. pillLine() makes the same
        // distinction, so both need the same micGranted value.
        return { "Velmot heard nothing",
            withStandIn(micGranted ? name + " is sending no audio. Check that it is connected and switched on."
                                   : std::string(kAccessOff)) };
    case Kind::noSignal:
        return { "Velmot heard nothing",
            withStandIn(micGranted
                    ? name + " is sending no signal — a headset that is off, asleep or muted behind its dongle, or a muted input."
                    : std::string(kAccessOff)) };
    case Kind::connecting:
        return { "Velmot heard nothing yet",
            name + " was still switching to its microphone. Hold the key a moment longer before you speak." };
    }
    return {};
}

std::string TakeSession::pillLine(const TakeFailure& failure, std::string_view device, bool micGranted)
{
    using Kind = TakeFailure::Kind;
    std::string name(device);
    switch (failure.kind) {
    case Kind::silence:
        return "Only silence from " + name + " · nothing typed";
    case Kind::unstable:
        return name + " dropped out";
    case Kind::nothingRecognised:
        return "No words recognised · nothing typed";
    case Kind::transcriptionFailed:
        return "Couldn’t transcribe · nothing typed";
    case Kind::captureFailed:
        return "Couldn’t open " + name + " · nothing typed";
    case Kind::noBuffers:
        return micGranted ? "No audio from " + name + " · nothing typed" : "Microphone access is off · nothing typed";
    case Kind::noSignal:
        return micGranted ? "No signal from " + name + " · nothing typed" : "Microphone access is off · nothing typed";
    case Kind::connecting:
        return name + " is still connecting · nothing typed";
    }
    return {};
}

// Faults of the device, the capture or the model are reported at once. Silence and unrecognised
// sound can be a single slip, so they wait for a streak of 2. failAtRelease() raises the streak
// before asking: a first silent take asks with 1 and is not reported, a second asks with 2 and is.
bool TakeSession::reportsToHealth(const TakeFailure& failure, int streak)
{
    switch (failure.kind) {
    case TakeFailure::Kind::noBuffers:
    case TakeFailure::Kind::noSignal:
    case TakeFailure::Kind::captureFailed:
    case TakeFailure::Kind::unstable:
    case TakeFailure::Kind::transcriptionFailed:
        return true;
    case TakeFailure::Kind::silence:
    case TakeFailure::Kind::nothingRecognised:
        return streak >= 2;
    case TakeFailure::Kind::connecting:
        break;
    }
    return false;
}

// Decides after a release whether the microphone is closed at once. Monitoring has precedence and
// keeps it open even after a failure. A failed take closes it, a tap does so only if the input was
// not live, and a take that goes to transcription leaves it open.
bool TakeSession::closesMic(const Outcome& outcome, const Tally& tally, const MicFacts& mic)
{
    if (mic.monitoring)
        return false;
    switch (outcome.kind) {
    case Outcome::Kind::failed:
        return true;
    case Outcome::Kind::tap:
        return AudioCapture::liveness(tally.signal) != AudioCapture::Liveness::ok;
    case Outcome::Kind::transcribe:
        break;
    }
    return false;
}

// The rule for an abandoned take: close only a microphone that this take opened itself and that
// nothing else needs. If openedMic is true but alwaysOn is also true, the result is false and the
// microphone stays open.
bool TakeSession::closesMic(bool afterAbandon, const MicFacts& mic)
{
    if (!afterAbandon)
        return false;
    return mic.openedMic && !mic.alwaysOn && !mic.borrowed && !mic.monitoring;
}

// A state with a linger time is shown even when the overlay setting is off; the setting governs
// just the states that stay up until something replaces them.
bool TakeSession::showsInPill(const State& state, bool overlaySetting)
{
    return flashSeconds(state).has_value() || overlaySetting;
}

std::optional<double> TakeSession::flashSeconds(const State& state)
{
    if (auto lingers = state.lingers())
        return lingers->count();
    return std::nullopt;
}

// Maps the pill's state to the stage posted to other listeners. Recording and hands-free both
// become listening, and rephrasing counts as transcribing. Notices, tips and the hidden state give
// nullopt, so present() posts nothing for them.
std::optional<TakeStage> TakeSession::stage(const State& state)
{
    switch (state.kind) {
    case State::Kind::recording:
    case State::Kind::handsFree:
        return TakeStage::listening;
    case State::Kind::rephrasing:
    case State::Kind::transcribing:
        return TakeStage::transcribing;
    case State::Kind::waitingForModel:
        return TakeStage::waitingForModel;
    case State::Kind::failed:
        return TakeStage::failed;
    case State::Kind::ready:
        return TakeStage::copied;
    case State::Kind::notice:
    case State::Kind::tip:
    case State::Kind::hidden:
        break;
    }
    return std::nullopt;
}

// Gives no hint when there is no latch key, when the take is already locked, when the hint was
// taught before or when the key has no name. The empty-name test also protects the access to
// name[0] below. A latch named \"space\" gives \"tap Space to go hands-free\".
std::optional<std::string> TakeSession::handsFreeHint(const std::optional<LatchKey>& latch, bool locked, bool taught)
{
    if (!latch || locked || taught || latch->name.empty())
        return std::nullopt;
    std::string name = latch->name;
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return "tap " + name + " to go hands-free";
}

// Takes the headphone test as a function, so the audio devices are queried only when VoiceOver is
// on.
bool TakeSession::cuePlays(bool voiceOver, const std::function<bool()>& headphones) { return voiceOver && headphones(); }

// --- Construction -----------------------------------------------------------------------------

TakeSession::System::System(platform::Platform& platform)
    : runLoop(platform.runLoop)
    , clock(platform.clock)
    , pool(platform.pool)
    , appCenter(platform.appCenter)
    , audio(platform.audio)
    , sounds(platform.sounds)
    , hotKeys(platform.hotKeys)
    , keyboard(platform.keyboard)
    , keyboardLayout(platform.keyboardLayout)
    , permissions(platform.permissions)
    , workspace(platform.workspace)
    , accessibility(platform.accessibility)
    , screens(platform.screens)
    , pasteboards(platform.pasteboards)
    , session(platform.session)
    , defaults(platform.defaults)
    , fileSystem(platform.fileSystem)
    , languageModel(platform.languageModel)
    , http(platform.http)
    , keychain(platform.keychain)
    , application(platform.application)
{
}

TakeSession::TakeSession(AudioCapture& capture, TranscriberHolder& transcribers, MenuBarController& menuBar,
    ui::RecordingOverlay* overlay, Options options, Health& health, Facilities facilities, Lines lines)
    : capture_(capture)
    , transcribers_(transcribers)
    , menuBar_(menuBar)
    , overlay_(overlay)
    , platform_(facilities.system)
    , recall_(facilities.recall)
    , banners_(facilities.banners)
    , postBanner_(std::move(facilities.postBanner))
    , lines_(std::move(lines))
    , injector_({ platform_.pasteboards, platform_.workspace, platform_.keyboardLayout, platform_.keyboard },
          facilities.recall)
    , escape_(platform_.hotKeys)
    , startCue_(platform_.sounds)
    , preview_(platform_.runLoop, platform_.clock, platform_.pool, [this](std::string_view line) { say(line); })
    , options_(std::move(options))
    , rephraser_({ platform_.languageModel, platform_.clock, platform_.pool },
          OMLX::rephraseChat(platform_.http, platform_.keychain))
    , health_(health)
{
    // This snapshot is the baseline that Live::resolve() compares against on every press. It has
    // to stay as it was at launch; refreshing it later would make ordinary launch values look like
    // overrides.
    fileAtLaunch_ = Live::fromFile();
    launchLive_.preview = options_.wantPreview;
    launchLive_.keepFillers = options_.keepFillers;
    // A stop phrase switched off at launch becomes nullopt, not an empty text. If the file held a
    // phrase at launch, the two differ, so resolve() keeps the phrase off for the whole run.
    launchLive_.stopPhrase = options_.wantStopPhrase ? std::optional(options_.phraseText) : std::nullopt;
    launchLive_.clipboard = options_.useClipboard;
    // There is no launch option for the overlay. Copying the file's value makes the two equal, so
    // resolve() always picks the file's current setting.
    launchLive_.overlay = fileAtLaunch_.overlay;
    launchLive_.recall = options_.useRecall;
    live_ = launchLive_;

    refreshVocabulary();

    if (overlay_)
        overlay_->micOpen = [&capture] { return capture.recording(); };

    if (!options_.useRecall)
        quietly("delete the last transcript", [] { TranscriptRecall::clear(); });
    // The dump always holds a capture of this run.
    std::error_code ignored;
    std::filesystem::remove(dumpURL(), ignored);

    willTerminate_ = platform_.appCenter.observe(std::string(platform::names::applicationWillTerminate), nullptr,
        [weak = Weak(self_)](const platform::Notification&) {
            // The notification can arrive after the session is gone, so the observer holds it
            // weakly and leaves if the lock fails.
            auto self = weak.lock();
            if (!self)
                return;
            TakeSession& session = **self;
            // Asks running transcriptions to stop: handOver() passes this source's token to each
            // transcribe() call.
            session.quitting_.request_stop();
            const auto& running = session.rephraser_.running();
            if (!running)
                return;
            // A rewrite still running at quit has not delivered its text, so the text it was given
            // is copied for recovery. If no rewrite is running, the return above leaves the
            // clipboard alone.
            bool copied = session.recall_.copy(running->text, TranscriptRecall::Copy::recovery);
            session.stamp(std::string("  quitting mid-rewrite — ")
                + (copied ? "the take is on the clipboard" : "copying it failed"));
        });
}

TakeSession::~TakeSession() = default;

void TakeSession::refreshVocabulary()
{
    auto url = VocabularyCorrector::resolvedURL();
    if (!vocabulary_.refresh(url))
        return;
    size_t terms = vocabulary_.corrector ? vocabulary_.corrector->terms().size() : 0;
    say(fmt::format("vocabulary: {} term(s) from {}", terms, url.string()));
}

// --- Small helpers ----------------------------------------------------------------------------

void TakeSession::later(double seconds, platform::ClockKind kind, std::function<void(TakeSession&)> step)
{
    // Runs a step later without keeping the session alive; if the session is gone by then, the
    // step is dropped. The delay does not tie the step to a take, so a step that belongs to one
    // has to check generation_.isCurrent() itself.
    platform_.runLoop.postDelayed(platform::Seconds(seconds), kind, [weak = Weak(self_), step = std::move(step)] {
        if (auto self = weak.lock())
            step(**self);
    });
}

void TakeSession::say(std::string_view line) const
{
    if (lines_.say)
        lines_.say(line);
    else
        logLine(line);
}

void TakeSession::stamp(std::string_view line) const
{
    if (lines_.stamp)
        lines_.stamp(line);
    else
        logStamped(line);
}

double TakeSession::uptime() const { return platform_.clock.uptime().count(); }

bool TakeSession::inputWarm() const
{
    const auto& borrow = capture_.borrowed();
    return warm(borrow ? std::optional(borrow->at.count()) : std::nullopt, uptime());
}

// Prefers the device the capture is using, then the system's default input, then a fixed phrase,
// so messages always have something to name.
std::string TakeSession::deviceName() const
{
    if (const auto& active = capture_.activeDevice())
        return active->name;
    if (auto fallback = AudioDevices(platform_.audio).defaultInput())
        return fallback->name;
    return "the system default input";
}

bool TakeSession::micGranted() const { return platform_.permissions.microphone() == platform::MicAuth::authorized; }

void TakeSession::resetMenuBar()
{
    menuBar_.setTakeState({});
}

void TakeSession::hideOverlay()
{
    if (overlay_)
        overlay_->hide();
}

void TakeSession::stopPreview()
{
    preview_.cancel();
    previewRunning_ = false;
}

// --- Presenting -------------------------------------------------------------------------------

void TakeSession::present(const State& state)
{
    // States with a linger time are flashed and disappear by themselves; the others stay until the
    // next state or hide(). The announcement and the stage post below do not depend on the overlay
    // setting.
    if (overlay_ && showsInPill(state, live_.overlay)) {
        if (auto seconds = flashSeconds(state))
            overlay_->flash(state, platform::Seconds(*seconds));
        else
            overlay_->show(state);
    }
    // Recording and hands-free are not spoken, as the announcement would sound while the
    // microphone is listening.
    if (state.kind != State::Kind::recording && state.kind != State::Kind::handsFree) {
        if (auto label = state.label(std::nullopt))
            announce(*label);
    }
    if (auto posting = stage(state))
        post(*posting);
}

// Without an overlay the workspace speaks for it.
void TakeSession::announce(const std::string& text)
{
    if (overlay_)
        overlay_->announce(text);
    else if (platform_.workspace.voiceOverEnabled())
        platform_.workspace.announce(text, 0);
}

void TakeSession::post(TakeStage stage)
{
    // Remembers that listeners have heard of this take. finish(), interrupt() and abandon() later
    // use it to decide whether a discarded take needs a closing failed stage.
    posted_ = true;
    platform_.appCenter.post(takeStageNotification(stage));
}

// --- Starting a take --------------------------------------------------------------------------

void TakeSession::begin(HotkeyMonitor& monitor)
{
    pressBegan_ = uptime();
    monitor_ = &monitor;
    monitorAlive_ = monitor.alive();
    // Settings are resolved once per press and stay fixed for the take. handOver() copies them
    // into the landing's context, so an edit to the file takes effect from the next press.
    live_ = Live::resolve(launchLive_, fileAtLaunch_, Live::fromFile());
    escape_.stop();

    bool opened = false;
    try {
        // If start() throws, the method returns before generation_ advances. An earlier take that
        // is still being transcribed therefore stays the current one, and none of the delayed
        // steps below are scheduled.
        opened = capture_.start();
    } catch (const std::exception& error) {
        say(std::string("capture failed: ") + error.what());
        ++failureStreak_;
        auto failure = TakeFailure::captureFailed(error.what());
        auto device = deviceName();
        bool granted = micGranted();
        auto text = message(failure, device, granted, std::nullopt);
        stamp("  ✗ " + failure.described() + " — " + text.title + ": " + text.body);
        present(State::failed(pillLine(failure, device, granted)));
        health_.report(std::string(kTakeFailed), text.title, text.title, text.body);
        return;
    }

    openedMic_ = opened;
    // The number returned here identifies the take. Delayed steps carry it and do nothing once a
    // newer press has started, which keeps a late timer from acting on the wrong take.
    int take = generation_.start();
    handsFree_ = false;
    platform_.application.checkKeyboard();
    // The target is recorded at the press, and handOver() passes this value on, so it reflects the
    // focus when the take began and not when the text is ready.
    focus_ = FocusTarget::current(platform_.focus());
    key_ = monitor.hotkey().label();
    posted_ = false;
    rephraser_.begin(monitor.hotkey(), monitor.latch());
    say("● recording");
    showListening(take);
    watchLiveness(take);
    teachHandsFree(take);
    refreshVocabulary();
    if (live_.preview)
        startPreview();
}

void TakeSession::showListening(int take)
{
    later(kPillDelay, platform::ClockKind::continuous, [take](TakeSession& session) {
        // By the time the delay ends, the take may be over, replaced or already hands-free. In the
        // last case posted_ is set, and showing the plain recording state would overwrite the
        // hands-free pill.
        if (!session.generation_.isCurrent(take) || !session.capture_.recording() || session.posted_)
            return;
        session.present(State::recording(session.key_));
        session.menuBar_.setTakeState({ true, false, false });
        session.listening(take);
    });
}

void TakeSession::listening(int take)
{
    // Both the delayed pill and enterHandsFree() call this, in either order. The take number lets
    // the first call through and stops the second, so the start cue is not played twice.
    if (listened_ == take)
        return;
    listened_ = take;
    // Connecting means that the input is not warm and no signal has been seen. Either one ends the
    // wait, so audio that arrives early lets the cue play without waiting for the input to count
    // as warm.
    bool connecting = !inputWarm() && !capture_.signal().signalSeen;
    if (!connecting) {
        playStartCue();
        return;
    }
    auto device = deviceName();
    if (overlay_ && overlay_->model().connecting.get() != device)
        overlay_->model().connecting.set(device);

    // The first check runs at once, then one follows every 0.05 s while the take is current and
    // still connecting.
    auto poll = std::make_shared<std::function<void(TakeSession&)>>();
    *poll = [take, poll](TakeSession& session) {
        bool current = session.generation_.isCurrent(take) && session.capture_.recording();
        bool stillConnecting = current && !session.inputWarm() && !session.capture_.signal().signalSeen;
        if (stillConnecting) {
            session.later(0.05, platform::ClockKind::continuous, *poll);
            return;
        }
        if (!current)
            return;
        if (session.overlay_ && session.overlay_->model().connecting.get())
            session.overlay_->model().connecting.set(std::nullopt);
        // The wait can end because the input became warm without any signal. The cue would then
        // invite speech into a dead microphone, so the last liveness look runs instead. The looks
        // timed by watchLiveness() may already have passed, having returned early because the
        // input was not warm.
        if (session.capture_.signal().signalSeen)
            session.playStartCue();
        else
            session.checkLiveness(take, true);
    };
    (*poll)(*this);
}

void TakeSession::playStartCue()
{
    if (!cuePlays(platform_.workspace.voiceOverEnabled(), [this] { return AudioDevices(platform_.audio).outputIsHeadphones(); }))
        return;
    // tick() can give a null pointer, in which case no cue plays. Stopping first lets a tick that
    // is still sounding start over.
    if (auto* tick = startCue_.tick()) {
        tick->stop();
        tick->play();
    }
}

void TakeSession::watchLiveness(int take)
{
    later(kLivenessFirstLook, platform::ClockKind::uptime, [take](TakeSession& session) { session.checkLiveness(take, false); });
    later(1.5, platform::ClockKind::uptime, [take](TakeSession& session) { session.checkLiveness(take, true); });
}

// The early look may repair, the last look only warns. Both stay quiet while the input is not warm
// or a wake from sleep is too recent, since missing audio is no proof of a fault then.
void TakeSession::checkLiveness(int take, bool last)
{
    if (!generation_.isCurrent(take) || !capture_.recording())
        return;
    double now = uptime();
    if (auto woke = capture_.wokeAt(); woke && now - woke->count() < AudioCapture::kWakeHoldOff.count())
        return;
    if (!inputWarm())
        return;
    auto signal = capture_.signal();
    auto liveness = AudioCapture::liveness(signal);
    if (!last) {
        // Only a complete lack of buffers triggers a rebuild at the early look. Buffers without a
        // signal are left until the last look.
        if (liveness == AudioCapture::Liveness::noBuffers)
            capture_.rebuild("no buffers 0.6s into the take");
        return;
    }
    // A live signal is not enough to skip the warning: a problem recorded by the capture during
    // this take raises it as well.
    if (liveness == AudioCapture::Liveness::ok && !capture_.takeProblem())
        return;
    auto device = deviceName();
    stamp("  ⚠ " + device + " is sending no signal 1.5s into the take (" + std::string(AudioCapture::livenessName(liveness))
        + ")");
    if (overlay_)
        overlay_->model().warning.set("No signal from " + device);
}

void TakeSession::teachHandsFree(int take)
{
    // monitor_ is a raw pointer, so it may be used only while monitorAlive_ can be locked. The
    // delayed step locks it again, because the monitor can disappear before the hint is due.
    auto alive = monitorAlive_.lock();
    if (taughtHandsFree_ || !alive || !monitor_->latch())
        return;
    later(kHintAfter, platform::ClockKind::uptime, [take](TakeSession& session) {
        if (!session.generation_.isCurrent(take) || !session.capture_.recording() || !session.live_.overlay
            || !session.overlay_)
            return;
        auto alive = session.monitorAlive_.lock();
        bool locked = session.handsFree_ || !alive || session.monitor_->mode() == HotkeyMonitor::Mode::locked;
        auto hint = handsFreeHint(alive ? session.monitor_->latch() : std::nullopt, locked, session.taughtHandsFree_);
        if (!hint)
            return;
        // Set only once the hint is really shown. A take that ends earlier or is already locked
        // leaves it false, so a later take can still teach it.
        session.taughtHandsFree_ = true;
        session.overlay_->model().hint.set(*hint);
    });
}

// --- Hands-free -------------------------------------------------------------------------------

void TakeSession::enterHandsFree()
{
    if (!capture_.recording())
        return;
    handsFree_ = true;
    if (!posted_) {
        menuBar_.setTakeState({ true, false, true });
    }
    posted_ = true;
    present(State::handsFree(key_, live_.stopPhrase));
    // Listens for the stop phrase even with the live preview off.
    if (live_.stopPhrase && StopPhrase::from(*live_.stopPhrase))
        startPreview();
    // Going hands-free can happen before the pill delay has passed, and showListening() then backs
    // out because posted_ is set. This call makes sure the cue or the connecting notice still
    // comes.
    listening(generation_.current);
}

// --- Live preview -----------------------------------------------------------------------------

void TakeSession::startPreview()
{
    // enterHandsFree() asks for a preview that begin() may already have started. The flag makes
    // the second request do nothing, and stopPreview() clears it.
    if (previewRunning_)
        return;
    previewRunning_ = true;
    int take = generation_.current;
    std::optional<StopPhrase> phrase;
    if (live_.stopPhrase)
        phrase = StopPhrase::from(*live_.stopPhrase);
    auto transcriber = transcribers_.current();
    if (!transcriber)
        return;
    const AudioCapture& capture = capture_;
    // The preview reads the audio through a reference to the capture, which therefore has to
    // outlive it. Results come back through a weak handle with the take number, so text that
    // arrives late is dropped in previewText().
    preview_.start([&capture](size_t from, size_t keep) { return capture.tail(from, keep); }, std::move(transcriber),
        [weak = Weak(self_), take, phrase](std::string text) {
            if (auto self = weak.lock())
                (*self)->previewText(std::move(text), take, phrase);
        });
}

void TakeSession::previewText(std::string text, int take, const std::optional<StopPhrase>& phrase)
{
    if (!generation_.isCurrent(take))
        return;
    // A trigger heard in the live text lets the rephraser prepare that style while the user is
    // still speaking. It starts no rewrite here.
    if (const auto& settings = rephraser_.settings()) {
        if (auto match = RephraseTrigger::match(text, settings->words))
            rephraser_.prewarm(match->style);
    }
    // Heard before the text is cleaned for the pill, which takes it over.
    bool stopHeard = phrase && phrase->heardAtEnd(text);
    if (live_.preview && overlay_)
        overlay_->pushLiveText(polish(std::move(text), live_));
    if (!stopHeard)
        return;
    // finish() cancels the very preview whose callback is running, so the work is posted and the
    // callback returns first. The take can end or change in between, which is why the posted step
    // checks the take, the recording and the hands-free flag again.
    platform_.runLoop.post([weak = Weak(self_), take] {
        auto self = weak.lock();
        if (!self)
            return;
        TakeSession& session = **self;
        if (!session.generation_.isCurrent(take) || !session.capture_.recording() || !session.handsFree_)
            return;
        session.say("stop phrase heard — finishing take");
        // Back to idle, so the next press starts a new take rather than ending this latch.
        if (!session.monitorAlive_.expired() && session.monitor_->mode() == HotkeyMonitor::Mode::locked)
            session.monitor_->reset();
        session.finish();
    });
}

// --- Finishing a take -------------------------------------------------------------------------

void TakeSession::finish()
{
    // Stops the preview before the recording check, so it ends even when the capture has already
    // stopped by itself.
    stopPreview();
    if (!capture_.recording())
        return;
    Tally tally;
    // Read before the capture stops, so classify() judges the input as it was while the take was
    // still recording.
    tally.warm = inputWarm();
    auto samples = capture_.stop();
    tally.seconds = static_cast<double>(samples.size()) / kRate;
    double rms = rootMeanSquare(samples);
    tally.signal = capture_.signal();
    say(fmt::format("○ captured {:.2f}s · rms {:.3f} · peak {:.3f}", tally.seconds, rms, tally.signal.peak));
    dumpIfRequested(samples);
    tally.held = uptime() - pressBegan_;

    auto outcome = classify(tally);
    auto standIn = capture_.noteTake(verdict(outcome));
    MicFacts mic { capture_.monitoring(), openedMic_, capture_.settings().alwaysOn, capture_.borrowed().has_value() };

    switch (outcome.kind) {
    case Outcome::Kind::tap:
        say("  a short hold with nothing said — not a take, nothing to report");
        if (closesMic(outcome, tally, mic)) {
            capture_.cancelIdleClose();
            capture_.closeMic();
        }
        hideOverlay();
        // A tap released before the pill appeared was never posted, so listeners hear nothing of
        // it. One that was posted needs the failed stage, or listeners would be left at listening.
        if (posted_)
            post(TakeStage::failed);
        resetMenuBar();
        return;
    case Outcome::Kind::failed:
        resetMenuBar();
        if (closesMic(outcome, tally, mic)) {
            capture_.cancelIdleClose();
            capture_.closeMic();
        }
        failAtRelease(outcome.failure, standIn);
        return;
    case Outcome::Kind::transcribe:
        break;
    }

    handOver(std::move(samples), tally.seconds, outcome.realAudio);
    // Checked after the hand-over, so the audio heard before the microphone dropped out is still
    // transcribed. The fault is logged and reported to health, while the pill keeps showing the
    // transcription.
    if (const auto& problem = capture_.takeProblem()) {
        ++failureStreak_;
        micFailedTake_ = generation_.current;
        auto failure = TakeFailure::unstable(*problem);
        auto text = message(failure, deviceName(), micGranted(), std::nullopt);
        stamp("  ✗ " + failure.described() + " — " + text.title + ": " + text.body);
        health_.report(std::string(kTakeFailed), text.title, text.title, text.body);
    }
}

std::filesystem::path TakeSession::dumpURL()
{
    return platform::Environment::home() / "Library/Caches/velmot/last-capture.wav";
}

void TakeSession::dumpIfRequested(const std::vector<float>& samples)
{
    if (!options_.dumpWav || samples.empty() || platform::StateWrites::stopped.load())
        return;
    auto data = WAVWriter::data(samples, kDumpRate);
    auto url = dumpURL();
    try {
        PrivateFile::write(std::as_bytes(std::span(data)), url);
        say("  wrote " + url.string());
    } catch (const std::exception& error) {
        say(std::string("  wav write failed: ") + error.what());
    }
}

void TakeSession::failAtRelease(const TakeFailure& failure, const std::optional<AudioDevices::Device>& standIn)
{
    using Kind = TakeFailure::Kind;
    // A device that is still connecting is not a fault, so it neither raises the streak nor
    // flashes the menu bar. The pill and the log still mention it.
    if (failure.kind != Kind::connecting)
        ++failureStreak_;
    auto device = deviceName();
    bool granted = micGranted();
    std::optional<std::string> standInName;
    if (standIn)
        standInName = standIn->name;
    auto text = message(failure, device, granted, standInName);
    stamp("  ✗ " + failure.described() + " — " + text.title + ": " + text.body);
    if (failure.kind != Kind::connecting)
        menuBar_.flash(HeaderLine::silence(device), kFailureFlash);
    present(State::failed(pillLine(failure, device, granted)));
    if (reportsToHealth(failure, failureStreak_))
        health_.report(std::string(kTakeFailed), text.title, text.title, text.body);
    if (failureStreak_ >= 2 && standInName)
        health_.report(std::string(kTakeStandIn), "Next take uses " + *standInName, text.title, text.body);
}

// --- Handing over: transcription in turn ------------------------------------------------------

void TakeSession::Landing::whenDone(std::function<void()> next)
{
    if (done_)
        next();
    else
        waiting_.push_back(std::move(next));
}

void TakeSession::Landing::finish()
{
    if (done_)
        return;
    // Set before the waiting steps run, and the list is moved out first. A step that calls
    // whenDone() again is then run at once instead of changing the list being looped over. A
    // second finish() returns above, so no step runs twice.
    done_ = true;
    for (auto& next : std::exchange(waiting_, {}))
        next();
}

void TakeSession::handOver(std::vector<float> samples, double seconds, bool realAudio)
{
    // Everything the landing needs is copied now, on release. The next press overwrites focus_,
    // live_ and the take number, possibly before this text is ready.
    auto context = std::make_shared<Land>();
    context->take = generation_.current;
    context->reportable = seconds >= kReportableSeconds && realAudio;
    context->seconds = seconds;
    context->device = deviceName();
    context->focus = focus_;
    context->live = live_;
    context->rephrase = rephraser_.request();
    auto transcriber = transcribers_.current();
    // Raised before presentTranscribing() below, because followDownload() stops polling as soon as
    // no landing is pending.
    ++landing_;

    const platform::Clock& clock = platform_.clock;
    // Runs on the pool, so it uses its own samples, transcriber and stop token and does not touch
    // the session. Exceptions, including the one for a missing model, become heard.error, so the
    // landing always gets a result to handle.
    std::function<Heard()> work = [transcriber, &clock, samples = std::move(samples),
                                      quitting = quitting_.get_token()]() -> Heard {
        auto start = clock.continuous();
        Heard heard;
        try {
            if (!transcriber)
                throw std::runtime_error("no speech model");
            heard.text = transcriber->transcribe(samples, quitting);
        } catch (const std::exception& error) {
            heard.error = error.what();
        } catch (...) {
            heard.error = "unknown error";
        }
        heard.took = (clock.continuous() - start).count();
        return heard;
    };
    std::function<void(Heard, std::function<void()>)> landing = [weak = Weak(self_), context](
                                                                  Heard heard, std::function<void()> finished) {
        // finished() has to be called even when the session is gone, since it tells the turn order
        // that this take is over.
        auto self = weak.lock();
        if (!self) {
            finished();
            return;
        }
        (*self)->land(std::move(heard), context, [weak, finished] {
            if (auto self = weak.lock())
                (*self)->landing_ = std::max(0, (*self)->landing_ - 1);
            finished();
        });
    };
    // The previous landing goes in and the new one takes its place, so takes form a chain. Two
    // quick takes are thus handled in the order they were spoken, even if the second is shorter.
    lastLanding_ = inTurn<Heard>(platform_.pool, lastLanding_, std::move(work), std::move(landing));
    presentTranscribing();
}

// --- Waiting for the model --------------------------------------------------------------------

void TakeSession::presentTranscribing()
{
    auto transcriber = transcribers_.current();
    if (transcriber && transcriber->isReady()) {
        present(State::transcribing());
    } else {
        present(State::waitingForModel());
        followDownload(generation_.current);
    }
    auto shown = menuBar_.takeState();
    shown.transcribing = true;
    menuBar_.setTakeState(shown);
}

void TakeSession::followDownload(int take)
{
    if (!live_.overlay || !overlay_)
        return;
    auto model = ModelRegistry::find(transcribers_.modelID());
    if (!model)
        return;
    auto poll = std::make_shared<std::function<void(TakeSession&)>>();
    *poll = [take, model = *model, weakPoll = std::weak_ptr(poll)](TakeSession& session) {
        auto transcriber = session.transcribers_.current();
        auto& shown = session.overlay_->model();
        // Ends the polling when a newer take starts, no landing is pending, the model is ready or
        // the pill has moved on to another state. Without the last test it would keep updating a
        // download figure nobody is being shown.
        if (!session.generation_.isCurrent(take) || session.landing_ == 0 || (transcriber && transcriber->isReady())
            || shown.state.get().kind != State::Kind::waitingForModel)
            return;
        auto fraction = model.downloadedFraction(session.platform_.fileSystem);
        if (fraction != shown.downloaded.get())
            shown.downloaded.set(fraction);
        session.later(kDownloadPoll, platform::ClockKind::continuous,
            [poll = weakPoll.lock()](TakeSession& session) { (*poll)(session); });
    };
    (*poll)(*this);
}

// --- Interruption and abandonment -------------------------------------------------------------

void TakeSession::interrupt(double startedBefore)
{
    // Only a press from before the given time is interrupted. With a press at 100.0 and a limit of
    // 100.0 the comparison is false, so the take goes on.
    if (!(pressBegan_ < startedBefore))
        return;
    // The mark and the cancelled rewrite come before the recording check, so they also apply to a
    // take that is past its release and still being transcribed or rewritten.
    interruptedThrough_ = generation_.current;
    if (const auto& running = rephraser_.running())
        running->race->finish(RephraseFallback::cancelled());
    if (!capture_.recording())
        return;

    stopPreview();
    auto samples = capture_.stop();
    double seconds = static_cast<double>(samples.size()) / kRate;
    stamp(fmt::format("○ interrupted at {:.2f}s — the Mac is locking or going to sleep", seconds));
    auto signal = capture_.signal();
    double held = uptime() - pressBegan_;
    // An interrupted take is dropped if no buffers came, if only zeros came for long enough, if it
    // was a quiet tap or if it was long and silent. A longer hold with a seen signal but less than
    // kReportableSeconds of quiet audio matches none of these, so it is handed over with realAudio
    // false.
    bool quiet = signal.peak < kSignalPeak;
    bool dropped = signal.buffers == 0
        || (!signal.signalSeen && signal.leadingZeroSeconds >= AudioCapture::kNoSignalSeconds)
        || (held < kTapSeconds && quiet) || (held >= kTapSeconds && seconds >= kReportableSeconds && quiet);
    if (dropped) {
        hideOverlay();
        if (posted_)
            post(TakeStage::failed);
        resetMenuBar();
        return;
    }
    handOver(std::move(samples), seconds, !quiet);
}

void TakeSession::abandon()
{
    stopPreview();
    if (!capture_.recording())
        return;
    // The samples are thrown away. There is also no noteTake() and no change to the failure
    // streak, so a keyboard shortcut says nothing about the microphone's health.
    capture_.stop();
    MicFacts mic { capture_.monitoring(), openedMic_, capture_.settings().alwaysOn, capture_.borrowed().has_value() };
    if (closesMic(true, mic)) {
        capture_.cancelIdleClose();
        capture_.closeMic();
    }
    say("  a key combination with the key held — not a take, discarded");
    hideOverlay();
    resetMenuBar();
    if (posted_)
        post(TakeStage::failed);
}

} // namespace velmot
