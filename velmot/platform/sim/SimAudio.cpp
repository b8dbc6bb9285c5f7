/*
 * Simulates the audio hardware: a list of devices, the input units bound to them, and property
 * listeners. A started unit gets a device thread that waits for each beat and calls the input
 * callback, which can call render() to have renderInto() synthesize samples from the device's
 * source. One mutex guards devices, units and listeners; methods ending in Locked expect it held,
 * while callbacks, listener posts and the settle hook run without it. Changes that can let a
 * silent unit deliver again wake its thread, and the tracker is told when threads are busy so that
 * virtual time keeps step.
 */
#include "velmot/platform/sim/SimAudio.hpp"

#include "velmot/platform/Error.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/Sequences.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace velmot::platform::sim {

namespace {

constexpr OSStatus kUninitialized = -10867; // kAudioUnitErr_Uninitialized
constexpr OSStatus kParamError = -50;
constexpr double kBuffersPerSecond = 100; // kBufferPeriod's beat

// 48000 Hz gives 480 frames and 11025 Hz gives 110, the fraction cut off. At least 1, so the beat
// in deviceLoop still moves forward at rates below 100 Hz.
uint32_t framesPerBuffer(double rate) { return std::max<uint32_t>(1, static_cast<uint32_t>(rate / kBuffersPerSecond)); }

} // namespace

// A device as the simulation knows it. Unplugging only clears `present`; the entry stays, so a
// device that comes back keeps its noise generator, its unreadable properties and its reported
// format.
struct SimAudio::DeviceState {
    Device device;
    bool present = true;
    // The status that reading a property of this device fails with, by operation.
    std::map<Op, OSStatus> unreadable;
    // When set, a unit's deviceFormat() answers this in place of the device's own rate and
    // channels.
    std::optional<StreamFormat> reportedFormat;
    Seconds sourceSetAt {};
    uint32_t noise = 0x12345678; // the noise floor's generator
    std::shared_ptr<const std::vector<float>> file; // the file source at 16 kHz
    // Dropped whenever the source changes, as the samples belong to one file.
    std::map<double, std::shared_ptr<const std::vector<float>>> fileAt; // ... and at each rate asked for
};

// The state of one unit, shared by its handle and its device thread; the list in SimAudio refers
// to it only weakly. Guarded by the mutex, apart from `thread`.
struct SimAudio::UnitState {
    bool inputEnabled = false;
    bool outputEnabled = true;
    std::optional<AudioObjectId> bound;
    std::optional<StreamFormat> client;
    InputUnit::InputCallback callback;
    bool initialized = false;
    bool running = false;
    // Start of the unit's time line. It moves to the present when buffers resume after a quiet
    // spell, and framesRendered returns to 0 with it.
    Seconds startedAt {};
    uint64_t framesRendered = 0;
    bool waiting = false; // the device thread waits for the unit to deliver again
    CountedWait quiet; // its wait, with the lock held
    std::jthread thread; // the device thread; main sequence only
};

// A registered listener. The queue is not owned and has to outlive the registration. The task is
// shared, so a call already posted can still run after the listener is removed.
struct SimAudio::ListenerState {
    ListenerId id;
    AudioObjectId object;
    AudioProperty property;
    SerialQueue* queue;
    std::shared_ptr<Task> task;
};

// The program's handle on one unit. Going away disposes of it: its device thread ends first.
class SimAudio::Unit final : public InputUnit {
public:
    Unit(SimAudio& audio, std::shared_ptr<UnitState> state)
        : audio_(audio)
        , state_(std::move(state))
    {
    }
    ~Unit() override
    {
        // Joined before the lock is taken: the device thread needs the same mutex to leave its
        // loop, so joining with it held would never finish.
        endThread();
        std::lock_guard lock(audio_.mutex_);
        std::erase_if(audio_.units_, [this](const auto& weak) {
            auto unit = weak.lock();
            return !unit || unit == state_;
        });
    }

