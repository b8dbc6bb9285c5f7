// What the menu does when clicked: settings written from it (the file's bytes in a temporary
// HOME), Record a Key, the device list, the toggles and the hint; the Mic Check meter, the
// commands and a failed update; the model choice and its download timer; the problem rows, their
// clicks and the permission recheck. All on virtual time.

#include "velmot/core/Config.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/TranscriptionModel.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/MenuBarController.hpp"

#include "models/ModelFixtures.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimEnvironment;

// A failed-update record of a newer build, announced at an earlier launch.
UpdateAttempt attempt(std::string version, std::optional<std::string> download = std::nullopt)
{
    // Leaving the download out makes a click look for the address in the record on disk, which one
    // of the cases below depends on.
    return UpdateAttempt { std::move(version), "200", std::move(download), UpdateAttempt::Date(), true };
}
namespace fs = std::filesystem;

// Sets the two fields the rows are made from. The id decides what a click does and how loud the
// row is; the text becomes the title, with its first letter raised.
Health::Problem healthProblem(std::string id, std::string text)
{
    Health::Problem made;
    made.id = std::move(id);
    made.text = std::move(text);
    return made;
}

platform::sim::SimAudio::Device usbMic()
{
    // Starts from the built-in microphone to get a complete device, then replaces everything that
    // must differ so that the two can stand in one list.
    auto usb = platform::sim::SimAudio::builtInMicrophone();
    usb.id = 77;
    usb.uid = "usb-1";
    usb.name = "USB Audio";
    usb.transport = platform::Transport::usb;
    return usb;
}

// Runs a real controller on a simulated Mac and collects what it reports. The controller is
// declared last, so it is destroyed first, while the environment and the lists its callbacks write
// to are still there.
struct Menu {
    // The controller's actions record into the fixture; `more` adds to them or replaces them.
    using More = std::function<void(MenuBarController::Actions&, SimEnvironment&)>;
    // With the default Fn usage and the default key no problem row appears, so most tests begin
    // with a plain menu. Passing nothing leaves the preference unset, which together with the Fn
    // key brings up the Fn row.
    explicit Menu(More more = {}, std::optional<int64_t> fnUsage = 0, Hotkey key = *Hotkey::named("right-option"))
    {
        // Has to come before the controller is built, since its first menu already depends on this
        // preference.
        if (fnUsage)
            env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", *fnUsage);
        MenuBarController::Windows windows {
            [this](std::optional<HubPane> pane) { hubs.push_back(pane); },
            [this] { return welcomeVisible; },
        };
        MenuBarController::Actions actions;
        actions.onApply = [this](const MenuBarController::Settings& s) { applied.push_back(s); };
        actions.say = [this](std::string_view line) { said.emplace_back(line); };
        actions.stamp = [this](std::string_view line) { stamped.emplace_back(line); };
        actions.postBanner = [this](const BannerHold::Banner& banner) { banners.push_back(banner); };
        actions.onCheckForUpdates = [this] { updateChecks++; };
        actions.onShowWelcome = [this] { welcomes++; };
        // Runs after the defaults are in place, so a test can replace one of them, and before the
        // actions are moved into the controller, after which they are out of reach.
        if (more)
            more(actions, env);
        // 300 seconds is none of the idle presets, so picking any preset is a visible change.
        controller = std::make_unique<MenuBarController>(MenuBarController::Settings { key, std::nullopt, 300, false, "parakeet-tdt-0.6b" },
            env.platform(), &env.statusBar(), 26, std::move(windows), std::move(actions));
    }
    MenuBarController& operator*() { return *controller; }
    MenuBarController* operator->() { return controller.get(); }
    static std::string file()
    {
        try {
            // A missing file is reported by an exception, which becomes a marker that tests can
            // compare. Any other failed read gives the same marker.
            return PrivateFile::read(Config::path());
        } catch (const std::exception&) {
            return "<none>";
        }
    }
    // A missing file reads as an empty object, so a key can be looked up without checking first.
    // Text that is not JSON throws; tests with a broken file compare file() instead.
    static nlohmann::json settings() { return file() == "<none>" ? nlohmann::json::object() : nlohmann::json::parse(file()); }
    static void write(std::string_view bytes)
    {
        fs::create_directories(Config::path().parent_path());
        // Removes the earlier file so that the bytes land in a new one, with nothing carried over
        // from it.
        fs::remove(Config::path());
        std::ofstream(Config::path(), std::ios::binary) << bytes;
    }
    std::vector<std::string> titles(platform::Menu& menu)
    {
        std::vector<std::string> made;
        // Separators have no title to compare, so they get a marker; this lets a test check their
        // places along with the rows.
        for (const auto& item : menu.items())
            made.push_back(item->isSeparator() ? "---" : item->title());
        return made;
    }

    SimEnvironment env;
    std::vector<std::optional<HubPane>> hubs;
    bool welcomeVisible = false;
    int welcomes = 0;
    std::vector<MenuBarController::Settings> applied;
    std::vector<std::string> said;
    std::vector<std::string> stamped;
    std::vector<BannerHold::Banner> banners;
    int updateChecks = 0;
    std::unique_ptr<MenuBarController> controller;
};

// --- Settings from the menu ---------------------------------------------------------------------

TEST(MenuActionsTest, eachChoiceWritesItsKeysAndHandsTheSnapshotOn)
{
    Menu m;
    m->choose(*Hotkey::named("right-option"));
    EXPECT_EQ(Menu::file(), "<none>") << "the key already in use writes nothing";
    EXPECT_TRUE(m.applied.empty());

    // Always on writes its own key and leaves the idle time alone, in the file and in the
    // snapshot, so 300 is still there afterwards.
    m->chooseMicPreset(3);
    EXPECT_EQ(Menu::file(), "{\n  \"mic_always_on\" : true\n}");
    EXPECT_TRUE(m->settings().alwaysOn);
    EXPECT_EQ(m->settings().idleSeconds, 300);
    // A timed preset needs two keys: the idle time would have no effect while always on was still
    // true.
    m->chooseMicPreset(1);
    EXPECT_EQ(Menu::file(), "{\n  \"mic_always_on\" : false,\n  \"mic_idle\" : 30\n}");
    EXPECT_FALSE(m->settings().alwaysOn);
    EXPECT_EQ(m->settings().idleSeconds, 30);
    // Numbers outside the four rows are dropped without a write or a call; the count stays at the
    // two real choices.
    for (int ignored : { -1, 4, 99 })
        m->chooseMicPreset(ignored);
    EXPECT_EQ(m.applied.size(), 2u);
    // The typed settings read sees what the menu wrote.
    EXPECT_EQ(Config::value(SettingsKey::micIdle), 30);

    m->chooseLatch(false, "command");
    EXPECT_EQ(Menu::settings()["sticky_hold"], false);
    EXPECT_EQ(Menu::settings()["latch_key"], "command");
    // Without a latch name the stored one is kept, so switching hands-free off and on again brings
    // back Command and not the default.
    m->chooseLatch(true, std::nullopt);
    EXPECT_EQ(Menu::settings()["sticky_hold"], true);
    EXPECT_EQ(Menu::settings()["latch_key"], "command");
    // Two microphone choices and two latch choices. A choice that writes two keys still hands the
    // snapshot on once.
    EXPECT_EQ(m.applied.size(), 4u);

    m->choose(*Hotkey::named("right-command"));
    EXPECT_EQ(Menu::settings()["hotkey"], Hotkey::named("right-command")->stored());
    EXPECT_EQ(m.applied.back().hotkey, *Hotkey::named("right-command"));
    EXPECT_EQ(MenuBarController::micPresetTitles(),
        (std::vector<std::string> { "Only during a take", "30 seconds after", "2 minutes after", "Always on (indicator stays lit)" }));
}

