#pragma once

#include "velmot/audio/AudioDevices.hpp"
#include "velmot/audio/BorrowedInput.hpp"
#include "velmot/audio/Resampler.hpp"
#include "velmot/audio/SampleTail.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/platform/Sequences.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

class TapConverter;

// A take's peak level, as the level checks judge it.
struct MicLevel {
    enum Value { silent, tooQuiet, fine };
    // Below 0.01 silent, below 0.05 too quiet, otherwise fine (compared in 32-bit float).
    static Value of(float peak);
};

// The start cue: the system sound "Tink" at a quarter volume, made on first use; nothing when
// the system has no such sound. Main sequence.
class StartCue {
public:
    explicit StartCue(platform::SystemSounds& sounds)
        : sounds_(sounds)
    {
    }
    platform::Sound* tick();

private:
    platform::SystemSounds& sounds_;
    bool made_ = false;
    std::shared_ptr<platform::Sound> tick_;
};

// The one owner of a microphone. It opens an input unit on the device the choice rule picks,
// keeps it open between takes for an idle period, records each take as 16 kHz mono float samples
// with a signal tally, serves the mic check's level meter, remembers a pinned device that sent
// nothing, follows hardware changes with bounded rebuilds, and borrows the system default input
// for a Bluetooth headset.
//
// Threads: every operation and setting belongs to the main sequence, except the reads marked
// [any thread]. The input callback runs on the device thread and only hands buffers to the
// serial queue "com.velmot.capture.processing"; property listeners run on "com.velmot.capture.hal"
// and hop to the main sequence.
class AudioCapture {
public:
    struct TakeSignal {
        int buffers = 0;
        float peak = 0;
        double leadingZeroSeconds = 0;
        bool signalSeen = false;
        bool operator==(const TakeSignal&) const = default;
    };
    enum class Liveness { ok, noBuffers, noSignal };
    enum class TakeVerdict { worked, dead, inconclusive };

    class CaptureError : public Error {
    public:
        enum class Kind { halFailed, invalidInputFormat, noInputDevice, converterCreationFailed };
        static CaptureError halFailed(std::string step, platform::OSStatus status);
        static CaptureError invalidInputFormat(double sampleRate, uint32_t channels);
        static CaptureError noInputDevice();
        static CaptureError converterCreationFailed();
        Kind kind() const { return kind_; }
        const std::string& step() const { return step_; }
        platform::OSStatus status() const { return status_; }

    private:
        CaptureError(Kind kind, std::string text, std::string step = {}, platform::OSStatus status = 0);
        Kind kind_;
        std::string step_;
        platform::OSStatus status_;
    };

    // The system default input borrowed for a Bluetooth device.
    struct Borrow {
        std::optional<platform::AudioObjectId> restore; // the default before; nothing when it did not read
        platform::AudioObjectId set;
        platform::Seconds at; // system uptime
        bool operator==(const Borrow&) const = default;
    };

    // What the capture needs of the system.
    struct Facilities {
        Facilities(platform::Platform& platform)
            : Facilities(platform.audio, platform.runLoop, platform.clock, platform.workspaceCenter)
        {
        }
        Facilities(platform::AudioHardware& audio, platform::RunLoop& runLoop, const platform::Clock& clock,
            platform::NotificationCenter& workspaceCenter)
            : audio(audio)
            , runLoop(runLoop)
            , clock(clock)
            , workspaceCenter(workspaceCenter)
        {
        }
        platform::AudioHardware& audio;
        platform::RunLoop& runLoop;
        const platform::Clock& clock;
        platform::NotificationCenter& workspaceCenter;
    };
    // Where the capture's lines go: a stamped log line each, unless a test collects them. Called
    // on the main sequence and on the processing queue.
    using LogSink = std::function<void(std::string_view line)>;