    OSStatus enableInput(bool enable) override
    {
        return step(Op::enableInput, [&] { state_->inputEnabled = enable; });
    }
    OSStatus enableOutput(bool enable) override
    {
        return step(Op::enableOutput, [&] { state_->outputEnabled = enable; });
    }
    OSStatus setCurrentDevice(AudioObjectId device) override
    {
        if (auto code = audio_.failure(Op::setCurrentDevice))
            return *code;
        std::lock_guard lock(audio_.mutex_);
        auto* found = audio_.findLocked(device);
        if (!found || !found->present)
            return kBadObject;
        // The unit may end up on another device than the one asked for, and currentDevice() then
        // tells which. Only the asked device is checked for presence.
        auto substitute = audio_.substitutes_.find(device);
        state_->bound = substitute == audio_.substitutes_.end() ? device : substitute->second;
        // A thread waiting because its old device was silent or gone may be able to deliver from
        // the new one.
        audio_.wakeQuietUnitsLocked();
        return 0;
    }
    Result<AudioObjectId> currentDevice() override
    {
        if (auto code = audio_.failure(Op::currentDevice))
            return Failure<> { *code };
        std::lock_guard lock(audio_.mutex_);
        // 0 stands for a unit that was never bound.
        return state_->bound.value_or(0);
    }
    Result<StreamFormat> deviceFormat() override
    {
        if (auto code = audio_.failure(Op::deviceFormat))
            return Failure<> { *code };
        std::lock_guard lock(audio_.mutex_);
        // `present` is not asked about, so a bound device that was unplugged still answers with
        // its last format.
        auto* device = state_->bound ? audio_.findLocked(*state_->bound) : nullptr;
        if (!device)
            return Failure<> { kBadObject };
        if (device->reportedFormat)
            return *device->reportedFormat;
        uint32_t channels = 0;
        // Buffers are added up: a device with buffers of 1 and 2 channels reports 3.
        for (uint32_t n : device->device.inputChannels)
            channels += n;
        return StreamFormat { device->device.sampleRate, channels };
    }
    OSStatus setClientFormat(StreamFormat format) override
    {
        // The rate is a divisor in deviceLoop, deliveredUpTo and renderInto, so zero must not get
        // through.
        if (format.sampleRate <= 0 || format.channels < 1)
            return kParamError;
        return step(Op::setClientFormat, [&] { state_->client = format; });
    }
    OSStatus setInputCallback(InputCallback callback) override
    {
        return step(Op::setInputCallback, [&] { state_->callback = std::move(callback); });
    }
    OSStatus initialize() override
    {
        return step(Op::initialize, [&] { state_->initialized = true; });
    }
    OSStatus start() override
    {
        if (auto code = audio_.failure(Op::start))
            return *code;
        {
            std::lock_guard lock(audio_.mutex_);
            // Both initialize() and setClientFormat() have to come first; without a client format
            // there is no rate to pace the buffers by.
            if (!state_->initialized || !state_->client)
                return kUninitialized;
            state_->running = true;
            state_->startedAt = audio_.clock_.uptime();
            state_->framesRendered = 0;
            // After stopUnits() the thread still exists and is waiting, so a second start()
            // revives it here and makes no new one. `running` must already be true, since the wake
            // tests it.
            audio_.wakeQuietUnitsLocked();
        }
        if (!state_->thread.joinable()) {
            // Counted busy from now, before it runs: virtual time waits until it sleeps.
            if (audio_.tracker_)
                audio_.tracker_->busy();
            // The thread holds its own share of the state, which in turn owns the thread.
            // endThread() breaks that circle; dropping the handle's share alone would not.
            state_->thread = std::jthread([&audio = audio_, state = state_](std::stop_token stop) {
                audio.deviceLoop(state, stop);
            });
        }
        return 0;
    }
    OSStatus stop() override
    {
        if (auto code = audio_.failure(Op::stop))
            return *code;
        {
            std::lock_guard lock(audio_.mutex_);
            // The lock is let go before endThread(), for the thread needs it to finish. stop()
            // must not be called from the input callback either, which runs on the very thread
            // being joined.
            state_->running = false;
        }
        endThread();
        return 0;
    }
    OSStatus uninitialize() override
    {
        return step(Op::uninitialize, [&] { state_->initialized = false; });
    }
    Result<bool> isRunning() override
    {
        if (auto code = audio_.failure(Op::isRunning))
            return Failure<> { *code };
        std::lock_guard lock(audio_.mutex_);
        return state_->running;
    }
    OSStatus render(uint32_t frames, PcmBuffer& into) override
    {
        // Takes the lock itself, which works from inside the input callback because deviceLoop
        // calls that without it.
        std::lock_guard lock(audio_.mutex_);
        return audio_.renderInto(*state_, frames, into);
    }

private:
    // The common form of a setter: a fault configured for `op` is answered first and leaves the
    // unit unchanged; otherwise the change is made under the lock.
    template <class Change> OSStatus step(Op op, Change change)
    {
        if (auto code = audio_.failure(op))
            return *code;
        std::lock_guard lock(audio_.mutex_);
        change();
        return 0;
    }
    void endThread()
    {
        // Does nothing without a thread, so stop() followed by destruction is fine. After the join
        // the thread is no longer joinable, which lets a later start() make a new one.
        if (state_->thread.joinable()) {
            state_->thread.request_stop();
            state_->thread.join();
        }
    }