TEST(MenuActionsTest, recordAKeyAdoptsOneKeyButHandsCapsLockAndChordsOn)
{
    std::vector<HotkeyCaptured> handed;
    {
        // The inner block ends this fixture before the next is built, so the two environments do
        // not exist side by side.
        Menu bare;
        bare->recordHotkey([&](const HotkeyCaptured& captured) { handed.push_back(captured); });
        EXPECT_TRUE(handed.empty()) << "without onRecordHotkey nothing happens";
    }

    std::function<void(const HotkeyCaptured&)> capture;
    Menu m([&](MenuBarController::Actions& actions, SimEnvironment&) {
        // Keeps the controller's own callback, which wraps the one the test passes in. Calling it
        // later plays a key arriving from the listener.
        actions.onRecordHotkey = [&](std::function<void(const HotkeyCaptured&)> callback) { capture = std::move(callback); };
    });
    m->recordHotkey([&](const HotkeyCaptured& captured) { handed.push_back(captured); });
    ASSERT_TRUE(capture);
    auto before = m->settings().hotkey;
    // Both are passed to the caller, who can explain the refusal, but the controller adopts
    // neither: the hotkey and the file stay as they were.
    capture(Hotkey::captured(57, ModifierFlag::capsLock));
    capture(HotkeyChord {});
    EXPECT_EQ(m->settings().hotkey, before);
    EXPECT_EQ(Menu::file(), "<none>");
    capture(*Hotkey::named("right-command"));
    EXPECT_EQ(m->settings().hotkey, *Hotkey::named("right-command"));
    // Two refused captures and one adopted: the caller hears of all three, and it is up to the
    // caller to tell them apart.
    EXPECT_EQ(handed.size(), 3u);
    // A capture that arrives after the controller went is still handed on.
    m.controller.reset();
    // The callback has outlived its controller, so it has to notice that before adopting the key.
    // The caller is still told, since its own work does not depend on the controller.
    capture(*Hotkey::named("right-control"));
    EXPECT_EQ(handed.size(), 4u);
}

TEST(MenuActionsTest, theDeviceListNamesAMissingDeviceAndForgetItRemovesBothKeys)
{
    Menu m;
    m.env.audio().addDevice(usbMic());
    m->rebuildSubmenus();
    // These positions are used below: 0 is the default, 1 a separator, 2 the built-in microphone
    // and 3 the USB one.
    EXPECT_EQ(m.titles(m->deviceMenu()), (std::vector<std::string> { "System Default (MacBook Pro Microphone)", "---", "MacBook Pro Microphone", "USB Audio" }));
    EXPECT_TRUE(m->deviceMenu().item(0)->checked());

    ASSERT_TRUE(m->deviceMenu().item(3)->perform());
    // The name is stored beside the uid because an unplugged device can no longer be asked for it,
    // and the row about the missing device needs one.
    EXPECT_EQ(Menu::settings(), (nlohmann::json { { "input_device", "usb-1" }, { "input_device_name", "USB Audio" } }));
    EXPECT_EQ(m->settings().deviceUID, "usb-1");
    EXPECT_EQ(m.applied.back().deviceUID, "usb-1");
    EXPECT_TRUE(m->deviceMenu().item(3)->checked());
    EXPECT_FALSE(m->deviceMenu().item(0)->checked());

    // Unplugged: the list ends with the missing device and Forget It; a quiet problem row shows.
    m.env.audio().setDevices({ platform::sim::SimAudio::builtInMicrophone() });
    // The two calls do different work: the first redoes the device list, the second the problem
    // rows. Both are checked below.
    m->rebuildSubmenus();
    m->refresh();
    EXPECT_TRUE(m->deviceMissing());
    EXPECT_EQ(m.titles(m->deviceMenu()), (std::vector<std::string> { "System Default (MacBook Pro Microphone)", "---", "MacBook Pro Microphone", "---",
                                              "USB Audio is not connected", "Forget It and Use System Default" }));
    // The row that names the missing device is only text and cannot be clicked. The row after it
    // does the work.
    EXPECT_FALSE(m->deviceMenu().item(4)->enabled());
    EXPECT_EQ(m->deviceMenu().item(4)->symbol(), "mic.slash");
    EXPECT_EQ(m->deviceMenu().item(5)->symbol(), "arrow.uturn.backward");
    ASSERT_EQ(m->shownProblems().size(), 1u);
    EXPECT_EQ(m->shownProblems()[0].id, "mic.missing");
    EXPECT_EQ(m->shownProblems()[0].title, "USB Audio is not connected");
    EXPECT_EQ(m->shownProblems()[0].detail, "Recording through MacBook Pro Microphone until it is back.");
    // Position 0 is the header, so the first problem row is at 1.
    auto row = m->menu().item(1);
    EXPECT_EQ(row->title(), "USB Audio is not connected");
    EXPECT_EQ(row->symbol(), "mic.slash");
    EXPECT_EQ(row->symbolDescription(), "") << "quiet rows say nothing more";
    // Recording goes on through another microphone, so the status icon must not ask for attention.
    EXPECT_EQ(m->glyphState(), GlyphState::idle);

    ASSERT_TRUE(m->deviceMenu().item(5)->perform());
    // Both keys are gone and the file remains as an empty object. A name left behind would be
    // shown for a device nobody chose.
    EXPECT_EQ(Menu::file(), "{\n\n}");
    EXPECT_EQ(m->settings().deviceUID, std::nullopt);
    EXPECT_TRUE(m->deviceMenu().item(0)->checked());
    EXPECT_FALSE(m->deviceMissing());
    EXPECT_TRUE(m->shownProblems().empty());
}

