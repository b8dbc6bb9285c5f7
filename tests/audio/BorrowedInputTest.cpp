/*
 * Covers how the default input is borrowed for a Bluetooth headset and given back. First come the
 * JSON record that remembers a borrow and the recovery at the next launch, run against fake device
 * calls and once against simulated hardware. Then AudioCapture itself is driven through takes,
 * rebuilds and failures, comparing the defaults it set, the record on disk and the log lines. The
 * last test checks the two rules that decide what to remember and whether to restore it.
 */
#include "CaptureFixture.hpp"

#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"

#include <fstream>
#include <gmock/gmock.h>
#include <sys/stat.h>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::AudioObjectId;
using platform::sim::SimAudio;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Borrow = AudioCapture::Borrow;

// A file that does not open reads as an empty string, so comparing with a record's text also fails
// when the record is missing.
std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BorrowedInputTest, theRecordsWrittenForm)
{
    // The written text is fixed to the character: `restore` first, no spaces, and slashes as well
    // as quotes escaped.
    EXPECT_EQ((BorrowedInput { "BuiltInMicrophoneDevice", "BT-70" }.encoded()),
        R"({"restore":"BuiltInMicrophoneDevice","set":"BT-70"})");
    EXPECT_EQ((BorrowedInput { "AppleUSB:1/2", "a\"b" }.encoded()), R"({"restore":"AppleUSB:1\/2","set":"a\"b"})");
    struct Case {
        const char* text;
        std::optional<BorrowedInput> read;
    };
    // Reading is looser than writing: key order and extra keys do not matter. A missing key, a
    // value that is not a string, another JSON type, or empty or cut text gives nullopt, never
    // half a record.
    const Case cases[] = {
        { R"({"restore":"A","set":"B"})", BorrowedInput { "A", "B" } },
        { R"({"set":"B","restore":"A","more":1})", BorrowedInput { "A", "B" } },
        { R"({"restore":"A\/1","set":"B"})", BorrowedInput { "A/1", "B" } },
        { R"({"restore":"A"})", std::nullopt },
        { R"({"restore":42,"set":"B"})", std::nullopt },
        { R"(["A","B"])", std::nullopt },
        { "", std::nullopt },
        { "{\"restore\":\"A\",", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(BorrowedInput::decode(c.text), c.read) << c.text;
}

TEST(BorrowedInputTest, theRecordLivesInTheCachesFolder)
{
    platform::sim::TemporaryHome home;
    EXPECT_EQ(BorrowedInput::recordPath(), home.path() / "Library/Caches/velmot/borrowed-input.json");
}

// Runs restoreAfterCrash against fake devices that note each question in `asked`, so a test can
// check which calls were made and in what order.
class RestoreAfterCrashTest : public ::testing::Test {
protected:
    std::filesystem::path record() const { return home_.path() / "Library/Caches/velmot/borrowed-input.json"; }
    void put(std::string_view text)
    {
        std::filesystem::create_directories(record().parent_path());
        std::ofstream(record(), std::ios::binary) << text;
    }
    // The callbacks capture `this` and read `current` and `present` when they are called, so the
    // result must not outlive the fixture.
    BorrowedInput::Devices devices()
    {
        return {
            [this] {
                asked.push_back("current");
                return current;
            },
            [this](const std::string& uid) {
                asked.push_back("make " + uid);
                // Notes whether the record still exists at the moment the default would be
                // changed, which shows the order of deletion and set.
                recordThereWhenSet = std::filesystem::exists(record());
                // Succeeds only for the one device that counts as connected. An empty `present`
                // makes every named device missing.
                return uid == present;
            },
        };
    }

    std::optional<std::string> current;
    std::string present;
    std::vector<std::string> asked;
    bool recordThereWhenSet = false;

private:
    platform::sim::TemporaryHome home_;
};

TEST_F(RestoreAfterCrashTest, eachOutcome)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<std::string> current;
        std::string present;
        std::optional<std::string> line;
        std::vector<std::string> asked;
    };
    // This local hides the fixture's record() method, hence the this->record() calls in the loop.
    const std::string record = R"({"restore":"Built-In","set":"BT-70"})";
    // The default is changed only when the record reads and the current default is still BT-70,
    // the one the last run set. With no record, or one that does not read, the devices are not
    // even asked.
    const Case cases[] = {
        { "a clean last run", std::nullopt, "BT-70", "Built-In", std::nullopt, {} },
        { "put back", record, "BT-70", "Built-In",
            "the last run ended with the default input borrowed — put back on Built-In", { "current", "make Built-In" } },
        { "the default moved on since", record, "USB-1", "Built-In",
            "the default input changed since the last run borrowed it — left as it is", { "current" } },
        { "no default now", record, std::nullopt, "Built-In",
            "the default input changed since the last run borrowed it — left as it is", { "current" } },
        { "the old default is not here", record, "BT-70", "",
            "the default input from before the last run's borrow (Built-In) is not here — left on BT-70",
            { "current", "make Built-In" } },
        { "a record that does not read", std::string("{\"restore\":1}"), "BT-70", "Built-In",
            "a borrowed input's record did not read — the default input is left as it is", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through all the cases, so the calls noted for the previous one must be
        // dropped first.
        asked.clear();
        if (c.file)
            put(*c.file);
        current = c.current;
        present = c.present;
        EXPECT_EQ(BorrowedInput::restoreAfterCrash(this->record(), devices()), c.line);
        EXPECT_EQ(asked, c.asked);
        EXPECT_FALSE(std::filesystem::exists(this->record())) << "the record is gone";
    }
}