    // The owner's settings, handed in at construction and changed through configure(); each
    // takes effect where the capture next reads it.
    struct Settings {
        // Adds lines for the buffers of each take and for each close.
        bool debug = false;
        // How the microphone's audio is converted to 16 kHz from the next opening on: a take's for
        // speech, a cheaper one where only the level is shown.
        Resampler::Quality conversion = Resampler::Quality::speech;
        // Read by the rule of the mic_idle setting before it becomes a delay.
        double idleSeconds = 30;
        bool alwaysOn = false;
        // A uid, a name or part of a name, resolved on every open. The braces let a designated
        // initializer leave it out without a warning.
        std::optional<std::string> preferredDeviceUID {};
        bool operator==(const Settings&) const = default;
    };

    static constexpr platform::Seconds kBorrowedIdle { 10 };
    static constexpr platform::Seconds kDebounce { 0.3 };
    static constexpr platform::Seconds kWakeHoldOff { 5 };
    static constexpr int kRebuildsPerMinute = 3;
    static constexpr double kNoSignalSeconds = 0.3;

    AudioCapture(Facilities facilities, Settings settings, LogSink log = {},
        std::filesystem::path borrowRecord = BorrowedInput::recordPath());
    // Removes the wake observation and closes the microphone.
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    const Settings& settings() const { return settings_; }
    // Replaces the settings; nothing opens or closes here: an open microphone keeps its device and
    // conversion until the owner closes it (closeMicAfterTake) or a rebuild opens it again.
    void configure(Settings settings) { settings_ = std::move(settings); }
    // Called on the processing queue with each buffer's RMS while recording.
    void setOnLevel(std::function<void(float)> onLevel);

    // Begins a take; true when this call had to open the microphone. Throws CaptureError (or the
    // fallback device's error); nothing is then recorded. A second start while recording answers
    // false and changes nothing.
    bool start();
    // Ends the take: every buffer handed over so far, as 16 kHz mono samples (empty when not
    // recording). The microphone then stays open for the idle period when any buffer arrived,
    // else closes, unless the mic check is monitoring it.
    std::vector<float> stop();
    // With alwaysOn, opens the microphone ahead of the first take (never for a Bluetooth device).
    void warmUp();
    // The mic check's level meter, reading latestLevel().
    void startMonitoring();
    void stopMonitoring();
    // Updates the memory of a pinned device that sent nothing; answers the substitute when one was
    // just chosen.
    std::optional<AudioDevices::Device> noteTake(TakeVerdict verdict);
    // Closes now, whatever always-on says, and gives back a borrowed default input.
    void closeMic();
    // Closes now; while a take records, as soon as it stops, so a settings change never cuts a
    // take. With alwaysOn set by then, the microphone opens again after that close.
    void closeMicAfterTake();
    void cancelIdleClose();
    // Rebuilds the unit after a change, at most three times a minute (each take starts afresh).
    void rebuild(const std::string& reason);

    // Main sequence reads.
    bool isOpen() const { return unit_ != nullptr; }
    const std::optional<AudioDevices::Device>& activeDevice() const { return activeDevice_; }
    AudioDevices::Choice::Mode openMode() const { return openMode_; }
    const std::optional<std::string>& takeProblem() const { return takeProblem_; }
    std::optional<platform::Seconds> wokeAt() const { return wokeAt_; }
    const std::optional<Borrow>& borrowed() const { return borrowed_; }
    const std::optional<std::string>& skipPinnedUID() const { return skipPinnedUID_; }
    bool idleClosePending() const { return !idleShutdown_.isCancelled(); }
    bool changePending() const { return !pendingChange_.isCancelled(); }

    // [any thread] Under the lock.
    bool recording() const;
    // A copy of the take's samples so far (16 kHz mono); the copy is the only work under the lock.
    std::vector<float> samples() const;
    // The take's samples from `from` on, with at least its newest `keep` (SampleTail::of).
    SampleTail tail(size_t from, size_t keep) const;
    bool monitoring() const;
    float latestLevel() const;
    TakeSignal signal() const;

