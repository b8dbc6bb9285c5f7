#pragma once

#include "velmot/audio/AudioCapture.hpp"
#include "velmot/health/Banners.hpp"
#include "velmot/health/Health.hpp"
#include "velmot/input/EscapeKey.hpp"
#include "velmot/input/FocusTarget.hpp"
#include "velmot/input/HotkeyMonitor.hpp"
#include "velmot/input/TextInjector.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/models/StreamingPreview.hpp"
#include "velmot/models/Transcriber.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/take/TakeOptions.hpp"
#include "velmot/text/Rephraser.hpp"
#include "velmot/text/StopPhrase.hpp"
#include "velmot/text/VocabularyFile.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/RecordingOverlay.hpp"
#include "velmot/ui/model/TakeStage.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

// Runs every dictation take of the agent, from the key press to the delivered text: numbers
// takes, classifies a release, reports failures, transcribes takes side by side and lands them in
// key-press order, and survives locks, sleep, chords and latching. One per process.
//
// Main sequence only. Timed steps are delayed posts that hold the session weakly and give up once
// a newer take began; transcription runs on the pool with the transcriber read at hand-over.
class TakeSession {
public:
    using Options = TakeOptions;
    using State = ui::RecordingOverlay::State;

    // The take settings that may change between takes without a restart.
    struct Live {
        bool preview = true;
        bool keepFillers = false;
        std::optional<std::string> stopPhrase;
        bool clipboard = false;
        bool overlay = true;
        bool recall = true;
        bool operator==(const Live&) const = default;

        // The settings file's take settings now; an absent key takes its default.
        static Live fromFile();
        // Field by field: a launch value that differs from the file at launch wins (the command
        // line overrode the file); otherwise the file's current value.
        static Live resolve(const Live& launch, const Live& fileAtLaunch, const Live& fileNow);
    };

    // Numbers takes. Work begun for a take keeps its number and may change what the whole
    // session shows (the menu bar, the pill) only while no newer take has started.
    struct Generation {
        int current = 0;

        // A new take: its number.
        int start() { return ++current; }
        bool isCurrent(int take) const { return take == current; }
    };

    struct Typed {
        FocusTarget target;
        std::string tail;
        double at = 0;
        uint32_t inputs = 0;
    };

    struct TakeFailure {
        enum class Kind { silence, unstable, nothingRecognised, transcriptionFailed, captureFailed, noBuffers, noSignal, connecting };
        Kind kind = Kind::noBuffers;
        float peak = 0; // silence
        double seconds = 0; // nothingRecognised
        std::string text; // unstable, transcriptionFailed, captureFailed
        bool operator==(const TakeFailure&) const = default;

        static TakeFailure silence(float peak) { return { Kind::silence, peak, 0, {} }; }
        static TakeFailure unstable(std::string problem) { return { Kind::unstable, 0, 0, std::move(problem) }; }
        static TakeFailure nothingRecognised(double seconds) { return { Kind::nothingRecognised, 0, seconds, {} }; }
        static TakeFailure transcriptionFailed(std::string error) { return { Kind::transcriptionFailed, 0, 0, std::move(error) }; }
        static TakeFailure captureFailed(std::string error) { return { Kind::captureFailed, 0, 0, std::move(error) }; }
        static TakeFailure noBuffers() { return { Kind::noBuffers, 0, 0, {} }; }
        static TakeFailure noSignal() { return { Kind::noSignal, 0, 0, {} }; }
        static TakeFailure connecting() { return { Kind::connecting, 0, 0, {} }; }

        // The case name and its payload, as log lines write it: "silence(peak: 0.004)", "noBuffers".
        std::string described() const;
    };

    struct Outcome {
        enum class Kind { failed, transcribe, tap };
        Kind kind = Kind::tap;
        TakeFailure failure; // failed
        bool realAudio = false; // transcribe
        bool operator==(const Outcome&) const = default;