    SimAudio& audio_;
    std::shared_ptr<UnitState> state_;
};

SimAudio::Device SimAudio::builtInMicrophone()
{
    return { kBuiltInMicrophone, "BuiltInMicrophoneDevice", "MacBook Pro Microphone", Transport::builtIn, { 1 }, 48000,
        NoiseFloor {}, std::nullopt };
}

SimAudio::Device SimAudio::builtInOutput()
{
    // The empty channel list means no input, so unplug() passes this device over when it looks for
    // another default input.
    return { kBuiltInOutput, "BuiltInSpeakerDevice", "MacBook Pro Speakers", Transport::builtIn, {}, 48000, NoBuffers {},
        std::nullopt };
}

SimAudio::SimAudio(const Clock& clock, IdleTracker* tracker)
    : clock_(clock)
    , tracker_(tracker)
{
    // No lock is needed yet, as no other thread can know the object during construction.
    addLocked(builtInMicrophone());
    addLocked(builtInOutput());
    defaultInput_ = kBuiltInMicrophone;
    defaultOutput_ = kBuiltInOutput;
}

SimAudio::~SimAudio() = default;

// Finds unplugged devices too, so callers that need a connected one check `present` themselves.
// The caller holds the mutex.
SimAudio::DeviceState* SimAudio::findLocked(AudioObjectId id) const
{
    for (auto& device : devices_)
        if (device->device.id == id)
            return device.get();
    return nullptr;
}

// Decides whether an operation fails, in this order: a fault set for the operation, then an
// unknown or unplugged device, then a property made unreadable on that device. It locks the mutex
// itself when given a device, so callers ask before they lock.
std::optional<OSStatus> SimAudio::failure(Op op, std::optional<AudioObjectId> device)
{
    if (auto code = faults_.check(op))
        return code;
    if (!device)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    auto* found = findLocked(*device);
    if (!found || !found->present)
        return kBadObject;
    if (auto it = found->unreadable.find(op); it != found->unreadable.end())
        return it->second;
    return std::nullopt;
}

Result<std::vector<AudioObjectId>> SimAudio::deviceIds()
{
    if (auto code = failure(Op::deviceIds))
        return Failure<> { *code };
    std::lock_guard lock(mutex_);
    std::vector<AudioObjectId> ids;
    for (const auto& device : devices_)
        if (device->present)
            ids.push_back(device->device.id);
    return ids;
}

Result<std::vector<uint32_t>> SimAudio::inputChannelsPerBuffer(AudioObjectId device)
{
    if (auto code = failure(Op::inputStreamConfiguration, device))
        return Failure<> { *code };
    std::lock_guard lock(mutex_);
    // Not null although the lock was released since failure() looked: devices are marked absent
    // here, not erased.
    return findLocked(device)->device.inputChannels;
}

Result<std::string> SimAudio::name(AudioObjectId device)
{
    if (auto code = failure(Op::name, device))
        return Failure<> { *code };
    std::lock_guard lock(mutex_);
    return findLocked(device)->device.name;
}

Result<std::string> SimAudio::uid(AudioObjectId device)
{
    if (auto code = failure(Op::uid, device))
        return Failure<> { *code };
    std::lock_guard lock(mutex_);
    return findLocked(device)->device.uid;
}

Result<uint32_t> SimAudio::transport(AudioObjectId device)
{
    if (auto code = failure(Op::transport, device))
        return Failure<> { *code };
    std::lock_guard lock(mutex_);
    return findLocked(device)->device.transport;
}

Result<bool> SimAudio::isAlive(AudioObjectId device)
{
    // Asks faults_ directly, because failure() would turn an unplugged device into kBadObject.
    // Here a known device that is gone answers false, and only an unknown one is an error.
    if (auto code = faults_.check(Op::isAlive))
        return Failure<> { *code };
    std::lock_guard lock(mutex_);
    auto* found = findLocked(device);
    if (!found)
        return Failure<> { kBadObject };
    if (auto it = found->unreadable.find(Op::isAlive); it != found->unreadable.end())
        return Failure<> { it->second };
    return found->present;
}

Result<AudioObjectId> SimAudio::defaultInput()
{
    if (auto code = failure(Op::defaultInput))
        return Failure<> { *code };
    std::lock_guard lock(mutex_);
    return defaultInput_.value_or(0);
}