    static Liveness liveness(const TakeSignal& signal);
    static std::string_view livenessName(Liveness liveness);
    static std::optional<std::string> skipAfterTake(const std::optional<std::string>& pinned,
        const std::optional<std::string>& active, TakeVerdict verdict, const std::optional<std::string>& current);
    // What reopenIfStale learns of an open unit.
    struct UnitFacts {
        bool changeScheduled = false;
        std::optional<platform::Seconds> wokeAt;
        platform::Seconds now {};
        bool running = true;
        bool alive = true;
        std::optional<platform::AudioObjectId> wanted;
        std::optional<platform::AudioObjectId> active;
    };
    static std::optional<std::string> staleReason(const UnitFacts& facts);
    static bool allowRebuild(std::span<const double> history, double now);
    static bool isUsableInput(const platform::StreamFormat& format);
    static std::optional<platform::AudioObjectId> defaultToRestore(
        std::optional<platform::AudioObjectId> present, platform::AudioObjectId opening);
    static bool shouldRestoreDefault(const std::optional<Borrow>& borrow, std::optional<platform::AudioObjectId> present);

private:
    struct InputContext;
    struct Listener {
        platform::ListenerId id;
    };
    using Token = std::shared_ptr<AudioCapture*>;

    // Runs `call` with the capture on the main sequence unless the capture has gone.
    template <class Call> auto weakly(Call call);
    void log(std::string_view line) const;
    AudioDevices devices() const { return AudioDevices(audio_); }

    void open(const std::string& reason);
    void noteChoice(const AudioDevices::Choice& choice);
    void reopenIfStale(const std::string& reason);
    void scheduleIdleShutdown();
    void closeIdleAfter(platform::Seconds delay);

    // Input unit and conversion.
    void openUnit(const AudioDevices::Device& device, AudioDevices::Choice::Mode mode, const std::string& reason);
    void close();
    void process(std::shared_ptr<platform::PcmBuffer> buffer, platform::OSStatus status, TapConverter& converter);
    void noteDropped(const std::string& reason);

    // Listeners and rebuilds.
    void registerListeners(platform::AudioObjectId device, bool followingDefault);
    void removeListeners();
    void hardwareChanged(const std::string& reason);
    void applyHardwareChange();
    void didWake();
    std::string problemDeviceName() const;

    // Borrowed default input.
    void adjustBorrow(const AudioDevices::Device& device);
    void releaseBorrowedDefault();

    platform::AudioHardware& audio_;
    platform::RunLoop& runLoop_;
    const platform::Clock& clock_;
    Settings settings_;
    LogSink log_;
    std::filesystem::path borrowRecord_;
    Token self_ = std::make_shared<AudioCapture*>(this);

    std::unique_ptr<platform::InputUnit> unit_;
    std::shared_ptr<InputContext> context_;
    std::vector<Listener> listeners_;

    mutable std::mutex lock_;
    std::vector<float> samples_; // L
    TakeSignal tally_; // L (leadingZeroSeconds filled when read)
    int64_t leadingZeroFrames_ = 0; // L
    int dropped_ = 0; // L
    bool recording_ = false; // L
    bool monitoring_ = false; // L
    float latestLevel_ = 0; // L
    std::shared_ptr<const std::function<void(float)>> onLevel_; // L

    bool monitorOpenedMic_ = false;
    platform::Cancelable idleShutdown_;
    platform::Cancelable pendingChange_;
    std::vector<std::string> pendingReasons_;
    std::vector<double> rebuildTimes_;
    std::optional<platform::Seconds> wokeAt_;
    platform::Subscription wakeObserver_;
    AudioDevices::Choice::Mode openMode_ = AudioDevices::Choice::Mode::followingDefault;
    std::optional<std::string> skipPinnedUID_;
    std::optional<Borrow> borrowed_;
    std::optional<std::string> warnedMissingUID_;
    std::optional<std::string> warnedHeadsetUID_;
    std::optional<AudioDevices::Device> activeDevice_;
    std::optional<std::string> takeProblem_;
    bool closeAfterTake_ = false;

    // Last, so they go first: their threads finish the tasks that still use the fields above.
    platform::SerialQueue listenerQueue_;
    platform::SerialQueue processing_;
};

} // namespace velmot