TEST_F(RestoreAfterCrashTest, theRecordIsDeletedBeforeTheHardwareIsAsked)
{
    put(R"({"restore":"Built-In","set":"BT-70"})");
    current = "BT-70";
    present = "Built-In";
    BorrowedInput::restoreAfterCrash(record(), devices());
    EXPECT_EQ(asked, (std::vector<std::string> { "current", "make Built-In" }));
    // The flag starts false, so the check on `asked` above matters: it proves that the set did
    // take place.
    EXPECT_FALSE(recordThereWhenSet) << "a crash during the set cannot repeat at every launch";
}

TEST_F(RestoreAfterCrashTest, aRecordThatCannotBeReadIsDeletedAndReported)
{
    put(R"({"restore":"Built-In","set":"BT-70"})");
    platform::FaultPlan plan;
    // The text on disk is well formed, so only the failing read can lead to this outcome. It ends
    // like a record that does not parse: reported, deleted, and no device asked.
    plan.fail(record(), platform::FileOp::read, EIO);
    platform::FileFaults::Scope scope(plan);
    current = "BT-70";
    EXPECT_EQ(BorrowedInput::restoreAfterCrash(record(), devices()),
        "a borrowed input's record did not read — the default input is left as it is");
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(RestoreAfterCrashTest, theSystemPairWorksOnTheHardware)
{
    // The fixture already has a temporary home, where put() writes the record, so the environment
    // is told not to make another.
    platform::sim::SimEnvironment env({ .temporaryHome = false });
    auto& audio = env.audio();
    SimAudio::Device airPods;
    airPods.id = 70;
    airPods.uid = "BT-70";
    airPods.name = "AirPods Pro";
    airPods.transport = platform::Transport::bluetooth;
    audio.addDevice(airPods);
    // The headset becomes the default as the crashed run would have left it. This change is not
    // counted in defaultInputSets(), so the list checked below holds just the restore.
    audio.changeDefaultInput(70);
    put(R"({"restore":"BuiltInMicrophoneDevice","set":"BT-70"})");
    EXPECT_EQ(BorrowedInput::restoreAfterCrash(record(), BorrowedInput::Devices::system(audio)),
        "the last run ended with the default input borrowed — put back on BuiltInMicrophoneDevice");
    EXPECT_EQ(audio.defaultInputSets(), (std::vector<AudioObjectId> { SimAudio::kBuiltInMicrophone }));

    // The built-in microphone is the default again after the restore, so it is the device whose
    // name now fails to read.
    audio.setUnreadable(SimAudio::kBuiltInMicrophone, SimAudio::Op::name);
    EXPECT_EQ(BorrowedInput::Devices::system(audio).currentUID(), std::nullopt) << "a default whose name does not read";
    // No device with the UID BT-71 was added, so the set reports failure.
    EXPECT_FALSE(BorrowedInput::Devices::system(audio).makeDefault("BT-71"));
}

// MARK: - The capture's borrow

class CaptureBorrowTest : public test::CaptureFixture {
protected:
    // The capture is pinned to the headset, which joins only after the capture is made. The
    // default input is still the built-in microphone, so a take has something to borrow.
    void SetUp() override
    {
        make({ .preferredDeviceUID = "AirPods" });
        audio().addDevice(headset());
    }
};

TEST_F(CaptureBorrowTest, aBluetoothTakeBorrowsTheDefaultAndGivesItBack)
{
    // The simulated clock moves only through advance(), so the time read here is the one the
    // borrow is stamped with.
    const auto startedAt = env.clock().uptime();
    capture->start();
    EXPECT_EQ(audio().defaultInputSets(), (std::vector<AudioObjectId> { kHeadset }));
    EXPECT_EQ(capture->borrowed(), (Borrow { SimAudio::kBuiltInMicrophone, kHeadset, startedAt }));
    EXPECT_EQ(contents(record()), R"({"restore":"BuiltInMicrophoneDevice","set":"BT-70"})");
    struct stat info {};
    ASSERT_EQ(::stat(record().c_str(), &info), 0);
    // The umask can be read only by setting it, so the lambda sets 0 and puts the old value back
    // at once. With a umask of 022 the expected mode is 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~[] { auto m = ::umask(0); ::umask(m); return m; }()) << "an ordinary file";
    EXPECT_THAT(lines(),
        ElementsAre("[audio] borrowed the default input for AirPods Pro",
            "[audio] opened AirPods Pro (pinned) · 24000 Hz, 1 ch · take"));

    env.advance(0.5s);
    capture->stop();
    // 9.9 s after the stop the microphone is still open; the next 0.2 s pass the ten-second mark.
    // Closing then sets the old default again and removes the record.
    env.advance(9.9s);
    EXPECT_TRUE(capture->isOpen()) << "ten seconds while borrowed, whatever idleSeconds says";
    env.advance(0.2s);
    EXPECT_FALSE(capture->isOpen());
    EXPECT_EQ(audio().defaultInputSets(), (std::vector<AudioObjectId> { kHeadset, SimAudio::kBuiltInMicrophone }));
    EXPECT_EQ(capture->borrowed(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(record()));
    EXPECT_TRUE(lines().empty());
}

TEST_F(CaptureBorrowTest, aDefaultChangedWhileBorrowedIsLeftAlone)
{
    audio().addDevice(usbMicrophone());
    capture->start();
    // Something else picks the USB microphone during the take. Closing must respect that choice,
    // so the list of sets holds only the borrow itself.
    audio().changeDefaultInput(kUsb);
    env.advance(0.1s);
    capture->stop();
    // Discards the lines logged so far, so that the check below sees only what closing logs.
    lines();
    capture->closeMic();
    EXPECT_EQ(audio().defaultInputSets(), (std::vector<AudioObjectId> { kHeadset }));
    EXPECT_THAT(lines(), ElementsAre("[audio] the default input changed while borrowed — leaving it as it is"));
    EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(CaptureBorrowTest, aFailedSetIsLoggedAndTheOpenGoesOn)
{
    // Only the next set fails. The take still opens, but since the default was never changed there
    // is no borrow and no record, and so nothing to undo.
    audio().faults().failNext(SimAudio::Op::setDefaultInput, -5);
    capture->start();
    EXPECT_TRUE(capture->isOpen());
    EXPECT_EQ(capture->borrowed(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(record()));
    EXPECT_THAT(lines(),
        ElementsAre("[audio] could not make AirPods Pro the default input (OSStatus -5) — it may stay silent",
            HasSubstr("[audio] opened AirPods Pro")));
}

TEST_F(CaptureBorrowTest, aBorrowWhosePreviousDefaultDidNotReadRestoresNothing)
{
    audio().faults().failAlways(SimAudio::Op::defaultInput);
    capture->start();
    // The fault is lifted before closing, so it is the borrow's missing `restore`, not a failing
    // read, that keeps the default from being set again.
    audio().faults().clear();
    EXPECT_EQ(capture->borrowed()->restore, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(record())) << "nothing to put back, nothing recorded";
    capture->stop();
    capture->closeMic();
    EXPECT_EQ(audio().defaultInputSets(), (std::vector<AudioObjectId> { kHeadset }));
}

// With the headset already the default, there is nothing to change and nothing to give back later.
TEST_F(CaptureBorrowTest, aHeadsetThatAlreadyIsTheDefaultIsNotBorrowed)
{
    audio().changeDefaultInput(kHeadset);
    capture->start();
    EXPECT_TRUE(audio().defaultInputSets().empty());
    EXPECT_EQ(capture->borrowed(), std::nullopt);
}

TEST_F(CaptureBorrowTest, twoBorrowsInARowRestoreTheDefaultFromBeforeTheFirst)
{
    audio().addDevice(headset(kSecondHeadset, "Studio Buds"));
    capture->start();
    // The settings move to the second headset; the rebuild borrows it, keeping what to restore.
    capture->configure({ .preferredDeviceUID = "Studio Buds" });
    // The format change makes the capture rebuild, and half a second lets that finish. The rebuild
    // is what takes up the new settings.
    audio().setFormat(kHeadset, 16000, 1);
    env.advance(0.5s);
    EXPECT_EQ(capture->activeDevice()->name, "Studio Buds");
    // At the second borrow the current default is the first headset. Remembering that one would
    // leave the user on it, so the original microphone is carried over while `set` moves to the
    // second headset.
    EXPECT_EQ(capture->borrowed()->restore, SimAudio::kBuiltInMicrophone);
    EXPECT_EQ(capture->borrowed()->set, kSecondHeadset);
    EXPECT_EQ(contents(record()), R"({"restore":"BuiltInMicrophoneDevice","set":"BT-71"})");
    capture->stop();
    capture->closeMic();
    EXPECT_EQ(audio().defaultInputSets(),
        (std::vector<AudioObjectId> { kHeadset, kSecondHeadset, SimAudio::kBuiltInMicrophone }));
}

TEST_F(CaptureBorrowTest, aRebuildKeepsTheBorrowAndOpeningAnotherDeviceGivesItBack)
{
    capture->start();
    // A new format on the same headset forces a rebuild in the middle of the take. The borrow must
    // survive it, without a second set.
    audio().setFormat(kHeadset, 16000, 1);
    env.advance(0.5s);
    EXPECT_TRUE(capture->borrowed()) << "closing the unit alone keeps the borrow";
    EXPECT_EQ(audio().defaultInputSets().size(), 1u) << "the headset already is the default";
    capture->stop();

    // With no pinned device, and the microphone closed in between, the next take runs without a
    // borrow.
    capture->configure({ .preferredDeviceUID = std::nullopt });
    capture->closeMic();
    capture->start();
    EXPECT_EQ(capture->borrowed(), std::nullopt);
}

TEST_F(CaptureBorrowTest, aFailedOpenGivesTheBorrowBack)
{
    // The default is borrowed before the unit starts, so when the start fails the borrow has to be
    // undone on the way out, or the user would stay on the headset with no take running.
    audio().faults().failAlways(SimAudio::Op::start, -9);
    EXPECT_THROW(capture->start(), AudioCapture::CaptureError);
    EXPECT_EQ(capture->borrowed(), std::nullopt);
    EXPECT_EQ(audio().defaultInputSets(), (std::vector<AudioObjectId> { kHeadset, SimAudio::kBuiltInMicrophone }));
    EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(CaptureBorrowTest, noRecordIsWrittenOnceTheUninstallerHasBegun)
{
    // The flag is shared by the whole process, so it is cleared right after the start to keep it
    // from reaching other tests. It holds back only the record; the borrow goes ahead.
    platform::StateWrites::stopped = true;
    capture->start();
    platform::StateWrites::stopped = false;
    EXPECT_TRUE(capture->borrowed());
    EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST(BorrowRulesTest, defaultToRestoreAndShouldRestore)
{
    // The first argument is the current default, the second the device about to be set. A default
    // worth restoring must be known, differ from that device and not be 0, which Core Audio uses
    // for no object.
    EXPECT_EQ(AudioCapture::defaultToRestore(42, 70), 42u);
    EXPECT_EQ(AudioCapture::defaultToRestore(70, 70), std::nullopt) << "nothing to undo";
    EXPECT_EQ(AudioCapture::defaultToRestore(std::nullopt, 70), std::nullopt) << "never a guess";
    EXPECT_EQ(AudioCapture::defaultToRestore(0, 70), std::nullopt);

    // Device 42 was the default and 70 was set. Restoring is right only while 70 is still the
    // default and there is a known device to go back to; the last check drops the 42 and gets
    // false even though 70 is current.
    const Borrow borrow { 42, 70, platform::Seconds(1) };
    EXPECT_TRUE(AudioCapture::shouldRestoreDefault(borrow, 70));
    EXPECT_FALSE(AudioCapture::shouldRestoreDefault(borrow, 60)) << "changed since";
    EXPECT_FALSE(AudioCapture::shouldRestoreDefault(borrow, std::nullopt));
    EXPECT_FALSE(AudioCapture::shouldRestoreDefault(std::nullopt, 70)) << "nothing borrowed";
    EXPECT_FALSE(AudioCapture::shouldRestoreDefault(Borrow { std::nullopt, 70, platform::Seconds(1) }, 70));
}

} // namespace
} // namespace velmot