OSStatus SimAudio::setDefaultInput(AudioObjectId device)
{
    if (auto code = failure(Op::setDefaultInput))
        return *code;
    {
        std::lock_guard lock(mutex_);
        auto* found = findLocked(device);
        if (!found || !found->present)
            return kBadObject;
        // Recorded even when the device is the default already, whereas listeners hear only of a
        // real change.
        defaultInputSets_.push_back(device);
        if (defaultInput_ == device)
            return 0;
        defaultInput_ = device;
    }
    // fire() locks the mutex, hence the inner scope above.
    fire(kSystemObject, AudioProperty::defaultInputDevice);
    return 0;
}

Result<AudioObjectId> SimAudio::defaultOutput()
{
    if (auto code = failure(Op::defaultOutput))
        return Failure<> { *code };
    std::lock_guard lock(mutex_);
    return defaultOutput_.value_or(0);
}

Result<uint32_t> SimAudio::outputDataSource(AudioObjectId device)
{
    if (auto code = failure(Op::outputDataSource, device))
        return Failure<> { *code };
    std::lock_guard lock(mutex_);
    auto source = findLocked(device)->device.outputDataSource;
    if (!source)
        return Failure<> { OSStatus { fourCC("who?") } }; // the property does not exist on this device
    return *source;
}

PropertyValue SimAudio::clamshellState()
{
    std::lock_guard lock(mutex_);
    return lid_;
}

Result<ListenerId> SimAudio::addListener(AudioObjectId object, AudioProperty property, SerialQueue& queue, Task task)
{
    if (auto code = failure(Op::addListener))
        return Failure<> { *code };
    std::lock_guard lock(mutex_);
    // The system object is not in the device list, so it is exempt from the lookup.
    if (object != kSystemObject) {
        auto* found = findLocked(object);
        if (!found || !found->present)
            return Failure<> { kBadObject };
    }
    ListenerId id = nextListener_++;
    listeners_.push_back(std::make_shared<ListenerState>(
        ListenerState { id, object, property, &queue, std::make_shared<Task>(std::move(task)) }));
    return id;
}

OSStatus SimAudio::removeListener(ListenerId listener)
{
    if (auto code = failure(Op::removeListener))
        return *code;
    std::lock_guard lock(mutex_);
    auto before = listeners_.size();
    std::erase_if(listeners_, [listener](const auto& entry) { return entry->id == listener; });
    // An unknown id removes nothing, which the unchanged size reveals.
    return listeners_.size() < before ? 0 : kParamError;
}

bool SimAudio::hasHalOutputComponent()
{
    std::lock_guard lock(mutex_);
    return halComponent_;
}

Result<std::unique_ptr<InputUnit>> SimAudio::newInputUnit()
{
    if (auto code = failure(Op::newInputUnit))
        return Failure<> { *code };
    auto state = std::make_shared<UnitState>();
    {
        std::lock_guard lock(mutex_);
        units_.push_back(state);
    }
    // The handle keeps a reference to this object and locks its mutex when destroyed, so it must
    // go away first.
    return std::unique_ptr<InputUnit>(std::make_unique<Unit>(*this, std::move(state)));
}

void SimAudio::addLocked(Device device)
{
    auto state = std::make_unique<DeviceState>();
    state->device = std::move(device);
    state->sourceSetAt = clock_.uptime();
    devices_.push_back(std::move(state));
}

// Replaces the set of connected devices without telling any listener. Sources are taken out and
// installed at the end through setSource(), which may decode a file and takes the lock itself;
// until then the entries carry a plain noise floor.
void SimAudio::setDevices(std::vector<Device> devices)
{
    std::vector<Source> sources;
    {
        std::lock_guard lock(mutex_);
        // What the new list does not mention stays absent but remains known.
        for (auto& device : devices_)
            device->present = false;
        for (auto& device : devices) {
            auto* known = findLocked(device.id);
            sources.push_back(device.source);
            device.source = NoiseFloor {};
            if (known) {
                known->device = device;
                known->present = true;
            } else {
                addLocked(device);
            }
        }
        // The list keeps the order given.
        std::stable_sort(devices_.begin(), devices_.end(), [&](const auto& a, const auto& b) {
            // An id not in the new list ranks behind the last entry, and the stable sort keeps
            // such devices in their old order. With 3, 5, 7 known and 7, 3 given, the result is 7,
            // 3, 5.
            auto rank = [&](AudioObjectId id) {
                auto it = std::find_if(devices.begin(), devices.end(), [id](const Device& d) { return d.id == id; });
                return it - devices.begin();
            };
            return rank(a->device.id) < rank(b->device.id);
        });
    }
    for (size_t i = 0; i < devices.size(); ++i)
        setSource(devices[i].id, sources[i]);
}