TEST(MenuActionsTest, aDeviceGoneBeforeTheClickOrARowWithoutAUidIsIgnored)
{
    Menu m;
    m.env.audio().addDevice(usbMic());
    m->rebuildSubmenus();
    // Keeps the row built while the device was there, as a menu does that is still open when the
    // plug is pulled.
    auto usb = m->deviceMenu().item(3);
    m.env.audio().setDevices({ platform::sim::SimAudio::builtInMicrophone() });
    // The uid is looked up among the present devices at the click. It is no longer there, so
    // nothing is written and no snapshot goes out.
    usb->perform();
    platform::MenuItem bare("No uid");
    m->devicePicked(bare);
    EXPECT_EQ(Menu::file(), "<none>");
    EXPECT_TRUE(m.applied.empty());
    EXPECT_EQ(m->settings().deviceUID, std::nullopt);

    // Without any input device the default row has no name and a missing choice has no name.
    m.env.audio().setDevices({});
    auto settings = m->settings();
    // Sets a uid with no name in the file, so the row has to fall back to a general wording.
    settings.deviceUID = "gone";
    m->setSettings(settings);
    m->rebuildSubmenus();
    // With no devices the middle group is empty, which is why two separators follow each other.
    EXPECT_EQ(m.titles(m->deviceMenu()),
        (std::vector<std::string> { "System Default", "---", "---", "Your chosen microphone is not connected", "Forget It and Use System Default" }));
}

TEST(MenuActionsTest, togglesFollowTheFileAndWriteTheirOpposite)
{
    Menu m;
    EXPECT_TRUE(m->previewItem().checked());
    EXPECT_TRUE(m->previewItem().enabled());
    // The check mark means that fillers are removed, while the key says that they are kept.
    // Unchecking therefore writes true.
    EXPECT_TRUE(m->fillersItem().checked());
    m->previewItem().perform();
    EXPECT_EQ(Menu::settings()["preview"], false);
    EXPECT_FALSE(m->previewItem().checked());
    m->fillersItem().perform();
    EXPECT_EQ(Menu::settings()["keep_fillers"], true);
    EXPECT_FALSE(m->fillersItem().checked());
    // Neither toggle is part of the settings snapshot, so neither hands one on.
    EXPECT_TRUE(m.applied.empty());

    Menu::write(R"({"overlay": false, "preview": true})");
    // The file was changed from outside, and the items show that only after they are read again.
    // The write also dropped keep_fillers, so that item returns to its default, checked.
    m->refreshToggles();
    // With the overlay off the preview cannot be seen, so its item is disabled. It keeps its own
    // check mark, because the stored choice is still true.
    EXPECT_FALSE(m->previewItem().enabled());
    EXPECT_TRUE(m->previewItem().checked());
    EXPECT_EQ(m->previewItem().subtitle(), "Shown in the recording overlay, which is off");
    EXPECT_TRUE(m->fillersItem().checked());
}