        static Outcome failed(TakeFailure failure) { return { Kind::failed, std::move(failure), false }; }
        static Outcome transcribe(bool realAudio) { return { Kind::transcribe, {}, realAudio }; }
        static Outcome tap() { return { Kind::tap, {}, false }; }
    };

    // What the engine answered for one take.
    struct Heard {
        std::string text;
        std::optional<std::string> error; // set: the engine threw, `text` is empty
        double took = 0;
    };

    // How a take's text went out; every case but `typed` says whether the text went to the
    // clipboard instead.
    struct Delivery {
        enum class Kind { blocked, focusMoved, failed, notEditable, noAccess, interrupted, typed };
        Kind kind = Kind::typed;
        std::string holder; // blocked
        bool copied = false;
        bool operator==(const Delivery&) const = default;

        static Delivery typed() { return {}; }
        static Delivery blocked(std::string holder, bool copied) { return { Kind::blocked, std::move(holder), copied }; }
        static Delivery focusMoved(bool copied) { return { Kind::focusMoved, {}, copied }; }
        static Delivery failed(bool copied) { return { Kind::failed, {}, copied }; }
        static Delivery notEditable(bool copied) { return { Kind::notEditable, {}, copied }; }
        static Delivery noAccess(bool copied) { return { Kind::noAccess, {}, copied }; }
        static Delivery interrupted(bool copied) { return { Kind::interrupted, {}, copied }; }

        std::optional<std::string> reason() const;
        std::optional<State> pill() const;
        // What the delivery leaves for the menu's last-take row.
        std::optional<TakeOutcome> outcome() const;
    };

    // Why a take cannot be typed.
    struct Obstacle {
        enum class Kind { secureInput, noAccess, focusMoved, notEditable };
        Kind kind = Kind::noAccess;
        std::string holder; // secureInput
        bool operator==(const Obstacle&) const = default;

        static Obstacle secureInput(std::string holder) { return { Kind::secureInput, std::move(holder) }; }
        static Obstacle noAccess() { return { Kind::noAccess, {} }; }
        static Obstacle focusMoved() { return { Kind::focusMoved, {} }; }
        static Obstacle notEditable() { return { Kind::notEditable, {} }; }

        // The words of the log line.
        std::string log() const;
    };

    // What delivering knows when it looks for obstacles, the first that applies wins.
    struct Hurdles {
        bool canPost = true;
        std::optional<std::string> secureHolder;
        bool sameFocus = true;
        bool checksEditability = true;
        FocusTarget::Editability editability = FocusTarget::Editability::unknown;
    };

    // Waits until the push-to-talk key's flag is up: never while Sticky Keys is on, without a
    // limit while a newer take records, else at most kLimit after a recording was last seen.
    struct KeyWait {
        struct Check {
            uint64_t flags = 0; // held now (HID state)
            uint64_t keyFlag = 0;
            bool sticky = false;
            bool recording = false;
            double uptime = 0;
        };
        static constexpr double kLimit = 5;
        static constexpr double kPoll = 0.05;

        explicit KeyWait(double start)
            : reference(start)
        {
        }
        // Whether to wait another kPoll after this check.
        bool keepWaiting(const Check& check);

        double reference;
        bool wasRecording = false;
        double previousUptime = 0;
    };

    // The text a landed take delivers, the rewrite asked for and the whole take as spoken.
    struct Prepared {
        std::string text;
        std::optional<RephraseStyle> style;
        std::string spoken;
        bool operator==(const Prepared&) const = default;
    };

    // What the release's numbers say, in the order the rows are tried.
    struct Tally {
        double held = 0;
        double seconds = 0;
        AudioCapture::TakeSignal signal;
        bool warm = true;
    };

    // A landing in flight: done once its landing finished; the next landing waits for it.
    class Landing {
    public:
        bool done() const { return done_; }
        void whenDone(std::function<void()> next);
        void finish();

