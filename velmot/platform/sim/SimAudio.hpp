#pragma once

#include "velmot/platform/AudioHardware.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/SystemSounds.hpp"
#include "velmot/platform/sim/Faults.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

namespace velmot::platform {
class IdleTracker;
}

namespace velmot::platform::sim {

// The audio hardware of the simulated machine: devices with their properties, the default input
// and output, the lid, property listeners delivered on the queue they were added with, and input
// units. A running unit has a device thread that, every 10 ms of the environment's clock, renders
// one buffer from its device's signal source and calls the unit's input callback, as the system's
// I/O thread would; while its unit delivers nothing (stopped, device gone, no buffers) the thread
// waits without moving time. Properties [any thread]; unit control and the hooks [main].
class SimAudio final : public AudioHardware {
public:
    // A running unit delivers one buffer on each beat.
    static constexpr Seconds kBufferPeriod { 0.01 };
    enum class Op {
        deviceIds, inputStreamConfiguration, name, uid, transport, isAlive, defaultInput, setDefaultInput,
        defaultOutput, outputDataSource, addListener, removeListener,
        // Input unit steps, each failing with its status (−1: no component or instance).
        newInputUnit, enableInput, enableOutput, setCurrentDevice, currentDevice, deviceFormat, setClientFormat,
        setInputCallback, initialize, start, stop, uninitialize, isRunning,
    };
    // What a property read of a device that is not there answers ('!obj').
    static constexpr OSStatus kBadObject = 560947818;

    // What a device's microphone hears.
    struct Zeros { }; // exact digital zeros
    struct NoiseFloor { // a quiet room: small random samples, at most `level`
        float level = 0.0005f;
    };
    struct Tone { // a sine; one level for every channel, or one level per channel (missing ones silent)
        double frequency = 440;
        std::vector<float> levels { 0.3f };
    };
    struct AudioFile { // the file's audio on every channel, once, from when it is set; then zeros
        std::filesystem::path path;
        // The file already decoded at 16 kHz mono; without it, the source decodes the file.
        std::shared_ptr<const std::vector<float>> decoded = {};
        // The file already converted to a device's rate (prepared()): the rate and the samples.
        std::optional<std::pair<double, std::shared_ptr<const std::vector<float>>>> converted = {};
    };
    // How a file source becomes sound: `decode` reads a file as 16 kHz mono (throwing for a file
    // it cannot read), `convert` takes 16 kHz mono to a device's rate. Handed in by whoever plays
    // files (the app's wiring, tests); without it a file source is refused.
    struct FilePlayback {
        std::function<std::vector<float>(const std::filesystem::path&)> decode;
        std::function<std::vector<float>(const std::vector<float>& samples16k, double rate)> convert;
    };
    struct NoBuffers { }; // the device delivers nothing at all
    using Source = std::variant<NoiseFloor, Zeros, Tone, AudioFile, NoBuffers>;

    struct Device {
        AudioObjectId id = 0;
        std::string uid;
        std::string name;
        uint32_t transport = Transport::builtIn;
        std::vector<uint32_t> inputChannels { 1 }; // per buffer; empty for an output-only device
        double sampleRate = 48000;
        Source source = NoiseFloor {};
        std::optional<uint32_t> outputDataSource;
    };
    static constexpr AudioObjectId kBuiltInMicrophone = 41;
    static constexpr AudioObjectId kBuiltInOutput = 48;
    // The default fixture: the built-in microphone (48 kHz, 1 channel, the default input, a quiet
    // room) and the built-in output (the default output).
    static Device builtInMicrophone();
    static Device builtInOutput();

    struct UnitInfo {
        std::optional<AudioObjectId> device;
        std::optional<StreamFormat> clientFormat;
        bool inputEnabled = false;
        bool outputEnabled = true;
        bool initialized = false;
        bool running = false;
    };
    struct ListenerInfo {
        AudioObjectId object;
        AudioProperty property;
        std::string queue;
        bool operator==(const ListenerInfo&) const = default;
    };

    // `tracker`: the device threads' work is counted there, so virtual time waits for them.
    SimAudio(const Clock& clock, IdleTracker* tracker);
    ~SimAudio() override;
    SimAudio(const SimAudio&) = delete;
    SimAudio& operator=(const SimAudio&) = delete;

    Result<std::vector<AudioObjectId>> deviceIds() override;
    Result<std::vector<uint32_t>> inputChannelsPerBuffer(AudioObjectId device) override;
    Result<std::string> name(AudioObjectId device) override;
    Result<std::string> uid(AudioObjectId device) override;
    Result<uint32_t> transport(AudioObjectId device) override;
    Result<bool> isAlive(AudioObjectId device) override;
    Result<AudioObjectId> defaultInput() override;
    OSStatus setDefaultInput(AudioObjectId device) override;
    Result<AudioObjectId> defaultOutput() override;
    Result<uint32_t> outputDataSource(AudioObjectId device) override;
    PropertyValue clamshellState() override;
    Result<ListenerId> addListener(AudioObjectId object, AudioProperty property, SerialQueue& queue, Task task) override;
    OSStatus removeListener(ListenerId listener) override;
    bool hasHalOutputComponent() override;
    Result<std::unique_ptr<InputUnit>> newInputUnit() override;

