/*
 * Checks which microphone gets used and how devices are recognised. The first three tests call the
 * static rules of AudioDevices with tables of plain values, so no audio system is involved. The
 * fixture tests go the other way: they change the simulated audio system, then ask a freshly built
 * AudioDevices what it reads, which covers filtering, failed reads, the lid and the default
 * output. Both halves meet in captureChoice, which applies the choice rule to live values.
 */
#include "velmot/audio/AudioDevices.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>
#include <map>

namespace velmot {
namespace {

using Device = AudioDevices::Device;
using Choice = AudioDevices::Choice;
using Mode = Choice::Mode;
using platform::AudioObjectId;
using platform::sim::SimAudio;
namespace Transport = platform::Transport;

// Id, uid and name agree with the microphone the simulator starts with, which the hardware tests
// expect back as device 41.
const Device kBuiltIn { 41, "BuiltInMicrophoneDevice", "MacBook Pro Microphone" };
const Device kCamera { 50, "USB-Cam-1", "Studio Cam Mic" };
const Device kAirPods { 60, "BT-AirPods", "AirPods Pro" };
const Device kVirtual { 70, "Loopback-1", "Loopback Audio" };
// Its transport is plain USB, so only the word in its name can mark it as a headset.
const Device kUsbHeadset { 80, "USB-Headset-1", "Gaming Headset" };

const std::map<AudioObjectId, uint32_t> kTransports {
    { kBuiltIn.id, Transport::builtIn },
    { kCamera.id, Transport::usb },
    { kAirPods.id, Transport::bluetooth },
    { kVirtual.id, Transport::virtualDevice },
    { kUsbHeadset.id, Transport::usb },
};

// Passed to choose as its transport lookup. An id missing from the table gives 0, the same value
// the headset test uses for a device without a known transport.
uint32_t transportOf(AudioObjectId id)
{
    auto it = kTransports.find(id);
    return it == kTransports.end() ? 0 : it->second;
}

TEST(AudioDevicesTest, choiceRule)
{
    struct Case {
        const char* name;
        // Matched the way find does it, so a uid or part of a name works in any letter case. A
        // value that matches no device is treated as if nothing were pinned.
        std::optional<std::string> pinned;
        // A uid to set aside. It changes the result only when the pinned device has this uid, the
        // lid is open and a different built-in microphone can stand in.
        std::optional<std::string> avoiding;
        std::optional<AudioObjectId> defaultId;
        bool lidClosed;
        std::vector<Device> devices;
        // Empty when there is no usable input, either because the list is empty or because it
        // holds only virtual devices.
        std::optional<Choice> expected;
    };
    const std::vector<Device> all { kBuiltIn, kCamera, kAirPods, kVirtual };
    // Example: with USB-Cam-1 both pinned and avoided and the lid open, the pin finds device 50,
    // its uid equals the avoided one, and built-in 41 is returned as fallback. With the lid closed
    // or no built-in microphone, 50 stays, still marked pinned. Without a pin the mode is
    // followingDefault even when the result is not the default: for default 70 and the list 70,
    // 60, 50, the virtual 70 is skipped and 60 is returned.
    const Case cases[] = {
        { "pinned camera while a headset is the default", "USB-Cam-1", {}, kAirPods.id, false, all,
            Choice { kCamera, Mode::pinned } },
        { "pinned by part of its name", "cam", {}, kBuiltIn.id, false, all, Choice { kCamera, Mode::pinned } },
        { "pinned virtual device is still pinned", "loopback", {}, kBuiltIn.id, false, all,
            Choice { kVirtual, Mode::pinned } },
        { "headset default, lid open: the built-in microphone", {}, {}, kAirPods.id, false, all,
            Choice { kBuiltIn, Mode::followingDefault } },
        { "headset by name, lid open: the built-in microphone", {}, {}, kUsbHeadset.id, false,
            { kBuiltIn, kUsbHeadset }, Choice { kBuiltIn, Mode::followingDefault } },
        { "virtual default, lid open: the built-in microphone", {}, {}, kVirtual.id, false, all,
            Choice { kBuiltIn, Mode::followingDefault } },
        { "ordinary default is followed", {}, {}, kCamera.id, false, all, Choice { kCamera, Mode::followingDefault } },
        { "built-in default is followed", {}, {}, kBuiltIn.id, true, all, Choice { kBuiltIn, Mode::followingDefault } },
        { "pinned device not connected: the default path", "USB-Other", {}, kCamera.id, false, all,
            Choice { kCamera, Mode::followingDefault } },
        { "empty pinned name matches nothing", "", {}, kCamera.id, false, all, Choice { kCamera, Mode::followingDefault } },
        { "pinned set aside, lid open: the built-in microphone stands in", "USB-Cam-1", "USB-Cam-1", kCamera.id, false,
            all, Choice { kBuiltIn, Mode::fallback } },
        { "pinned set aside, lid closed: still pinned", "USB-Cam-1", "USB-Cam-1", kCamera.id, true, all,
            Choice { kCamera, Mode::pinned } },
        { "pinned set aside, no built-in: still pinned", "USB-Cam-1", "USB-Cam-1", kCamera.id, false,
            { kCamera, kAirPods }, Choice { kCamera, Mode::pinned } },
        { "avoiding another uid leaves the pinned device", "USB-Cam-1", "BT-AirPods", kCamera.id, false, all,
            Choice { kCamera, Mode::pinned } },
        { "pinned built-in set aside: nothing else stands in", "builtinmicrophonedevice", "BuiltInMicrophoneDevice",
            kCamera.id, false, all, Choice { kBuiltIn, Mode::pinned } },
        { "headset default, lid closed: the headset", {}, {}, kAirPods.id, true, all,
            Choice { kAirPods, Mode::followingDefault } },
        { "virtual default, no built-in: the first device that is not virtual", {}, {}, kVirtual.id, false,
            { kVirtual, kAirPods, kCamera }, Choice { kAirPods, Mode::followingDefault } },
        { "no default: the built-in microphone", {}, {}, std::nullopt, false, all,
            Choice { kBuiltIn, Mode::followingDefault } },
        { "every input virtual: none", {}, {}, kVirtual.id, false, { kVirtual }, std::nullopt },
        { "no inputs: none", "USB-Cam-1", {}, std::nullopt, false, {}, std::nullopt },
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since the cases share one expectation line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioDevices::choose(c.pinned, c.avoiding, c.defaultId, c.lidClosed, c.devices, transportOf), c.expected);
    }
}

TEST(AudioDevicesTest, findTriesEveryUidThenNamesThenPrefixesThenParts)
{
    // Stands first in the list on purpose: a search that tried all kinds of match on one device
    // before moving to the next would return it for "studio mic".
    const Device earlyContains { 1, "uid-a", "My Studio Mic Deluxe" };
    const Device exact { 2, "uid-b", "Studio Mic" };
    const Device prefixed { 3, "uid-c", "Studio Microphone Pro" };
    // Its uid equals the other device's name apart from letter case, which sets a uid match
    // against a name match. It stays out of the shared list because it would win the exact name
    // case.
    const Device named { 4, "studio mic", "Other" };
    const std::vector<Device> devices { earlyContains, exact, prefixed };
    struct Case {
        const char* name;
        std::string query;
        std::vector<Device> devices;
        std::optional<Device> expected;
    };
    // Example: "STUDIO MICRO" equals no uid or name. "Studio Mic" is too short to begin with it,
    // so the prefix step finds "Studio Microphone Pro". "deluxe" begins no name either and is
    // found only by the last step, inside "My Studio Mic Deluxe".
    const Case cases[] = {
        { "exact uid", "uid-c", devices, prefixed },
        { "uid in another letter case", "UID-B", devices, exact },
        { "exact name beats an earlier device that only contains it", "studio mic", devices, exact },
        { "a uid beats a name", "studio mic", { exact, named }, named },
        { "name prefix whatever the case", "STUDIO MICRO", devices, prefixed },
        { "substring only when nothing better does", "deluxe", devices, earlyContains },
        { "unknown query: nothing, never a guess", "Webcam", devices, std::nullopt },
        { "empty query: nothing", "", devices, std::nullopt },
        { "non-ASCII letters compare lower-cased", "ÉCOUTE", { { 5, "u", "écouteur" } }, Device { 5, "u", "écouteur" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioDevices::find(c.query, c.devices), c.expected);
    }
}

TEST(AudioDevicesTest, plumbingAndHeadsets)
{
    struct Plumbing {
        const char* uid;
        const char* name;
        bool plumbing;
    };
    // Either the uid or the name is enough: "velmot-tap" and "TAMSEL-TAP" have neutral uids, while
    // "Quarvelin-Tap-UID" has an ordinary name. Letter case does not matter.
    const Plumbing plumbing[] = {
        { "CADefaultDeviceAggregate-38903-4", "Default Aggregate", true },
        { "tap-1", "velmot-tap", true },
        { "tap-2", "TAMSEL-TAP", true },
        { "Quarvelin-Tap-UID", "Capture", true },
        { "x", "Vorne-Tap", true },
        { "BuiltInMicrophoneDevice", "MacBook Pro Microphone", false },
        { "USB-Cam-1", "Studio Cam Mic", false },
    };
    for (const auto& c : plumbing) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioDevices::isPlumbing(c.uid, c.name), c.plumbing);
    }