TEST(MenuActionsTest, theHandsFreeHint)
{
    struct Case {
        std::string_view name;
        std::string_view file;
        bool sticky;
        std::optional<std::string_view> title;
    };
    // The latch named is the chosen one, or Shift for Right Option when the file has none. The
    // hint goes away when hands-free is off, and also when the system's sticky keys are on, even
    // though the file says true.
    const Case cases[] = {
        { "default latch", "{}", false, "Hands-free: hold Right Option, tap Shift" },
        { "a chosen latch", R"({"latch_key": "command"})", false, "Hands-free: hold Right Option, tap Command" },
        { "hands-free off", R"({"sticky_hold": false})", false, std::nullopt },
        { "sticky keys on", R"({"sticky_hold": true})", true, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Menu m([&](MenuBarController::Actions& actions, SimEnvironment&) { actions.stickyKeys = [&] { return c.sticky; }; });
        // Written after the controller was built, so the rebuild below has to read the file again
        // for the hint.
        Menu::write(c.file);
        m->rebuildSubmenus();
        EXPECT_EQ(m->stickyHint().hidden(), !c.title);
        if (c.title) {
            EXPECT_EQ(m->stickyHint().title(), *c.title);
        }
    }
}

TEST(MenuActionsTest, aBrokenFileStaysAsItWasAndTheFailureIsTold)
{
    const std::string broken = "{\"hotkey\": ";
    {
        SCOPED_TRACE("with a notice");
        std::vector<std::string> notices;
        Menu m([&](MenuBarController::Actions& actions, SimEnvironment&) {
            // Setting this callback takes the place of the flash and the banner, which is why the
            // banner list has to stay empty in this block.
            actions.onNotice = [&](const std::string& text) { notices.push_back(text); };
        });
        Menu::write(broken);
        m->choose(*Hotkey::named("right-command"));
        EXPECT_EQ(Menu::file(), broken);
        ASSERT_EQ(m.said.size(), 1u);
        EXPECT_TRUE(m.said[0].starts_with("could not save hotkey: ")) << m.said[0];
        ASSERT_EQ(notices.size(), 1u);
        // The log line is the notice with the key put in front, so the user and the log are told
        // the same reason.
        EXPECT_EQ("could not save hotkey: " + notices[0], m.said[0]);
        EXPECT_TRUE(m.banners.empty());
        // The snapshot keeps the choice and the agent follows it all the same.
        EXPECT_EQ(m->settings().hotkey, *Hotkey::named("right-command"));
        EXPECT_EQ(m.applied.size(), 1u);
    }
    {
        SCOPED_TRACE("flash and banner");
        Menu m;
        Menu::write(broken);
        m->previewClicked();
        EXPECT_EQ(Menu::file(), broken);
        ASSERT_EQ(m.banners.size(), 1u);
        EXPECT_EQ(m.banners[0].title, "Velmot");
        EXPECT_EQ("could not save preview: " + m.banners[0].body, m.said.at(0));
        EXPECT_EQ(m->header().state(), m.banners[0].body);
        // The message in the header lasts for a while and then gives way to the usual state. At
        // 4.1 seconds it is gone.
        m.env.advance(4.1s);
        EXPECT_EQ(m->header().state(), "Ready · hold Right Option to dictate");
    }
    {
        SCOPED_TRACE("a banner held while a take records");
        std::vector<BannerHold::Banner> posted;
        // Declared before the menu so that it outlives the controller, which is given just a plain
        // pointer to it.
        std::unique_ptr<Banners> banners;
        Menu m([&](MenuBarController::Actions& actions, SimEnvironment& env) {
            banners = std::make_unique<Banners>(env.platform().runLoop, [&](const BannerHold::Banner& banner) { posted.push_back(banner); });
            // Claims that a take is recording throughout, so the banner is held back and not
            // posted.
            banners->micOpen = [] { return true; };
            actions.banners = banners.get();
        });
        Menu::write(broken);
        m->fillersClicked();
        // Once a banner holder is set, the plain banner callback is passed over. The message is
        // not lost without a trace: a stamped line says that it is waiting.
        EXPECT_TRUE(m.banners.empty());
        EXPECT_TRUE(posted.empty());
        EXPECT_EQ(m.stamped, (std::vector<std::string> { "notification held until the take's microphone closes: Velmot" }));
    }
}

TEST(MenuActionsTest, aWriteFailureFromTheFileHelperIsToldAndTheChoiceKept)
{
    std::vector<std::string> notices;
    Menu m([&](MenuBarController::Actions& actions, SimEnvironment&) {
        actions.onNotice = [&](const std::string& text) { notices.push_back(text); };
    });
    Menu::write("{}");
    platform::FaultPlan plan;
    // Three kinds of operation are made to fail, so the save fails whichever of them it reaches
    // first.
    plan.fail(Config::path(), platform::FileOp::write, EIO);
    plan.fail(Config::path(), platform::FileOp::create, EIO);
    plan.fail(Config::path(), platform::FileOp::rename, EIO);
    {
        // The faults end with this block, so the file can be read normally afterwards.
        platform::FileFaults::Scope scope(plan);
        m->chooseMicPreset(2);
    }
    EXPECT_EQ(Menu::file(), "{}");
    // The 2 minute preset writes the always-on key and the idle key one after the other; the first
    // failure does not stop the second attempt.
    EXPECT_EQ(notices.size(), 2u) << "each key reports its own failure";
    EXPECT_EQ(m->settings().idleSeconds, 120);
    // The snapshot still goes out once, with 120 seconds in it: the choice holds for this process
    // although it was not saved.
    EXPECT_EQ(m.applied.size(), 1u);
}

// --- Mic Check and commands ---------------------------------------------------------------------

TEST(MenuActionsTest, theMeterStartsOnlyWhenItMayAndStopsWhatItStarted)
{
    int starts = 0, stops = 0;
    float level = 0.25f;
    // Kept in a variable that the action calls through, so that the test can later swap in a
    // microphone that will not open without building a new menu.
    std::function<std::string()> start = [&] { starts++; return std::string("USB Audio"); };
    Menu m([&](MenuBarController::Actions& actions, SimEnvironment&) {
        actions.onSoundCheckStart = [&] { return start(); };
        actions.onSoundCheckStop = [&] { stops++; };
        actions.soundCheckLevel = [&] { return level; };
    });

    auto& submenu = m->soundCheckMenu();
    submenu.open();
    EXPECT_EQ(m->meter().label(), "Listening on USB Audio");
    EXPECT_EQ(m->meter().resets(), 1);
    // The meter reads every 0.05 seconds. At 0.051 there has been one reading, and at 0.151 there
    // have been three; the extra millisecond keeps the checks off the exact tick.
    m.env.advance(0.051s);
    EXPECT_EQ(m->meter().readings(), 1);
    EXPECT_EQ(m->meter().level(), 0.25f);
    level = 0.5f;
    m.env.advance(0.1s);
    EXPECT_EQ(m->meter().readings(), 3);
    EXPECT_EQ(m->meter().level(), 0.5f);
    submenu.close();
    EXPECT_EQ(stops, 1);
    // A full second after closing the count is still 3, so the timer went with the submenu.
    m.env.advance(1s);
    EXPECT_EQ(m->meter().readings(), 3);

    // Denied access: the doctor's title and no microphone at all.
    m.env.permissions().setMicrophone(platform::MicAuth::denied);
    submenu.open();
    EXPECT_EQ(m->meter().label(), "Microphone access is off");
    submenu.close();
    // With access denied the start callback is not called, and closing has nothing to stop. Both
    // counts stay at one.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);

    // A microphone that cannot open: no timer, and closing calls no stop.
    m.env.permissions().setMicrophone(platform::MicAuth::notDetermined);
    start = []() -> std::string { throw Error("busy"); };
    submenu.open();
    EXPECT_EQ(m->meter().label(), "Could not open the microphone");
    EXPECT_FALSE(m->soundCheckTimerSet());
    submenu.close();
    // Stop belongs to a start that worked. Calling it here could end a use of the microphone that
    // the meter did not begin.
    EXPECT_EQ(stops, 1);

    // Without a level callback the bar reads nothing.
    Menu bare;
    bare->soundCheckMenu().open();
    // Without a start callback there is no device name to show, so a general word stands in. The
    // timer runs but has no level to give the bar.
    EXPECT_EQ(bare->meter().label(), "Listening on microphone");
    bare.env.advance(0.06s);
    EXPECT_EQ(bare->meter().level(), std::nullopt);
    bare->soundCheckMenu().close();
}

TEST(MenuActionsTest, theStandAloneMicCheckHoldsTheMeterAndTheDevicesThenGivesThemBack)
{
    int stops = 0;
    Menu m([&](MenuBarController::Actions& actions, SimEnvironment&) { actions.onSoundCheckStop = [&] { stops++; }; });
    m.env.audio().addDevice(usbMic());
    m->openMicCheck();
    // The popup does not open inside the call but on the run loop, so the loop has to run before
    // it can be looked at.
    m.env.runUntilIdle();
    auto* popup = m->micCheckPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isOpen());
    // The first row is the meter, which has no title. The device rows follow it, so the USB device
    // at position 3 in the submenu is at 5 here.
    EXPECT_EQ(m.titles(*popup), (std::vector<std::string> { "", "---", "System Default (MacBook Pro Microphone)", "---", "MacBook Pro Microphone", "USB Audio" }));
    EXPECT_TRUE(m->soundCheckTimerSet());
    // A device picked in the popup is chosen like one in the submenu.
    popup->choose(*popup->item(5));
    // Choosing closes the popup, and handing its contents back takes another turn of the loop.
    m.env.runUntilIdle();
    EXPECT_EQ(m->settings().deviceUID, "usb-1");
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(m->micCheckPopup(), nullptr);
    // The meter row is back in its submenu. A menu item can be in one menu at a time, so the popup
    // had to give it up before this could hold.
    EXPECT_EQ(m->soundCheckMenu().size(), 1u);
    // The popup took the status item's place as well. Without this step the next click would not
    // open the main menu.
    EXPECT_EQ(m.env.statusBar().items().back()->menu().get(), &m->menu());
    // The status item opens the main menu again.
    m.env.statusBar().click();
    EXPECT_TRUE(m->menu().isOpen());
}