    private:
        bool done_ = false;
        std::vector<std::function<void()>> waiting_;
    };
    using LandingTask = std::shared_ptr<Landing>;

    // What a take needs of the system.
    struct System {
        System(platform::Platform& platform);
        // The part the focus questions ask.
        FocusTarget::Facilities focus() const { return { workspace, accessibility, screens, clock }; }

        platform::RunLoop& runLoop;
        const platform::Clock& clock;
        platform::TaskPool& pool;
        platform::NotificationCenter& appCenter;
        platform::AudioHardware& audio;
        platform::SystemSounds& sounds;
        platform::GlobalHotKeys& hotKeys;
        platform::Keyboard& keyboard;
        platform::KeyboardLayout& keyboardLayout;
        platform::Permissions& permissions;
        platform::Workspace& workspace;
        platform::AccessibilityTree& accessibility;
        platform::Screens& screens;
        platform::Pasteboards& pasteboards;
        platform::SessionState& session;
        platform::UserDefaults& defaults;
        platform::FileSystem& fileSystem;
        platform::LanguageModel& languageModel;
        platform::HttpSessionFactory& http;
        platform::Keychain& keychain;
        platform::Application& application;
    };
    struct Facilities {
        System system;
        TranscriptRecall& recall;
        // Banners for an interrupted take; nothing: posted through `postBanner` at once.
        Banners* banners = nullptr;
        std::function<void(const BannerHold::Banner&)> postBanner;
    };
    // Plain lines go to `say` as they stand (standard error); stamped lines to `stamp`
    // (logStamped). Each line comes without its line feed.
    struct Lines {
        std::function<void(std::string_view)> say;
        std::function<void(std::string_view)> stamp;
    };

    static constexpr double kPillDelay = 0.12;
    static constexpr double kConnectingSeconds = 2.5;
    static constexpr double kTapSeconds = 1.0;
    static constexpr double kReportableSeconds = 0.75;
    static constexpr float kSignalPeak = 0.01f;
    static constexpr double kHintAfter = 6.0;
    static constexpr double kStaleSettle = 0.25;
    static constexpr double kFailureFlash = 6;
    // The first look at whether the microphone delivers anything, after the press.
    static constexpr double kLivenessFirstLook = 0.6;

    TakeSession(AudioCapture& capture, TranscriberHolder& transcribers, MenuBarController& menuBar,
        ui::RecordingOverlay* overlay, Options options, Health& health, Facilities facilities, Lines lines = {});
    ~TakeSession();
    TakeSession(const TakeSession&) = delete;
    TakeSession& operator=(const TakeSession&) = delete;

    // --- Entry points -------------------------------------------------------------------------
    void begin(HotkeyMonitor& monitor);
    void finish();
    void enterHandsFree();
    void abandon();
    void interrupt(double startedBefore);
    void refreshVocabulary();

    // --- While listening and at the hand-over ----------------------------------------------------
    void startPreview();
    void presentTranscribing();
    void followDownload(int take);
    void dumpIfRequested(const std::vector<float>& samples);
    static std::filesystem::path dumpURL();

    // --- The landed text -------------------------------------------------------------------------
    // Calls `done` once the key is up or the wait gave up; a gone session never calls it.
    void keyReleased(std::function<void()> done);
    std::optional<FocusTarget> baseline(const std::optional<FocusTarget>& focus, int take) const;
    Delivery deliver(const std::string& text, const std::optional<FocusTarget>& focus, bool keepCopy,
        std::optional<RephraseStyle> rewrite);
    void sayAsSpoken(const std::optional<RephraseFallback>& fallback, const Delivery& delivery);
    void offerPasteTip(platform::Pid pid, TextInjector::Insertion insertion);
    // Key and mouse downs of the session not posted by this program; wraps around.
    uint32_t othersInputs() const;
    // The same from the session's counters and the key-downs this program posted.
    static uint32_t othersInputs(const platform::Keyboard& session, uint32_t posted);
    static uint32_t othersInputs(uint32_t sessionInputs, uint32_t posted) { return sessionInputs - posted; }