    struct Headset {
        const char* name;
        uint32_t transport;
        bool headset;
    };
    // Both Bluetooth transports count whatever the name, hence "Car Kit" and "Speaker". On other
    // transports the name decides, even when the transport is 0.
    const Headset headsets[] = {
        { "MacBook Pro Microphone", Transport::builtIn, false },
        { "Car Kit", Transport::bluetooth, true },
        { "Speaker", Transport::bluetoothLE, true },
        { "USB Headset", Transport::usb, true },
        { "Sam's AirPods", Transport::usb, true },
        { "Find My Earbuds", 0, true },
        { "Yeti Microphone", Transport::usb, false },
    };
    for (const auto& c : headsets) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioDevices::isHeadset(c.name, c.transport), c.headset);
    }
}

// GoogleTest builds a new fixture for each test, so devices, faults and lid state set in one test
// do not reach the next.
class AudioDevicesHardwareTest : public ::testing::Test {
protected:
    // Each entry in channels is the channel count of one input buffer. An empty list describes a
    // device without input, such as a speaker.
    static SimAudio::Device device(
        AudioObjectId id, std::string uid, std::string name, uint32_t transport, std::vector<uint32_t> channels)
    {
        SimAudio::Device device;
        device.id = id;
        device.uid = std::move(uid);
        device.name = std::move(name);
        device.transport = transport;
        device.inputChannels = std::move(channels);
        return device;
    }

