#include "CaptureFixture.hpp"

#include <gmock/gmock.h>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::Seconds;
using platform::sim::SimAudio;
using ::testing::ElementsAre;
using Mode = AudioDevices::Choice::Mode;

class AudioCaptureTest : public test::CaptureFixture { };

TEST_F(AudioCaptureTest, startAndStopAnswerWhatTheyDid)
{
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone {});
    EXPECT_TRUE(capture->start()) << "a closed microphone is opened";
    EXPECT_TRUE(capture->isOpen());
    EXPECT_FALSE(capture->start()) << "a second start leaves the take alone";
    env.advance(1.005s);
    auto samples = capture->stop();
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000, 160);
    EXPECT_EQ(capture->signal().buffers, 100);
    EXPECT_TRUE(capture->signal().signalSeen);
    EXPECT_TRUE(capture->isOpen()) << "open for the idle period";
    EXPECT_TRUE(capture->stop().empty()) << "no take, nothing";
    EXPECT_EQ(capture->signal().buffers, 100) << "the tally keeps the take's values";
    EXPECT_FALSE(capture->start()) << "the idle open microphone is reused";
    capture->stop();
    EXPECT_THAT(lines(), ElementsAre("[audio] opened MacBook Pro Microphone (followingDefault) · 48000 Hz, 1 ch · take"));
}

} // namespace
} // namespace velmot