    // --- Presenting ---------------------------------------------------------------------------
    void present(const State& state);
    void post(TakeStage stage);

    // --- The rules, for the self-check and tests -----------------------------------------------
    static Outcome classify(const Tally& tally);
    static AudioCapture::TakeVerdict verdict(const Outcome& outcome);
    struct Message {
        std::string title;
        std::string body;
        bool operator==(const Message&) const = default;
    };
    static Message message(const TakeFailure& failure, std::string_view device, bool micGranted,
        const std::optional<std::string>& standIn);
    static std::string pillLine(const TakeFailure& failure, std::string_view device, bool micGranted);
    // Whether a failure raises "take.failed" at the release, with the streak after it.
    static bool reportsToHealth(const TakeFailure& failure, int streak);
    // Whether the take's own close shuts the microphone: a tap only when nothing live came; a
    // failure always; an abandoned take only when it opened a microphone nobody else holds. A
    // microphone the mic check monitors is always spared.
    struct MicFacts {
        bool monitoring = false;
        bool openedMic = false;
        bool alwaysOn = false;
        bool borrowed = false;
    };
    static bool closesMic(const Outcome& outcome, const Tally& tally, const MicFacts& mic);
    static bool closesMic(bool afterAbandon, const MicFacts& mic);
    static constexpr double pillDelay() { return kPillDelay; }
    // Whether the input is warm at `now`: no Bluetooth input borrowed, or one borrowed at least
    // kConnectingSeconds before (uptime seconds); a cold one is still switching to its microphone.
    static bool warm(std::optional<double> borrowedAt, double now)
    {
        return !borrowedAt || now - *borrowedAt >= kConnectingSeconds;
    }
    // Whether `state` is shown with the overlay setting as given (failures, copies, notices and
    // tips always flash).
    static bool showsInPill(const State& state, bool overlaySetting);
    // How long a flashed state stays up; nothing for the states shown until replaced.
    static std::optional<double> flashSeconds(const State& state);
    // The stage a state posts; nothing for notices, tips and hidden.
    static std::optional<TakeStage> stage(const State& state);
    static std::optional<std::string> handsFreeHint(const std::optional<LatchKey>& latch, bool locked, bool taught);
    static std::optional<State> earlierLine(const Delivery& delivery, bool stillOnClipboard);
    // The tip after a take that was to be rewritten but went out as spoken; nothing without a
    // fallback or when nothing was typed or copied.
    static std::optional<std::string> asSpoken(const std::optional<RephraseFallback>& fallback, const Delivery& delivery);