void SimAudio::addDevice(Device device)
{
    // Copied out first, since the device is moved into the list below.
    Source source = device.source;
    AudioObjectId id = device.id;
    {
        std::lock_guard lock(mutex_);
        device.source = NoiseFloor {};
        if (auto* known = findLocked(id)) {
            known->device = std::move(device);
            known->present = true;
        } else {
            addLocked(std::move(device));
        }
    }
    setSource(id, std::move(source));
}

void SimAudio::setFilePlayback(FilePlayback playback)
{
    std::lock_guard lock(mutex_);
    playback_ = std::move(playback);
}

// Fills in the decoded samples and, for a known device, a version converted to its rate. Work
// already present in `file` is reused. Throws when there is nothing to decode with.
SimAudio::AudioFile SimAudio::prepared(AudioObjectId device, AudioFile file)
{
    // Decoding and converting a long file takes a while: done outside the lock, so that the device
    // threads and every property read go on meanwhile.
    FilePlayback playback;
    std::optional<double> rate;
    {
        std::lock_guard lock(mutex_);
        playback = playback_;
        if (auto* found = findLocked(device))
            rate = found->device.sampleRate;
    }
    if (!file.decoded) {
        if (!playback.decode)
            throw Error("no way to play the audio file " + file.path.string());
        file.decoded = std::make_shared<const std::vector<float>>(playback.decode(file.path));
    }
    // Converts ahead of time for the device's own rate, so a unit running at that rate need not
    // wait for it in renderInto(), where the mutex is held.
    if (rate && playback.convert && !(file.converted && file.converted->first == *rate))
        file.converted.emplace(*rate, std::make_shared<const std::vector<float>>(playback.convert(*file.decoded, *rate)));
    return file;
}

void SimAudio::setSource(AudioObjectId device, Source source)
{
    std::shared_ptr<const std::vector<float>> file;
    std::optional<std::pair<double, std::shared_ptr<const std::vector<float>>>> converted;
    if (auto* audioFile = std::get_if<AudioFile>(&source)) {
        *audioFile = prepared(device, std::move(*audioFile));
        // Taken before `source` is moved into the device below.
        file = audioFile->decoded;
        converted = audioFile->converted;
    }
    std::lock_guard lock(mutex_);
    auto* found = findLocked(device);
    if (!found)
        return;
    found->device.source = std::move(source);
    // The new source begins now: a file starts at its first sample, even under a unit that has run
    // for some time.
    found->sourceSetAt = clock_.uptime();
    found->file = std::move(file);
    // Without this, renderInto() would go on with the previous file's samples.
    found->fileAt.clear();
    if (converted)
        found->fileAt.insert(std::move(*converted));
    // Replacing NoBuffers lets a running unit deliver again.
    wakeQuietUnitsLocked();
}

void SimAudio::setDefaultOutput(AudioObjectId device)
{
    std::lock_guard lock(mutex_);
    defaultOutput_ = device;
}

void SimAudio::setOutputDataSource(AudioObjectId device, std::optional<uint32_t> source)
{
    std::lock_guard lock(mutex_);
    if (auto* found = findLocked(device))
        found->device.outputDataSource = source;
}

void SimAudio::setLid(PropertyValue state)
{
    std::lock_guard lock(mutex_);
    lid_ = std::move(state);
}

void SimAudio::setHalOutputComponent(bool present)
{
    std::lock_guard lock(mutex_);
    halComponent_ = present;
}

void SimAudio::substituteOnBind(AudioObjectId asked, AudioObjectId actual)
{
    std::lock_guard lock(mutex_);
    // Consulted only while binding, so units already bound stay where they are.
    substitutes_[asked] = actual;
}

void SimAudio::reportFormat(AudioObjectId device, std::optional<StreamFormat> format)
{
    std::lock_guard lock(mutex_);
    if (auto* found = findLocked(device))
        found->reportedFormat = format;
}

void SimAudio::setUnreadable(AudioObjectId device, Op op, OSStatus status)
{
    std::lock_guard lock(mutex_);
    if (auto* found = findLocked(device))
        found->unreadable[op] = status;
}

void SimAudio::failRenders(uint64_t from, uint64_t to, OSStatus status)
{
    std::lock_guard lock(mutex_);
    // Counted from the next render, both ends included: after 10 renders, 0 to 2 fails those with
    // index 10, 11 and 12.
    renderFault_ = RenderFault { renders_ + from, renders_ + to, status };
}