    platform::sim::SimEnvironment env;
    SimAudio& audio() { return env.audio(); }
    // Returns a new object on each call, but all of them read the same simulated audio, so a
    // change made through audio() shows up in the next query.
    AudioDevices devices() { return AudioDevices(env.audio()); }
};

TEST_F(AudioDevicesHardwareTest, devicesWhosePropertiesDoNotReadAreLeftOut)
{
    // Replaces the whole device list, so the built-in microphone has to be listed again.
    audio().setDevices({
        SimAudio::builtInMicrophone(),
        device(50, "USB-Cam-1", "Studio Cam Mic", Transport::usb, { 1 }),
        device(51, "USB-2", "No Name", Transport::usb, { 2 }),
        device(52, "USB-3", "No Uid", Transport::usb, { 2 }),
        device(53, "USB-4", "No Streams", Transport::usb, { 1 }),
        device(54, "Out-1", "Speakers", Transport::usb, {}),
        device(55, "Zero-1", "Zero Channels", Transport::usb, { 0, 0 }),
        device(56, "velmot-tap-uid", "Velmot Tap", Transport::virtualDevice, { 2 }),
        device(57, "Two-Buffers", "Two Buffers", Transport::usb, { 1, 1 }),
    });
    // These three devices have input channels and ordinary names, so the unreadable property is
    // the only reason for leaving each of them out.
    audio().setUnreadable(51, SimAudio::Op::name);
    audio().setUnreadable(52, SimAudio::Op::uid);
    audio().setUnreadable(53, SimAudio::Op::inputStreamConfiguration);
    std::vector<std::string> names;
    for (const auto& device : devices().inputs())
        names.push_back(device.name);
    // The channels of all buffers count together: { 1, 1 } is an input, { 0, 0 } is not. The tap
    // is dropped as plumbing although it has two channels.
    EXPECT_EQ(names, (std::vector<std::string> { "MacBook Pro Microphone", "Studio Cam Mic", "Two Buffers" }));

    audio().faults().failNext(SimAudio::Op::deviceIds);
    EXPECT_TRUE(devices().inputs().empty()) << "no device list, no devices";
}

