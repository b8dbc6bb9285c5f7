/*
 * Checks the text the devices command prints about audio inputs, against a simulated machine. A
 * table of cases each reshapes the simulated audio, runs the command into string streams and
 * compares the whole output; a separate test goes through the command line and also checks the
 * exit status.
 */
#include "velmot/app/DevicesCommand.hpp"

#include "app/CommandOutcome.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace velmot {
namespace {

using platform::sim::SimAudio;

// Ends each expected listing, but is absent when no input device is found.
const std::string kFooter = "\n* = system default. Pass any name or uid to --input-device.\n";

class DevicesCommandTest : public ::testing::Test {
protected:
    static SimAudio::Device usb(platform::AudioObjectId id, std::string uid, std::string name)
    {
        SimAudio::Device device;
        device.id = id;
        device.uid = std::move(uid);
        device.name = std::move(name);
        device.transport = platform::Transport::usb;
        return device;
    }

    // The status is a fixed 0, not a result of the command, so callers can compare only the two
    // texts.
    test::CommandOutcome run()
    {
        std::ostringstream out, err;
        CommandContext context { out, err };
        DevicesCommand command(env.audio());
        command.run(context);
        return { 0, out.str(), err.str() };
    }

    platform::sim::SimEnvironment env;
};

TEST_F(DevicesCommandTest, golden)
{
    struct Case {
        const char* name;
        std::function<void(SimAudio&)> machine;
        std::string out;
    };
    // Long and partly non-ASCII, so a shortened or altered name would fail the comparison.
    const std::string longName = "Universal Audio Apollo Twin X Quad Heritage Edition Thunderbolt 3 (Channels 1–2)";
    const Case cases[] = {
        { "no input devices", [](SimAudio& a) { a.setDevices({ SimAudio::builtInOutput() }); }, "no input devices found\n" },
        { "two, the second the default",
            [](SimAudio& a) {
                a.addDevice(usb(60, "USB-Cam-1", "Studio Cam Mic"));
                a.changeDefaultInput(60);
            },
            "  MacBook Pro Microphone\n    uid: BuiltInMicrophoneDevice\n* Studio Cam Mic\n    uid: USB-Cam-1\n" + kFooter },
        { "no default input",
            [](SimAudio& a) {
                a.addDevice(usb(60, "USB-Cam-1", "Studio Cam Mic"));
                a.faults().failAlways(SimAudio::Op::defaultInput);
            },
            "  MacBook Pro Microphone\n    uid: BuiltInMicrophoneDevice\n  Studio Cam Mic\n    uid: USB-Cam-1\n" + kFooter },
        { "a device whose properties do not read is left out; names in full",
            [&](SimAudio& a) {
                a.addDevice(usb(60, "USB-Cam-1", "Studio Cam Mic"));
                // With its uid unreadable, device 60 gets no row at all, while 61, added after it,
                // is still listed.
                a.setUnreadable(60, SimAudio::Op::uid);
                a.addDevice(usb(61, "AppleUSBAudioEngine:Universal Audio:Apollo:1", longName));
            },
            "* MacBook Pro Microphone\n    uid: BuiltInMicrophoneDevice\n  " + longName
                + "\n    uid: AppleUSBAudioEngine:Universal Audio:Apollo:1\n" + kFooter },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one environment, so devices, default and faults are all reset before
        // each. Otherwise the lasting default-input fault of the third case would cost the fourth
        // its starred microphone row.
        env.audio().setDevices({ SimAudio::builtInMicrophone(), SimAudio::builtInOutput() });
        env.audio().changeDefaultInput(SimAudio::kBuiltInMicrophone);
        env.audio().faults().clear();
        c.machine(env.audio());
        auto result = run();
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST(DevicesCommandLineTest, listsThisMachinesMicrophoneAndSucceeds)
{
    // Nothing is set up here: the expected text relies on the simulated machine starting with its
    // built-in microphone as default.
    auto result = test::invoke({ "devices" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "* MacBook Pro Microphone\n    uid: BuiltInMicrophoneDevice\n" + kFooter);
    EXPECT_EQ(result.err, "");
}

} // namespace
} // namespace velmot