void SimAudio::fire(AudioObjectId object, AudioProperty property)
{
    // Queues and tasks are gathered under the lock and posted after it, so a listener can call
    // back into this object even if its queue runs at once.
    std::vector<std::pair<SerialQueue*, std::shared_ptr<Task>>> due;
    {
        std::lock_guard lock(mutex_);
        for (const auto& listener : listeners_)
            if (listener->object == object && listener->property == property)
                due.emplace_back(listener->queue, listener->task);
    }
    for (auto& entry : due)
        entry.first->post([task = entry.second] { (*task)(); });
}

void SimAudio::unplug(AudioObjectId device)
{
    bool defaultChanged = false;
    {
        std::lock_guard lock(mutex_);
        auto* found = findLocked(device);
        if (!found || !found->present)
            return;
        // Cleared before the search below, which could otherwise choose the same device again.
        // Units stay bound and running, but their threads go quiet because deliversLocked() now
        // answers false.
        found->present = false;
        if (defaultInput_ == device) {
            defaultInput_.reset();
            // The first connected device with input buffers, in list order, takes over. With none
            // left the default stays empty and defaultInput() answers 0.
            for (const auto& other : devices_)
                if (other->present && !other->device.inputChannels.empty()) {
                    defaultInput_ = other->device.id;
                    break;
                }
            defaultChanged = true;
        }
    }
    fire(device, AudioProperty::deviceIsAlive);
    if (defaultChanged)
        fire(kSystemObject, AudioProperty::defaultInputDevice);
    // Comes last, once the notifications are posted, and without the lock.
    settle();
}

void SimAudio::setFormat(AudioObjectId device, double sampleRate, uint32_t channels)
{
    {
        std::lock_guard lock(mutex_);
        auto* found = findLocked(device);
        if (!found)
            return;
        found->device.sampleRate = sampleRate;
        // Whatever the layout was, the device now has a single buffer. The client formats of its
        // units are left as they are.
        found->device.inputChannels = { channels };
    }
    fire(device, AudioProperty::nominalSampleRate);
    fire(device, AudioProperty::inputStreamConfiguration);
    settle();
}

void SimAudio::changeDefaultInput(AudioObjectId device)
{
    {
        std::lock_guard lock(mutex_);
        // Unlike setDefaultInput(), this neither checks the device nor records it in
        // defaultInputSets_: the change comes from outside the program.
        if (defaultInput_ == device)
            return;
        defaultInput_ = device;
    }
    fire(kSystemObject, AudioProperty::defaultInputDevice);
    settle();
}

void SimAudio::restartService()
{
    // Done first, so that listeners of the restart find the units already stopped.
    stopUnits();
    fire(kSystemObject, AudioProperty::serviceRestarted);
    settle();
}

void SimAudio::stopUnits()
{
    std::lock_guard lock(mutex_);
    // Only the flag changes. The device threads live on, see it on their next pass and wait until
    // start() wakes them.
    for (const auto& weak : units_)
        if (auto unit = weak.lock())
            unit->running = false;
}

std::vector<SimAudio::UnitInfo> SimAudio::units() const
{
    std::lock_guard lock(mutex_);
    std::vector<UnitInfo> infos;
    for (const auto& weak : units_)
        if (auto unit = weak.lock())
            infos.push_back({ unit->bound, unit->client, unit->inputEnabled, unit->outputEnabled, unit->initialized,
                unit->running });
    return infos;
}

std::vector<SimAudio::ListenerInfo> SimAudio::listeners() const
{
    std::lock_guard lock(mutex_);
    std::vector<ListenerInfo> infos;
    for (const auto& listener : listeners_)
        infos.push_back({ listener->object, listener->property, listener->queue->label() });
    return infos;
}

std::vector<AudioObjectId> SimAudio::defaultInputSets() const
{
    std::lock_guard lock(mutex_);
    return defaultInputSets_;
}

uint64_t SimAudio::rendered() const
{
    std::lock_guard lock(mutex_);
    return renders_;
}

std::optional<Seconds> SimAudio::deliveredUpTo(AudioObjectId device) const
{
    std::lock_guard lock(mutex_);
    std::optional<Seconds> upTo;
    for (const auto& weak : units_) {
        auto unit = weak.lock();
        // A waiting unit is skipped because its time line is out of date until its thread starts
        // it afresh.
        if (!unit || unit->waiting || !unit->bound || *unit->bound != device
            || !deliversLocked(*unit))
            continue;
        // A unit started at 10 s that has rendered 4800 frames at 48000 Hz has delivered up to
        // 10.1 s. With several units on the device, the furthest counts.
        Seconds at = unit->startedAt + Seconds(static_cast<double>(unit->framesRendered) / unit->client->sampleRate);
        upTo = upTo ? std::max(*upTo, at) : at;
    }
    return upTo;
}