TEST(MenuActionsTest, copyLastTranscriptReportsOnlyWhatHappened)
{
    std::vector<std::string> notices;
    Menu m([&](MenuBarController::Actions& actions, SimEnvironment&) {
        actions.onNotice = [&](const std::string& text) { notices.push_back(text); };
    });
    m->copyLastClicked();
    auto file = TranscriptRecall::fileURL();
    fs::create_directories(file.parent_path());
    // An empty transcript counts as none and gets the same message as a missing file; there is
    // nothing to paste.
    std::ofstream(file, std::ios::binary) << "";
    m->copyLastClicked();
    std::ofstream(file, std::ios::binary) << "Ship it on Friday.";
    m->copyLastClicked();
    auto& board = m.env.pasteboards().generalBoard();
    EXPECT_EQ(board.string(platform::kPlainTextType), "Ship it on Friday.");
    // Fails the next pasteboard write once. The user must then read that copying failed, and not
    // the success message.
    board.faults().failNext(platform::sim::SimPasteboard::Op::write);
    m->copyLastClicked();
    EXPECT_EQ(notices, (std::vector<std::string> { "No transcript stored yet", "No transcript stored yet", "Last transcript copied · ⌘V to paste",
                           "Couldn’t copy the last transcript" }));

    // The row and the menu item both copy; without a notice the message flashes and a banner goes.
    Menu bare;
    fs::create_directories(TranscriptRecall::fileURL().parent_path());
    std::ofstream(TranscriptRecall::fileURL(), std::ios::binary) << "Ship it on Friday.";
    bare.env.statusBar().click();
    bare->menu().choose(bare->lastTakeItem());
    EXPECT_EQ(bare.banners.size(), 1u);
    EXPECT_EQ(bare->header().state(), "Last transcript copied · ⌘V to paste");
}

TEST(MenuActionsTest, addSelectionReportsItsOutcomeWhileTheControllerLives)
{
    std::function<void(const std::string&)> report;
    std::vector<std::string> notices;
    Menu m([&](MenuBarController::Actions& actions, SimEnvironment&) {
        actions.onAddSelection = [&](std::function<void(const std::string&)> r) { report = std::move(r); };
        actions.onNotice = [&](const std::string& text) { notices.push_back(text); };
    });
    m->addSelectionClicked();
    ASSERT_TRUE(report);
    // The outcome arrives later through the callback the controller handed out, so the action
    // itself says nothing at the click.
    report("Added “Quarvel” to your vocabulary");
    EXPECT_EQ(notices, (std::vector<std::string> { "Added “Quarvel” to your vocabulary" }));
    m.controller.reset();
    // After the controller has gone the report is dropped. This differs from a recorded key, which
    // is still passed on, because here the controller was the one to show it.
    report("late");
    EXPECT_EQ(notices.size(), 1u);
}

TEST(MenuActionsTest, startDictationWaitsUpToTenChecksForTheAppThatWasInFront)
{
    for (bool comes : { true, false }) {
        SCOPED_TRACE(comes ? "the app comes forward" : "it never does");
        std::vector<bool> dictations;
        Menu m([&](MenuBarController::Actions& actions, SimEnvironment&) {
            actions.onDictation = [&](bool start) { dictations.push_back(start); };
        });
        // Opening the menu while the other app is in front is what lets the controller know which
        // app to bring back.
        m.env.statusBar().click();
        m->menu().close();
        auto self = m.env.platform().process.pid();
        m.env.apps().add(platform::sim::SimApp(self, "com.velmot.Velmot", "Velmot"));
        // Puts this app in front, as happens when one of its own menus is used. Dictation begun
        // now would be aimed at the wrong app.
        m.env.apps().frontmost(self);
        // Makes an activation request return before the app really comes forward. Without the lag
        // there would be no waiting to test.
        m.env.workspace().setActivationLags(true);
        m->dictationClicked();
        EXPECT_EQ(m.env.workspace().activations().back(), SimEnvironment::kScribePid);
        EXPECT_TRUE(dictations.empty());
        m.env.advance(0.2s);
        EXPECT_TRUE(dictations.empty());
        if (comes) {
            m.env.apps().frontmost(SimEnvironment::kScribePid);
            // One check period is enough: the wait ends as soon as the app is in front and does
            // not use up the rest of its time.
            m.env.advance(0.05s);
            EXPECT_EQ(dictations, (std::vector<bool> { true }));
            continue;
        }
        // 0.2 and 0.29 make 0.49 seconds, just before the tenth check at 0.5. The next 0.02
        // seconds pass it, and dictation starts even though the app did not come.
        m.env.advance(0.29s);
        EXPECT_TRUE(dictations.empty());
        m.env.advance(0.02s);
        EXPECT_EQ(dictations, (std::vector<bool> { true }));
        // The timer has to end with the start; a check that went on would begin a second
        // dictation.
        m.env.advance(1s);
        EXPECT_EQ(dictations.size(), 1u);
    }
}

TEST(MenuActionsTest, commandsReachTheirCallbacks)
{
    int quits = 0;
    Menu m([&](MenuBarController::Actions& actions, SimEnvironment&) { actions.onQuit = [&] { quits++; }; });
    m->menu().item(m->menu().size() - 1)->perform();
    EXPECT_EQ(quits, 1);
    m->updateItem().perform();
    EXPECT_EQ(m.updateChecks, 1);
    m->settingsClicked();
    m->modelClicked();
    // Reopening the app goes to the settings window while no welcome is showing. With the welcome
    // visible it brings that one back instead and adds no third entry without a pane.
    m->reopen();
    m.welcomeVisible = true;
    m->reopen();
    EXPECT_EQ(m.hubs, (std::vector<std::optional<HubPane>> { std::nullopt, HubPane::model, std::nullopt }));
    EXPECT_EQ(m.welcomes, 1);
}