    // State. Devices are listed in the order they were added.
    void setDevices(std::vector<Device> devices);
    void addDevice(Device device);
    void setFilePlayback(FilePlayback playback);
    // A file source is decoded here unless it comes decoded (throws the decoder's error for a file
    // it cannot read), and converted to the device's rate before the device plays it, unless it
    // comes converted to that rate.
    void setSource(AudioObjectId device, Source source);
    // The file decoded and converted to the device's present rate, so that setting it as the
    // device's source later takes no time. Throws the decoder's error.
    AudioFile prepared(AudioObjectId device, AudioFile file);
    void setDefaultOutput(AudioObjectId device);
    void setOutputDataSource(AudioObjectId device, std::optional<uint32_t> source);
    void setLid(PropertyValue state); // a bool, absent, or a value of another type
    void setHalOutputComponent(bool present);
    // Binding `asked` binds `actual` instead; the unit's read-back says so.
    void substituteOnBind(AudioObjectId asked, AudioObjectId actual);
    // What a unit reads as the device's format instead of its real one (nothing: the real one).
    void reportFormat(AudioObjectId device, std::optional<StreamFormat> format);
    // One property of one device does not read.
    void setUnreadable(AudioObjectId device, Op op, OSStatus status = -1);
    // Renders numbered `from`…`to` (counted from 0 from this call on, over every unit) fail.
    void failRenders(uint64_t from, uint64_t to, OSStatus status);

    // Verbs: what the system does. Listeners hear of them on their queues; the environment settles.
    // The device goes away: it stops delivering, leaves the list and, when it was the default
    // input, the first remaining input becomes the default.
    void unplug(AudioObjectId device);
    // The device reconfigures; units keep rendering in their client format.
    void setFormat(AudioObjectId device, double sampleRate, uint32_t channels);
    // The person (or the system) picks another default input.
    void changeDefaultInput(AudioObjectId device);
    // The audio service restarts: every unit stops.
    void restartService();
    // Every unit stops as if the system stopped it, with no notice.
    void stopUnits();

    // Read-backs.
    std::vector<UnitInfo> units() const;
    std::vector<ListenerInfo> listeners() const;
    // Every default input the program set, in order.
    std::vector<AudioObjectId> defaultInputSets() const;
    // Buffers rendered so far by every unit.
    uint64_t rendered() const;
    // The uptime up to which the device's furthest delivering unit has rendered its time line;
    // nothing while no unit delivers from it. Behind the clock when a loaded machine runs the
    // device threads late.
    std::optional<Seconds> deliveredUpTo(AudioObjectId device) const;

    Faults<Op>& faults() { return faults_; }
    void setSettle(std::function<void()> settle) { settle_ = std::move(settle); }

private:
    struct DeviceState;
    struct UnitState;
    struct ListenerState;
    class Unit;

    DeviceState* findLocked(AudioObjectId id) const;
    std::optional<OSStatus> failure(Op op, std::optional<AudioObjectId> device = std::nullopt);
    void addLocked(Device device);
    // Posts the listeners of (object, property) to their queues. Without the lock.
    void fire(AudioObjectId object, AudioProperty property);
    void deviceLoop(std::shared_ptr<UnitState> unit, std::stop_token stop);
    bool deliversLocked(const UnitState& unit) const;
    // Wakes the device threads of units that deliver again. With the lock held.
    void wakeQuietUnitsLocked();
    OSStatus renderInto(UnitState& unit, uint32_t frames, PcmBuffer& into);
    void settle();

    const Clock& clock_;
    IdleTracker* tracker_;
    mutable std::mutex mutex_;
    FilePlayback playback_;
    // A device thread whose unit delivers nothing waits here instead of stepping the clock.
    std::condition_variable quiet_;
    std::vector<std::unique_ptr<DeviceState>> devices_;
    std::optional<AudioObjectId> defaultInput_;
    std::optional<AudioObjectId> defaultOutput_;
    PropertyValue lid_;
    bool halComponent_ = true;
    std::map<AudioObjectId, AudioObjectId> substitutes_;
    std::vector<std::shared_ptr<ListenerState>> listeners_;
    ListenerId nextListener_ = 1;
    std::vector<std::weak_ptr<UnitState>> units_;
    std::vector<AudioObjectId> defaultInputSets_;
    uint64_t renders_ = 0;
    struct RenderFault {
        uint64_t from, to;
        OSStatus status;
    };
    std::optional<RenderFault> renderFault_;
    Faults<Op> faults_;
    std::function<void()> settle_;
};

// The system's named sounds: "Tink" unless a test removes it. Records every play. Main sequence.
class SimSounds final : public SystemSounds {
public:
    struct Play {
        std::string name;
        float volume;
        bool operator==(const Play&) const = default;
    };

    std::shared_ptr<Sound> named(std::string_view name) override;

    void setAvailable(std::vector<std::string> names) { available_ = std::move(names); }
    std::vector<Play> plays() const { return record_->plays; }
    int stops() const { return record_->stops; }

private:
    class SimSound;
    struct Record {
        std::vector<Play> plays;
        int stops = 0;
    };
    std::vector<std::string> available_ { "Tink" };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

} // namespace velmot::platform::sim