// Whether the unit should be getting buffers now. A true answer also guarantees a client format
// and a bound, known device, which callers rely on when they dereference the format. The caller
// holds the mutex.
bool SimAudio::deliversLocked(const UnitState& unit) const
{
    auto* device = unit.bound ? findLocked(*unit.bound) : nullptr;
    return unit.running && unit.client && device && device->present
        && !std::holds_alternative<NoBuffers>(device->device.source);
}

// Has to follow any change that can turn deliversLocked() true for a waiting unit, or its thread
// sleeps on. The caller holds the mutex.
void SimAudio::wakeQuietUnitsLocked()
{
    bool woke = false;
    for (const auto& weak : units_) {
        auto unit = weak.lock();
        if (!unit || !unit->waiting || !deliversLocked(*unit))
            continue;
        // Counted busy before it runs, so virtual time cannot move past its next buffer.
        unit->waiting = false;
        unit->quiet.wake();
        woke = true;
    }
    // The threads share one condition but wait for their own `waiting` flag, so those not released
    // go back to sleep.
    if (woke)
        quiet_.notify_all();
}

// The body of a unit's device thread. Each round it waits while the unit cannot deliver, moves the
// due time on by one buffer, sleeps until then, and calls the input callback. It ends only when a
// stop is requested during the wait or the sleep.
void SimAudio::deviceLoop(std::shared_ptr<UnitState> unit, std::stop_token stop)
{
    IdleTracker::CountedThread counted(tracker_);
    // Buffers fall due on a fixed beat from the unit's start, so sleeps that overrun on the real
    // clock do not add up.
    std::optional<Seconds> due;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (!due)
                due = unit->startedAt;
            if (!deliversLocked(*unit)) {
                unit->waiting = true;
                // False means the thread was asked to stop; true means wakeQuietUnitsLocked()
                // cleared `waiting`.
                if (!unit->quiet.wait(lock, quiet_, tracker_, stop, [&] { return !unit->waiting; })) {
                    unit->waiting = false;
                    break;
                }
                // The time line starts again where the buffers do.
                unit->startedAt = clock_.uptime();
                unit->framesRendered = 0;
                due = unit->startedAt;
            }
            // The step uses the whole number of frames really delivered, 110/11025 s rather than
            // 0.01 s, so pace and audio agree. A unit started at 5 s at 48000 Hz is due at 5.01,
            // 5.02 and so on.
            double rate = unit->client->sampleRate;
            *due += Seconds(framesPerBuffer(rate) / rate);
        }
        Seconds now = clock_.uptime();
        // With a buffer due at 20.01 s and the clock at 50 s, the beat resumes from 50 s instead
        // of making up some 3000 buffers. A smaller lag keeps the old beat.
        if (now - *due > Seconds(1))
            due = now; // the machine was away: no burst of late buffers
        if (!clock_.sleepFor(*due - now, ClockKind::uptime, stop))
            break;
        uint32_t frames = 0;
        InputUnit::InputCallback callback;
        {
            std::lock_guard lock(mutex_);
            // The unit may have been stopped, or its device unplugged or silenced, during the
            // sleep; the next round then waits.
            if (!deliversLocked(*unit))
                continue;
            frames = framesPerBuffer(unit->client->sampleRate);
            callback = unit->callback;
        }
        // Called on a copy and without the lock, because the callback may call render(), which
        // takes it.
        if (callback)
            callback(frames);
    }
    // Answers the busy() made in start(), on both ways out of the loop.
    if (tracker_)
        tracker_->parked();
}