    // --- The landed text's rules ------------------------------------------------------------------
    // Stop phrase off, trigger looked for on the unpolished text, then polish: pure. The transcript
    // is handed on to each step in turn, so a long one is not held twice over.
    static Prepared prepare(std::string transcript, const std::optional<std::string>& stopPhrase,
        const std::optional<RephraseRequest>& rephrase, const std::function<std::string(std::string)>& polish);
    // Characters after which a take starts without a space.
    static const std::set<std::string, std::less<>>& opening();
    static const std::set<std::string, std::less<>>& joining();
    // Lower-cased bundle identifiers of terminals and code editors.
    static const std::set<std::string, std::less<>>& codeApps();
    // Whether an application (by bundle identifier, any case) takes no spacing and no line breaks.
    static bool writesCode(const std::optional<std::string>& bundleId);
    // The text with one space in front when the text before the caret asks for one.
    static std::string spaced(std::string_view text, const std::optional<std::string>& before);
    // Whether it asks for one.
    static bool spacedAfter(std::string_view text, const std::optional<std::string>& before);
    static bool keepsLines(std::string_view text, bool rewritten, bool code);
    static bool shouldType(const std::optional<FocusTarget>& from, const std::optional<FocusTarget>& to);
    static std::optional<Obstacle> obstacle(const Hurdles& hurdles);
    // The last typed take's tail when it may stand for the text before the caret: the same app,
    // window and settled title, within 120 s, with no input from anyone since.
    static std::optional<std::string> typedBefore(const std::optional<Typed>& last,
        const std::optional<FocusTarget>& now, double uptime, uint32_t inputs);
    static bool showsPasteTip(bool dropsTyping, bool shownBefore);
    // Whether a delivery owes the paste tip: only a take typed key by key into an app that drops
    // typing, and only while the tip was never shown.
    static bool owesPasteTip(const Delivery& delivery, TextInjector::Insertion insertion, bool dropsTyping, bool shownBefore);
    static std::string pasteTip(std::string_view app);
    // The owed paste tip's state once the pill is free: the tip, marking it shown in `defaults`;
    // nothing when it was shown before.
    static std::optional<State> pasteTipState(platform::UserDefaults& defaults, std::string_view app);
    // The tip after a rewrite pasted in place of the clipboard.
    static std::string replacedTip(RephraseStyle style);
    // Whether the start cue plays: only with VoiceOver on, and only then is the output asked
    // whether it is headphones.
    static bool cuePlays(bool voiceOver, const std::function<bool()>& headphones);
    // A waiting take's target after an earlier landing left focus at `landed`: in the same app and
    // the same known window it takes the landing's title; otherwise it stays as it was.
    static FocusTarget rebased(const FocusTarget& target, const FocusTarget& landed);
    static std::string_view styleName(RephraseStyle style);
    static constexpr double kTypedMemory = 120;
    static constexpr std::string_view kPasteShown = "velmot.tip.pasteShown";
    static constexpr double kDownloadPoll = 0.5;
    // The banner of a take that was copied rather than typed.
    static Message interruptedMessage(bool copied, bool recall);

    // Runs `work` on the pool and `land` with its value on the main sequence once `previous` has
    // finished; `land` calls its `finished` when its landing is over. Landings thus run one at a
    // time in hand-over order, while the work runs side by side.
    template <class Result>
    static LandingTask inTurn(platform::TaskPool& pool, LandingTask previous, std::function<Result()> work,
        std::function<void(Result, std::function<void()> finished)> land);

    // --- Reads ----------------------------------------------------------------------------------
    const Generation& generation() const { return generation_; }
    int landing() const { return landing_; }
    // System uptime in seconds at the last key press.
    double pressBegan() const { return pressBegan_; }
    int failureStreak() const { return failureStreak_; }
    bool handsFree() const { return handsFree_; }
    bool taughtHandsFree() const { return taughtHandsFree_; }
    int interruptedThrough() const { return interruptedThrough_; }
    const Live& live() const { return live_; }
    const std::optional<FocusTarget>& focus() const { return focus_; }
    Rephraser& rephraser() { return rephraser_; }
    const VocabularyFile& vocabulary() const { return vocabulary_; }
    bool posted() const { return posted_; }
    bool previewRunning() const { return previewRunning_; }
    struct LandedIn {
        FocusTarget target;
        int through = 0;
    };
    const std::optional<LandedIn>& landedIn() const { return landedIn_; }
    const std::optional<Typed>& lastTyped() const { return lastTyped_; }
    const std::optional<std::string>& owedTip() const { return owedTip_; }
    const TextInjector& injector() const { return injector_; }

private:
    using Weak = std::weak_ptr<TakeSession*>;
    struct Land;

    void later(double seconds, platform::ClockKind kind, std::function<void(TakeSession&)> step);
    void say(std::string_view line) const;
    void stamp(std::string_view line) const;
    double uptime() const;
    bool inputWarm() const;
    std::string deviceName() const;
    bool micGranted() const;
    void resetMenuBar();
    void hideOverlay();
    void stopPreview();
    void failAtRelease(const TakeFailure& failure, const std::optional<AudioDevices::Device>& standIn);
    void handOver(std::vector<float> samples, double seconds, bool realAudio);