TEST(MenuActionsTest, aFailedUpdateOpensOnlyHttpsAndTheRecordGoesEitherWay)
{
    struct Case {
        std::string_view name;
        std::optional<UpdateAttempt> field;
        std::optional<std::string_view> record;
        std::optional<std::string_view> opened;
    };
    // The address in the field comes first, the record on disk second. The scheme is compared
    // without regard to case, and the address is opened as it was written. Plain http and file
    // addresses count as no address at all.
    const Case cases[] = {
        { "https in the field", attempt("2.0", "https://example.com/V.zip"), std::nullopt, "https://example.com/V.zip" },
        { "upper-case scheme", attempt("2.0", "HTTPS://example.com/V.zip"), std::nullopt, "HTTPS://example.com/V.zip" },
        { "plain http", attempt("2.0", "http://example.com/V.zip"), std::nullopt, std::nullopt },
        { "a file address", attempt("2.0", "file:///tmp/V.zip"), std::nullopt, std::nullopt },
        { "the record's address", attempt("2.0"), R"({"version": "2.0", "build": "200", "at": 0, "announced": true, "download": "https://r.example/V.zip"})",
            "https://r.example/V.zip" },
        { "a record that does not decode", std::nullopt, "not json", std::nullopt },
        { "nothing at all", std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Menu m;
        auto record = UpdateAttempt::url(m.env.home());
        // A case without a record leaves the file missing, so removing it at the end has to cope
        // with that too.
        if (c.record) {
            fs::create_directories(record.parent_path());
            std::ofstream(record, std::ios::binary) << *c.record;
        }
        m->setFailedUpdate(c.field);
        EXPECT_EQ(m->shownProblems().size(), c.field ? 1u : 0u);
        m->takeFailedUpdate();
        if (c.opened) {
            EXPECT_EQ(m.env.workspace().opened(), (std::vector<std::string> { std::string(*c.opened) }));
        } else {
            EXPECT_TRUE(m.env.workspace().opened().empty());
        }
        // With no usable address the click is not wasted: it asks for updates instead. It does one
        // of the two, not both.
        EXPECT_EQ(m.updateChecks, c.opened ? 0 : 1);
        // The record goes even when it could not be decoded or its address was refused; otherwise
        // the same failure would come back at the next launch.
        EXPECT_FALSE(fs::exists(record));
        EXPECT_EQ(m->failedUpdate(), std::nullopt);
        EXPECT_TRUE(m->shownProblems().empty());
    }
}

// --- Model choice and loading -------------------------------------------------------------------

TEST(MenuActionsTest, choosingTheActiveModelOnlyMendsTheFile)
{
    std::vector<std::string> changes;
    int kept = 0;
    Menu m([&](MenuBarController::Actions& actions, SimEnvironment&) {
        actions.onModelChange = [&](const TranscriptionModel& model) { changes.push_back(model.id); };
        actions.onModelKept = [&] { kept++; };
    });
    m->setModel("parakeet-tdt-0.6b", std::nullopt);
    // The file names another model than the one running, as after a hand edit. The next launch
    // would load that one unless the file is put right.
    Menu::write(R"({"model": "whisper-base.en"})");

    m->chooseModel("parakeet-tdt-0.6b", true);
    EXPECT_EQ(Menu::settings()["model"], "parakeet-tdt-0.6b");
    // The active model needs no loading, so the kept callback is called in place of the change
    // callback.
    EXPECT_EQ(kept, 1);
    m->chooseModel("parakeet-tdt-0.6b", true);
    EXPECT_EQ(kept, 1) << "the file already names it";
    m->chooseModel("parakeet-tdt-0.6b", false);
    // An id the registry does not know is ignored before anything is written, so the file keeps
    // its good name and no change is reported.
    m->chooseModel("no-such-model", true);
    EXPECT_EQ(Menu::settings()["model"], "parakeet-tdt-0.6b");
    EXPECT_TRUE(changes.empty());

    m->chooseModel("parakeet-tdt-0.6b-v2", true);
    EXPECT_EQ(changes, (std::vector<std::string> { "parakeet-tdt-0.6b-v2" }));
    // The choice goes into the settings and the file at once, while the model itself is still
    // loading. The loading id is what stops a second click from starting the same load again.
    EXPECT_EQ(m->model().loading(), "parakeet-tdt-0.6b-v2");
    EXPECT_EQ(m->settings().modelID, "parakeet-tdt-0.6b-v2");
    EXPECT_EQ(Menu::settings()["model"], "parakeet-tdt-0.6b-v2");
    m->chooseModel("parakeet-tdt-0.6b-v2", true);
    EXPECT_EQ(changes.size(), 1u) << "the same model is already loading";
}

TEST(MenuActionsTest, aFailedSwitchKeepsTheActiveModelAndNamesItInTheFile)
{
    Menu m;
    m->setModel("parakeet-tdt-0.6b", std::nullopt);
    m->chooseModel("whisper-base.en", true);
    // This model is not on disk in the fresh HOME, so the row speaks of downloading and gives the
    // size; there is no fraction yet.
    EXPECT_EQ(m->modelLabel().title(), "Model: downloading Whisper Base (English) (145 MB)…");
    EXPECT_EQ(m->modelLabel().symbol(), "arrow.down.circle");
    // The first argument is the model that stays in use, and the second says why the other did not
    // take its place.
    m->setModel("parakeet-tdt-0.6b", "the download stopped");
    EXPECT_EQ(m->model().active(), "parakeet-tdt-0.6b");
    EXPECT_EQ(m->model().failed(), "whisper-base.en");
    EXPECT_EQ(m->model().failure(), "Whisper Base (English) could not load: the download stopped");
    // Choosing had already written the new name. Putting the old one back keeps the next launch
    // from trying the failed model again.
    EXPECT_EQ(Menu::settings()["model"], "parakeet-tdt-0.6b");
    EXPECT_EQ(m->modelLabel().title(), "Model: Parakeet Multilingual · Whisper Base (English) did not load");
    EXPECT_EQ(m->modelLabel().symbol(), "exclamationmark.triangle.fill");
    EXPECT_FALSE(m->modelLabel().hidden());
    // The header goes on naming the model that works, with no note, and the failure is told by the
    // row below it. Dictation is ready all the same.
    EXPECT_EQ(m->header().model(), "Parakeet Multilingual");
    EXPECT_EQ(m->header().modelNote(), std::nullopt);
    EXPECT_EQ(m->header().state(), "Ready · hold Right Option to dictate");
    EXPECT_FALSE(m->downloadTimerSet());
}

TEST(MenuActionsTest, modelRowsPerSituation)
{
    struct Case {
        std::string_view name;
        std::function<void(ModelStatus&)> arrange;
        std::string_view header;
        std::optional<std::string_view> note;
        std::optional<std::string_view> label; // nothing: hidden
    };
    // A loading model comes before any other in the header, and its percentage shows there as a
    // note. A failed model is named there when none is active. With nothing known yet, the header
    // uses the model from the settings.
    const Case cases[] = {
        { "downloading, progress known", [](auto& s) { s.setLoading("whisper-base.en"); s.setDownloading(true); s.setDownloadFraction(0.42); },
            "Whisper Base (English)", "42%", "Model: downloading Whisper Base (English) · 42% of 145 MB" },
        { "downloading, unknown id", [](auto& s) { s.setLoading("mystery"); s.setDownloading(true); }, "mystery", "Downloading…",
            "Model: downloading mystery ()…" },
        { "loading", [](auto& s) { s.setLoading("whisper-base.en"); }, "Whisper Base (English)", "Loading…", "Model: loading Whisper Base (English)…" },
        { "active", [](auto& s) { s.setActive("whisper-base.en"); }, "Whisper Base (English)", std::nullopt, std::nullopt },
        { "failed, none active", [](auto& s) { s.setFailed("whisper-base.en"); s.setFailure("x"); }, "Whisper Base (English)", "Did not load",
            "Model: Whisper Base (English) did not load" },
        { "nothing yet", [](auto&) {}, "Parakeet Multilingual", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Menu m;
        // Sets the status behind the controller's back, so the label has to be refreshed by hand
        // before it is read.
        c.arrange(m->model());
        m->refreshModelLabel();
        EXPECT_EQ(m->header().model(), c.header);
        EXPECT_EQ(m->header().modelNote(), c.note ? std::optional<std::string>(*c.note) : std::nullopt);
        EXPECT_EQ(m->modelLabel().hidden(), !c.label);
        if (c.label) {
            EXPECT_EQ(m->modelLabel().title(), *c.label);
        }
    }
}

TEST(MenuActionsTest, theDownloadTimerFollowsTheFoldersEverySecond)
{
    Menu m;
    auto model = *ModelRegistry::find("whisper-base.en");
    // The folders are worked out from the present HOME, so they are the same ones the controller's
    // timer looks at.
    auto folders = *model.hubFolders(ModelStore::modelsHome(platform::Environment::home()));
    m->setModelLoading(model);
    EXPECT_TRUE(m->model().downloading());
    EXPECT_TRUE(m->downloadTimerSet());
    EXPECT_EQ(m->model().downloadFraction(), std::nullopt);

    // A sparse file has the length without taking up the space. 29 of 145 million bytes is 0.2,
    // which the header and the row both show as 20%.
    test::writeSparse(folders.cache / "weights.bin.incomplete", 29'000'000);
    m.env.advance(1s);
    ASSERT_TRUE(m->model().downloadFraction());
    EXPECT_NEAR(*m->model().downloadFraction(), 0.2, 1e-9);
    EXPECT_EQ(m->header().state(), "Downloading the speech model · 20%");
    EXPECT_EQ(m->modelLabel().title(), "Model: downloading Whisper Base (English) · 20% of 145 MB");

    // The same reading redraws nothing.
    int changes = 0;
    auto watch = m->header().onChange([&] { changes++; });
    // The timer fires again, but the size has not changed. An open menu would otherwise redraw
    // every second.
    m.env.advance(1s);
    EXPECT_EQ(changes, 0);

    // Complete: the fraction goes and the row says loading.
    fs::remove_all(folders.cache);
    m.env.advance(1s);
    EXPECT_EQ(m->model().downloadFraction(), std::nullopt);
    EXPECT_FALSE(m->model().downloading());
    EXPECT_EQ(m->modelLabel().title(), "Model: loading Whisper Base (English)…");

    // The timer outlasts the download and is stopped when loading ends, here with success.
    m->setModel("whisper-base.en", std::nullopt);
    EXPECT_FALSE(m->downloadTimerSet());
    EXPECT_TRUE(m->modelLabel().hidden());

    // An oMLX model never downloads and starts no timer.
    m->setModelLoading(*ModelRegistry::find("omlx:qwen"));
    // The model is served by another program, so there are no folders here to watch.
    EXPECT_FALSE(m->model().downloading());
    EXPECT_FALSE(m->downloadTimerSet());
}

// --- Problem rows -------------------------------------------------------------------------------

TEST(MenuActionsTest, problemRowsGoUnderTheHeaderWithOneSeparator)
{
    Menu m({}, std::nullopt, Hotkey::fn());
    // The number of items with no problem row. The checks below add to it, so a new menu item
    // changes this one number.
    size_t plain = 19;
    ASSERT_EQ(m->shownProblems().size(), 1u);
    EXPECT_EQ(m->shownProblems()[0].title, "Fn may also open emoji or switch keyboards");
    // One row and one separator. The separator belongs to the group, which is why six rows later
    // add seven items and not twelve.
    EXPECT_EQ(m->menu().size(), plain + 2);

    m->setBlocked(Blocked::inputMonitoring);
    // The second problem is about the permission that is already blocked, so it is left out;
    // otherwise Input Monitoring would be listed twice.
    m->setHealthProblems({ healthProblem("take.failed", "the last take failed"), healthProblem("doctor.input monitoring", "dup"),
        healthProblem("take.secureInput", "vault holds secure input"), healthProblem("model.unknown", "unknown model") });
    m->setFailedUpdate(attempt("2.0"));
    auto titles = m.titles(m->menu());
    ASSERT_EQ(titles.size(), plain + 7);
    std::vector<std::string> rows(titles.begin() + 1, titles.begin() + 8);
    // The blocked permission leads and the failed update is last. The Fn row goes between the
    // known take problems and the unknown one, so the order is not simply the one they were set
    // in.
    EXPECT_EQ(rows, (std::vector<std::string> { "Input Monitoring is off", "The last take failed", "Vault holds secure input",
                        "Fn may also open emoji or switch keyboards", "Unknown model", "Velmot couldn't install 2.0", "---" }));
    EXPECT_EQ(m->menu().item(1)->symbolDescription(), "Problem");
    EXPECT_EQ(m->menu().item(1)->subtitle(), m->menu().item(1)->toolTip());
    // Position 5 is the problem with an unknown id. It is shown quietly with an information
    // symbol, while the failed update after it is marked as a problem.
    EXPECT_EQ(m->menu().item(5)->symbolDescription(), "");
    EXPECT_EQ(m->menu().item(5)->symbol(), "info.circle");
    EXPECT_EQ(m->menu().item(6)->symbolDescription(), "Problem");
    EXPECT_EQ(m->header().state(), "Not ready · Input Monitoring is off");
    EXPECT_EQ(m->glyphState(), GlyphState::attention);

    m->setBlocked({});
    m->setHealthProblems({});
    m->setFailedUpdate({});
    // The Fn setting belongs to the system and the controller is not told of a change, so the menu
    // has to be opened for it to be read again.
    m.env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t { 0 });
    m.env.statusBar().click();
    EXPECT_EQ(m->menu().size(), plain);
    // With the rows gone their separator is gone too, and the plain rows are back in their old
    // places.
    EXPECT_EQ(m->menu().item(2)->title(), "Start Dictation");
}

TEST(MenuActionsTest, clicksOnProblemRows)
{
    Menu m;
    m.env.apps().add(platform::sim::SimApp(900, "com.example.vault", "Vault"));
    m->setHealthProblems({ healthProblem("doctor.microphone", "microphone access is off"), healthProblem("config.unreadable", "settings unreadable"),
        healthProblem("take.secureInput", "vault holds secure input"), healthProblem("take.failed", "failed") });
    m->setFailedUpdate(attempt("2.0", "https://example.com/V.zip"));
    // Finds the row by its title, since positions shift as problems come and go. A missing title
    // is reported as a failure of its own, not as a click that did nothing.
    auto click = [&](std::string_view title) {
        for (const auto& item : m->menu().items())
            if (item->title() == title)
                return item->perform();
        ADD_FAILURE() << "no row " << title;
        return false;
    };
    // A permission that is not the blocked one only opens its page.
    click("Microphone access is off");
    EXPECT_EQ(m.env.workspace().opened().back(), settingsURL(Blocked::microphone));
    // Polling is for the permission that holds dictation up. Nothing is blocked here, so the page
    // opens and no timer starts.
    EXPECT_FALSE(m->recheckTimerSet());
    click("Settings unreadable");
    EXPECT_EQ(m.hubs.back(), HubPane::general);
    // Secure input: the holder comes forward; once it let go, nothing happens.
    m.env.session().setSecureInput(900);
    click("Vault holds secure input");
    EXPECT_EQ(m.env.workspace().activations().back(), 900);
    m.env.session().setSecureInput(std::nullopt);
    auto activations = m.env.workspace().activations().size();
    click("Vault holds secure input");
    EXPECT_EQ(m.env.workspace().activations().size(), activations);
    click("Failed");
    // A failed take leads to Mic Check, which opens on the run loop and is closed again before the
    // next row is clicked.
    m.env.runUntilIdle();
    ASSERT_NE(m->micCheckPopup(), nullptr);
    m->micCheckPopup()->close();
    m.env.runUntilIdle();
    click("Velmot couldn't install 2.0");
    EXPECT_EQ(m.env.workspace().opened().back(), "https://example.com/V.zip");

    // A usage value other than 0 together with the Fn key makes the Fn row, which is the first one
    // here.
    Menu fn({}, 1, Hotkey::fn());
    fn->menu().item(1)->perform();
    EXPECT_EQ(fn.env.workspace().opened().back(), MenuProblem::keyboardSettings);
}

TEST(MenuActionsTest, aPermissionClickPollsUntilGrantedAndLive)
{
    bool live = false;
    int rechecks = 0;
    // Stands for starting the key listener: it counts the attempts and answers whether the
    // listener is running.
    Menu m([&](MenuBarController::Actions& actions, SimEnvironment&) { actions.onRecheck = [&] { rechecks++; return live; }; });
    m.env.permissions().setInputMonitoring(platform::HidAccess::denied);
    m->setBlocked(Blocked::inputMonitoring);
    m->menu().item(1)->perform();
    EXPECT_EQ(m.env.workspace().opened().back(), settingsURL(Blocked::inputMonitoring));
    EXPECT_TRUE(m->recheckTimerSet());
    EXPECT_EQ(m->header().state(), "Waiting for permission…");
    // Five checks have passed in this time. The permission is looked at first, and the listener is
    // left alone while it is denied.
    m.env.advance(5s);
    EXPECT_EQ(rechecks, 0) << "the listener is not tried while access is off";
    m.env.permissions().setInputMonitoring(platform::HidAccess::granted);
    m.env.advance(1s);
    EXPECT_EQ(rechecks, 1);
    // Access is granted, but the listener did not start, so the problem stays and the timer goes
    // on. Both have to hold before the row may go.
    EXPECT_EQ(m->blocked(), Blocked::inputMonitoring);
    live = true;
    m.env.advance(1s);
    EXPECT_EQ(m->blocked(), std::nullopt);
    EXPECT_FALSE(m->recheckTimerSet());
    EXPECT_TRUE(m->shownProblems().empty());
    EXPECT_EQ(m->header().state(), "Ready · hold Right Option to dictate");
}

TEST(MenuActionsTest, pollingEndsAtTheDeadlineAndAClickRestartsIt)
{
    struct Case {
        std::string_view name;
        Blocked blocked;
        std::function<void(SimEnvironment&)> arrange;
    };
    // The two ways of never finishing: in the first the permission is missing, in the second the
    // permission is there but the recheck below always answers no.
    const Case cases[] = {
        { "access stays off", Blocked::microphone, [](SimEnvironment& env) { env.permissions().setMicrophone(platform::MicAuth::denied); } },
        { "granted but the listener stays down", Blocked::accessibility, [](SimEnvironment& env) { env.permissions().setAccessibility(true); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Menu m([](MenuBarController::Actions& actions, SimEnvironment&) { actions.onRecheck = [] { return false; }; });
        c.arrange(m.env);
        m->setBlocked(c.blocked);
        m->problemClicked(MenuProblem::Action::permission(c.blocked));
        // The second click comes at 30 seconds, and 60 seconds after it the timer is still set, 90
        // after the first. So the deadline counts from the latest click; one second later the
        // polling is over.
        m.env.advance(30s);
        m->problemClicked(MenuProblem::Action::permission(c.blocked));
        m.env.advance(60s);
        EXPECT_TRUE(m->recheckTimerSet());
        m.env.advance(1s);
        EXPECT_FALSE(m->recheckTimerSet());
        EXPECT_EQ(m->blocked(), c.blocked);
        // The waiting text must not stay when nothing is waiting any more. The header returns to
        // the reason.
        EXPECT_EQ(m->header().state(), "Not ready · " + std::string(blockedLabel(c.blocked)));
    }
    // Opening the menu rechecks once; a microphone needs no listener.
    Menu m;
    m->setBlocked(Blocked::microphone);
    m.env.statusBar().click();
    EXPECT_EQ(m->blocked(), std::nullopt);
    EXPECT_TRUE(m->shownProblems().empty());
}

} // namespace
} // namespace velmot