// Writes the next `frames` frames of the unit's time line into `into`. The caller holds the mutex.
OSStatus SimAudio::renderInto(UnitState& unit, uint32_t frames, PcmBuffer& into)
{
    uint64_t index = renders_++;
    uint64_t first = unit.framesRendered;
    // Counted before anything can fail, so a failed render loses its stretch of audio instead of
    // delaying what follows: 480 frames lost at 48000 Hz skip 10 ms of the source.
    unit.framesRendered += frames;
    if (renderFault_ && index >= renderFault_->from && index <= renderFault_->to)
        return renderFault_->status;
    auto* device = unit.bound ? findLocked(*unit.bound) : nullptr;
    // The buffer must match the client format exactly; nothing is converted on the way out.
    if (!device || !unit.client || into.format() != *unit.client || into.capacity() < frames)
        return kParamError;
    into.setFrameLength(frames);
    const double rate = unit.client->sampleRate;
    const uint32_t channels = unit.client->channels;
    // The buffer holds the last `frames` frames of the unit's time line; the source is heard from
    // when it was set.
    auto timeOf = [&](uint32_t i) {
        // With the source set at 10 s, the unit started at 12 s and 4800 frames rendered at 48000
        // Hz, the next frame is 2.1 s into the source. Negative for frames from before the source
        // was set.
        return (unit.startedAt - device->sourceSetAt).count() + static_cast<double>(first + i) / rate;
    };
    auto& source = device->device.source;
    if (auto* noise = std::get_if<NoiseFloor>(&source)) {
        for (uint32_t c = 0; c < channels; ++c)
            for (float& sample : into.channel(c)) {
                // A linear congruential generator that relies on unsigned wraparound. Its state
                // stays with the device between buffers, and its fixed seed makes runs repeatable;
                // channels draw successive values, so they differ.
                device->noise = device->noise * 1664525u + 1013904223u;
                // The upper 24 bits, divided by 2^23 and less 1, fall in [-1, 1): 0 gives -1 and
                // 8388608 gives 0. The level then scales them.
                sample = (static_cast<float>(device->noise >> 8) / 8388608.0f - 1.0f) * noise->level;
            }
    } else if (auto* tone = std::get_if<Tone>(&source)) {
        for (uint32_t c = 0; c < channels; ++c) {
            // A single level serves every channel. Otherwise levels go by channel and missing ones
            // are silent: 0.5 and 0.2 on three channels leave the third at 0.
            float level = tone->levels.size() == 1 ? tone->levels[0] : (c < tone->levels.size() ? tone->levels[c] : 0.0f);
            auto out = into.channel(c);
            for (uint32_t i = 0; i < frames; ++i)
                out[i] = level * static_cast<float>(std::sin(2 * std::numbers::pi * tone->frequency * timeOf(i)));
        }
    } else if (std::holds_alternative<AudioFile>(source) && device->file) {
        // A rate not seen before inserts a null pointer, filled just below, so conversion happens
        // once per rate and file. Without a converter the samples are empty and the file plays as
        // silence.
        auto& samples = device->fileAt[rate];
        if (!samples) {
            samples = std::make_shared<std::vector<float>>(
                playback_.convert ? playback_.convert(*device->file, rate) : std::vector<float> {});
        }
        for (uint32_t c = 0; c < channels; ++c) {
            auto out = into.channel(c);
            for (uint32_t i = 0; i < frames; ++i) {
                // Rounded because the product can land just under a whole number, where truncating
                // would repeat one sample and skip another. At 0.5 s and 48000 Hz this is sample
                // 24000. Outside the file there is silence, with no looping.
                double at = std::round(timeOf(i) * rate);
                out[i] = at >= 0 && at < static_cast<double>(samples->size()) ? (*samples)[static_cast<size_t>(at)] : 0.0f;
            }
        }
    } else {
        // NoBuffers, or a file source without samples, renders as silence.
        for (uint32_t c = 0; c < channels; ++c)
            std::fill(into.channel(c).begin(), into.channel(c).end(), 0.0f);
    }
    return 0;
}

void SimAudio::settle()
{
    // Callers have released the mutex by now, so the hook can use this object.
    if (settle_)
        settle_();
}

// A sound that only writes down what is done to it, in a record shared with the other sounds of
// the same SimSounds.
class SimSounds::SimSound final : public Sound {
public:
    SimSound(std::string name, std::shared_ptr<Record> record)
        : name_(std::move(name))
        , record_(std::move(record))
    {
    }
    void setVolume(float volume) override { volume_ = volume; }
    // Keeps the volume of this moment; a later setVolume() does not alter plays already recorded.
    void play() override { record_->plays.push_back({ name_, volume_ }); }
    void stop() override { ++record_->stops; }

private:
    std::string name_;
    std::shared_ptr<Record> record_;
    float volume_ = 1;
};

std::shared_ptr<Sound> SimSounds::named(std::string_view name)
{
    if (std::find(available_.begin(), available_.end(), name) == available_.end())
        return nullptr;
    // Asking twice for one name gives two sounds, each starting at volume 1, that write to the
    // same record.
    return std::make_shared<SimSound>(std::string(name), record_);
}

} // namespace velmot::platform::sim