TEST_F(AudioDevicesHardwareTest, defaultInputIsLookedUpAmongTheInputs)
{
    EXPECT_EQ(devices().defaultInput(), (Device { 41, "BuiltInMicrophoneDevice", "MacBook Pro Microphone" }));
    audio().addDevice(device(56, "CADefaultDeviceAggregate-1-2", "Aggregate", Transport::virtualDevice, { 2 }));
    audio().changeDefaultInput(56);
    EXPECT_EQ(devices().defaultInput(), std::nullopt) << "a plumbing default is none of the inputs";
    audio().changeDefaultInput(41);
    // Device 41 is the default again and would be found, so the empty result can only come from
    // the failed read.
    audio().faults().failNext(SimAudio::Op::defaultInput);
    EXPECT_EQ(devices().defaultInput(), std::nullopt);

    audio().setDevices({});
    EXPECT_TRUE(devices().inputs().empty());
    EXPECT_EQ(devices().defaultInput(), std::nullopt);
    EXPECT_EQ(devices().captureChoice(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(AudioDevicesHardwareTest, theLidReadsOnlyAsABoolean)
{
    struct Case {
        const char* name;
        platform::PropertyValue state;
        bool closed;
    };
    // Only a boolean true means closed. An absent value and the integer 1 both read as open, so
    // the built-in microphone stays eligible when the state is unclear.
    const Case cases[] = {
        { "closed", true, true },
        { "open", false, false },
        { "absent", platform::PropertyValue {}, false },
        { "another type", int64_t { 1 }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio().setLid(c.state);
        EXPECT_EQ(devices().isLidClosed(), c.closed);
    }
}

TEST_F(AudioDevicesHardwareTest, captureChoiceFeedsTheRuleLiveValues)
{
    audio().addDevice(device(60, "BT-AirPods", "AirPods Pro", Transport::bluetooth, { 1 }));
    audio().changeDefaultInput(60);
    EXPECT_EQ(devices().captureChoice(std::nullopt, std::nullopt),
        (Choice { { 41, "BuiltInMicrophoneDevice", "MacBook Pro Microphone" }, Mode::followingDefault }));
    // The default is still the headset; closing the lid alone rules out the built-in microphone
    // and moves the choice from 41 to 60.
    audio().setLid(true);
    EXPECT_EQ(devices().captureChoice(std::nullopt, std::nullopt),
        (Choice { { 60, "BT-AirPods", "AirPods Pro" }, Mode::followingDefault }));
    // A transport that does not read counts as none of the rule's: the built-in microphone is not
    // found as built-in then.
    audio().setLid(false);
    audio().setUnreadable(41, SimAudio::Op::transport);
    // With nothing known to be built-in, the headset default is kept even though the lid is open.
    EXPECT_EQ(devices().captureChoice(std::nullopt, std::nullopt),
        (Choice { { 60, "BT-AirPods", "AirPods Pro" }, Mode::followingDefault }));
}

TEST_F(AudioDevicesHardwareTest, headphonesOnTheDefaultOutput)
{
    EXPECT_FALSE(devices().outputIsHeadphones()) << "the built-in speakers";
    // The device stays the same and only its data source changes, so the answer depends on more
    // than the transport or name.
    audio().setOutputDataSource(SimAudio::kBuiltInOutput, platform::kHeadphonesDataSource);
    EXPECT_TRUE(devices().outputIsHeadphones()) << "something in the headphone jack";
    audio().setOutputDataSource(SimAudio::kBuiltInOutput, platform::fourCC("ispk"));
    EXPECT_FALSE(devices().outputIsHeadphones());

    // Has no input channels and a name without any headset word, so the Bluetooth transport alone
    // must give the answer.
    audio().addDevice(device(90, "BT-Out", "Kitchen Speaker", Transport::bluetooth, {}));
    audio().setDefaultOutput(90);
    EXPECT_TRUE(devices().outputIsHeadphones()) << "a Bluetooth output";
    // The transport can still be read as Bluetooth, yet a missing name is enough to answer false.
    audio().setUnreadable(90, SimAudio::Op::name);
    EXPECT_FALSE(devices().outputIsHeadphones()) << "an output whose name does not read";
    // Id 0 stands for having no default output.
    audio().setDefaultOutput(0);
    EXPECT_FALSE(devices().outputIsHeadphones()) << "no default output";
}

} // namespace
} // namespace velmot