    void showListening(int take);
    void listening(int take);
    void watchLiveness(int take);
    void checkLiveness(int take, bool last);
    void teachHandsFree(int take);
    void playStartCue();
    void previewText(std::string text, int take, const std::optional<StopPhrase>& phrase);

    void land(Heard heard, std::shared_ptr<Land> context, std::function<void()> finished);
    void landFailure(const TakeFailure& failure, const Land& context, bool raiseProblem);
    void landQuietly(const Land& context);
    void afterRewrite(std::shared_ptr<Land> context, std::string final, std::optional<RephraseFallback> fallback,
        std::function<void()> finished);
    void presentLanded(std::shared_ptr<Land> context, std::function<void()> finished);
    void tellInterrupted(bool copied, bool recall);
    void announce(const std::string& text);
    void logLanded(std::string_view text, double took);

    std::string polish(std::string text, const Live& live) const;
    void deliverNow(std::shared_ptr<Land> context, std::function<void()> finished);
    void copyInstead(Land& context);
    void settleStale(std::shared_ptr<Land> context, std::function<void()> finished);
    void showOwedTip();
    // Types `text` with `lead` in front chunk by chunk, as it is cut; false when an event could
    // not be made.
    bool typeOut(std::string_view lead, std::string_view text);
    Delivery recover(const std::string& text, std::string_view failure);

    AudioCapture& capture_;
    TranscriberHolder& transcribers_;
    MenuBarController& menuBar_;
    ui::RecordingOverlay* overlay_;
    System platform_;
    TranscriptRecall& recall_;
    Banners* banners_;
    std::function<void(const BannerHold::Banner&)> postBanner_;
    Lines lines_;
    TextInjector injector_;
    EscapeKey escape_;
    StartCue startCue_;
    StreamingPreview preview_;
    bool previewRunning_ = false;
    VocabularyFile vocabulary_;
    Options options_;
    Rephraser rephraser_;
    Live launchLive_;
    Live fileAtLaunch_;
    Live live_;
    std::optional<FocusTarget> focus_;
    std::string key_ = "Fn";
    HotkeyMonitor* monitor_ = nullptr;
    std::weak_ptr<HotkeyMonitor*> monitorAlive_;
    double pressBegan_ = 0;
    int failureStreak_ = 0;
    bool taughtHandsFree_ = false;
    Generation generation_;
    Health& health_;
    int landing_ = 0;
    LandingTask lastLanding_;
    bool posted_ = false;
    int interruptedThrough_ = 0;
    int listened_ = 0;
    int micFailedTake_ = 0; // the take whose capture reported a take problem
    bool handsFree_ = false;
    std::optional<Typed> lastTyped_;
    std::optional<LandedIn> landedIn_;
    bool openedMic_ = false;
    std::optional<std::string> owedTip_;
    platform::Subscription willTerminate_;
    // Set when the application terminates: transcriptions in flight or still queued stop at once
    // (a server may take minutes to answer), so the pool lets the process end.
    std::stop_source quitting_;
    // Last: every delayed step and landing holds it weakly.
    std::shared_ptr<TakeSession*> self_ = std::make_shared<TakeSession*>(this);
};

template <class Result>
TakeSession::LandingTask TakeSession::inTurn(platform::TaskPool& pool, LandingTask previous,
    std::function<Result()> work, std::function<void(Result, std::function<void()> finished)> land)
{
    auto task = std::make_shared<Landing>();
    pool.postWithReply(std::move(work), [previous, task, land = std::move(land)](Result value) mutable {
        auto run = [task, land = std::move(land), value = std::move(value)]() mutable {
            land(std::move(value), [task] { task->finish(); });
        };
        if (previous && !previous->done())
            previous->whenDone(std::move(run));
        else
            run();
    });
    return task;
}

} // namespace velmot
