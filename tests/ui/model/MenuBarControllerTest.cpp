// The menu bar controller on virtual time: the state line's rules, the model phase, the glyph, the
// dictation item, flashed messages, the header rows acted on after the menu closed, the setup
// row, the last-take row and a controller without a status bar.

#include "velmot/core/Config.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/MenuBarController.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fstream>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimEnvironment;
using platform::sim::SimStatusBar;

// The width handed to the controllers built here, and the width the status item is later expected
// to have, so both sides of that check use one constant.
constexpr double kGlyphWidth = 26;

// Health problems, which the controller shows as problem rows.
Health::Problem row(std::string id, std::string title)
{
    // Only the id and the text are filled in; the other fields keep their defaults. The id decides
    // how the controller ranks a row, and the text is what it shows.
    Health::Problem made;
    made.id = std::move(id);
    made.text = std::move(title);
    return made;
}
// The id is built from label(), so it follows the wording there. The tests below rely on these ids
// to tell the permissions apart.
Health::Problem permissionRow(Blocked blocked, std::string title) { return row("doctor." + std::string(label(blocked)), std::move(title)); }
// The id contains a space. The title is reused word for word in the state line, in the glyph
// description and under Start Dictation.
Health::Problem secureInputRow() { return row("doctor.secure input", "Vault is holding secure input"); }

// Changes the hotkey on a copy of the current settings and hands the whole set back, so the
// device, the model and the rest stay as they were.
void setHotkey(MenuBarController& menu, Hotkey hotkey)
{
    auto settings = menu.settings();
    settings.hotkey = std::move(hotkey);
    menu.setSettings(settings);
}

// A controller in a simulated environment, with its callbacks recorded in vectors. The callbacks
// capture this, so a fixture has to stay where it was built. Members are destroyed in reverse
// order, so the controller goes before the environment and the vectors it refers to.
struct MenuFixture {
    // Without actions given: a Start and Stop Dictation that only records.
    explicit MenuFixture(bool withStatusBar = true, std::optional<MenuBarController::Actions> actions = std::nullopt)
    {
        // Fn set to Do Nothing: no Fn row unless a test asks for one.
        env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t { 0 });
        // The first callback records the requested hub pane. The second reads the flag at each
        // call, so a test can flip welcomeVisible after the controller was built.
        MenuBarController::Windows windows {
            [this](std::optional<HubPane> pane) { hubs.push_back(pane); },
            [this] { return welcomeVisible; },
        };
        // An absent value and an empty Actions mean different things: absent gets the recording
        // callback, while an explicitly empty one stays empty. The test of an item without its
        // callback depends on that difference.
        if (!actions) {
            actions.emplace();
            actions->onDictation = [this](bool start) { dictations.push_back(start); };
        }
        // Starts on Fn with no chosen microphone, so the expected texts name Fn until a test
        // changes the settings. A null status bar pointer stands for a controller that was given
        // none.
        controller = std::make_unique<MenuBarController>(MenuBarController::Settings { Hotkey::fn(), std::nullopt, 300, false, "parakeet" },
            env.platform(), withStatusBar ? &env.statusBar() : nullptr, kGlyphWidth, std::move(windows), std::move(*actions));
    }
    // These actions replace the default set, so a fixture built with them does not record
    // dictation starts and stops.
    static MenuBarController::Actions stickyKeysOn()
    {
        MenuBarController::Actions actions;
        actions.stickyKeys = [] { return true; };
        return actions;
    }

    MenuBarController& menu() { return *controller; }
    // The newest status item, or null while the bar holds none.
    SimStatusBar::Item* item() { return env.statusBar().items().empty() ? nullptr : env.statusBar().items().back(); }
    const std::string& line() { return controller->header().state(); }

    // Declared first so that it outlives the controller, which holds references into it.
    SimEnvironment env;
    std::vector<std::optional<HubPane>> hubs;
    std::vector<bool> dictations;
    bool welcomeVisible = false;
    std::unique_ptr<MenuBarController> controller;
};

// Each case puts the controller into one situation, often with two rules competing, and checks the
// text, the attention flag and the spoken title. A take comes before a message, a message before
// problem rows, and blocking rows before the state of the model.
TEST(MenuBarControllerTest, stateLineTakesTheFirstRuleThatApplies)
{
    // stickyKeys comes last and has a default, so only the cases that need it have to name it.
    struct Case {
        std::string_view name;
        std::function<void(MenuBarController&)> arrange;
        std::string_view text;
        bool attention;
        bool stickyKeys = false;
    };
    // The take state's flags are, in order, recording, transcribing and hands-free. A known
    // download fraction replaces the hotkey hint: 0.42 gives 42%, and NaN gives 0%. Without a
    // fraction the hint stays. A failure text loses its capital and its full stop to fit behind
    // "Not ready · ". Rows such as take.failed or model.unknown do not make the line say "Not
    // ready", even when they come first.
    const Case cases[] = {
        { "transcribing wins over recording", [](auto& m) { m.setTakeState({ true, true, false }); }, "Transcribing…", false },
        { "hands-free", [](auto& m) { m.setTakeState({ true, false, true }); }, "Hands-free · tap Fn to finish", false },
        { "listening", [](auto& m) { m.setTakeState({ true, false, false }); }, "Listening · release Fn to finish", false },
        { "message", [](auto& m) { m.setHealthProblems({ permissionRow(Blocked::microphone, "Microphone access is off") }); m.flash("Copied", 4); },
            "Copied", false },
        { "permission row", [](auto& m) { m.setHealthProblems({ row("take.failed", "Last take failed"), permissionRow(Blocked::microphone, "Microphone access is off") }); },
            "Not ready · Microphone access is off", true },
        { "secure input over a failed model",
            [](auto& m) { m.model().setFailed("parakeet"); m.model().setFailure("broken"); m.setHealthProblems({ row("model.unknown", "Unknown model"), secureInputRow() }); },
            "Not ready · Vault is holding secure input", true },
        { "input monitoring says not ready",
            [](auto& m) { m.setHealthProblems({ permissionRow(Blocked::inputMonitoring, "Input Monitoring is off") }); },
            "Not ready · Input Monitoring is off", true },
        { "download with a fraction", [](auto& m) { m.model().setLoading("whisper"); m.model().setDownloading(true); m.model().setDownloadFraction(0.42); },
            "Downloading the speech model · 42%", false },
        { "download with a non-finite fraction", [](auto& m) { m.model().setLoading("whisper"); m.model().setDownloading(true); m.model().setDownloadFraction(std::nan("")); },
            "Downloading the speech model · 0%", false },
        { "download without a fraction", [](auto& m) { setHotkey(m, *Hotkey::named("right-command")); m.model().setLoading("whisper"); m.model().setDownloading(true); },
            "Downloading the speech model · hold Right Command to dictate", false },
        { "loading", [](auto& m) { setHotkey(m, *Hotkey::named("right-command")); m.model().setLoading("whisper"); },
            "Getting ready · hold Right Command to dictate", false },
        { "failed", [](auto& m) { m.model().setFailed("whisper"); m.model().setFailure("The model did not load."); },
            "Not ready · the model did not load", true },
        { "ready", [](auto&) {}, "Ready · hold Fn to dictate", false },
        { "ready with Sticky Keys on", [](auto&) {}, "Ready · tap Fn to dictate", false, true },
        { "getting ready with Sticky Keys on", [](auto& m) { m.model().setLoading("whisper"); }, "Getting ready · tap Fn to dictate", false, true },
        { "a recorded key without a name", [](auto& m) { setHotkey(m, Hotkey::captured(200, 0x100000)); },
            "Ready · hold the key you chose to dictate", false },
        { "quiet rows only", [](auto& m) { m.setHealthProblems({ row("mic.missing", "USB Mic is not connected"), row("model.unknown", "Unknown model") }); },
            "Ready · hold Fn to dictate", false },
        { "a model switch stays ready", [](auto& m) { m.model().setActive("parakeet"); m.model().setLoading("whisper"); m.model().setDownloading(true); },
            "Ready · hold Fn to dictate", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own controller, so neither messages nor model state carry over.
        // Passing nullopt selects the fixture's default actions.
        MenuFixture f(true, c.stickyKeys ? std::optional(MenuFixture::stickyKeysOn()) : std::nullopt);
        c.arrange(f.menu());
        // Requested explicitly, so the check does not depend on which of the changes above redraw
        // the line by themselves.
        f.menu().refreshStateLabel();
        EXPECT_EQ(f.line(), c.text);
        EXPECT_EQ(f.menu().header().attention(), c.attention);
        // The header item's title carries the spoken form: "Ready · hold Fn to dictate" becomes
        // "Velmot, Ready, hold Fn to dictate".
        EXPECT_EQ(f.menu().headerItem().title(), "Velmot, " + HeaderLine::spoken(c.text));
    }
}

// Follows the microphone row through its sources for a name. With a device chosen these are the
// system's name while it is connected, the name remembered in the settings file, and a generic
// text. With no device chosen and no input present, it reads "System default".
TEST(MenuBarControllerTest, headerRowsNameTheKeyAndTheMicrophone)
{
    MenuFixture f;
    EXPECT_EQ(f.menu().header().key(), "Fn");
    EXPECT_EQ(f.menu().header().microphone(), "MacBook Pro Microphone");
    EXPECT_EQ(f.menu().header().microphoneNote(), std::nullopt);

    auto settings = f.menu().settings();
    // Key code 200 has no name, so the row falls back to a phrase. It starts with a capital here
    // because it stands alone, unlike in the state line.
    settings.hotkey = Hotkey::captured(200, 0x100000);
    settings.deviceUID = "usb-1";
    f.menu().setSettings(settings);
    // The device list finds the chosen device missing.
    f.menu().rebuildSubmenus();
    // Stops the test here if the device was not found missing, since the texts checked next
    // describe only that state.
    ASSERT_TRUE(f.menu().deviceMissing());
    // The order matters: rebuildSubmenus() settles whether the device is present, and refresh()
    // then writes that result into the header.
    f.menu().refresh();
    EXPECT_EQ(f.menu().header().key(), "The key you chose");
    EXPECT_EQ(f.menu().header().microphone(), "Chosen microphone");
    EXPECT_EQ(f.menu().header().microphoneNote(), "Not connected");

    // The settings file remembers the name of a device that is unplugged.
    PrivateFile::write(R"({"input_device_name": "Desk Mic"})", Config::path(), PrivateFile::Access::ownerOnly);
    f.menu().refresh();
    // The remembered name is picked up by refresh() from the file just written. It replaces
    // "Chosen microphone" only while the device is missing; once the device is back, the system's
    // name wins.
    EXPECT_EQ(f.menu().rememberedName(), "Desk Mic");
    EXPECT_EQ(f.menu().header().microphone(), "Desk Mic");

    // A present device is named by the system.
    auto usb = platform::sim::SimAudio::builtInMicrophone();
    // Starts from the built-in microphone and gives it a new identity. The uid has to equal the
    // deviceUID chosen above, because that is what makes the device count as present again.
    usb.id = 77;
    usb.uid = "usb-1";
    usb.name = "USB Audio";
    usb.transport = platform::Transport::usb;
    f.env.audio().addDevice(usb);
    f.menu().rebuildSubmenus();
    ASSERT_FALSE(f.menu().deviceMissing());
    f.menu().refresh();
    EXPECT_EQ(f.menu().header().microphone(), "USB Audio");
    EXPECT_EQ(f.menu().header().microphoneNote(), std::nullopt);

    // Without a chosen device and without any input: the system default.
    settings.deviceUID.reset();
    // With no device left at all there is no default input to name either, so the row can only say
    // "System default".
    f.env.audio().setDevices({});
    // The settings copy still holds the unnamed hotkey; only the device choice was cleared.
    // setSettings() updates the header by itself, without a separate refresh().
    f.menu().setSettings(settings);
    EXPECT_EQ(f.menu().header().microphone(), "System default");
}

// Checks how the model's separate fields are reduced to one phase. An active model counts as ready
// even while another loads, and a load in progress hides an earlier failure.
TEST(MenuBarControllerTest, modelPhases)
{
    using Phase = HeaderLine::Model::Phase;
    struct Case {
        std::string_view name;
        std::function<void(ModelStatus&)> arrange;
        // The phase together with a download fraction. The fraction is set only in the downloading
        // phase, and there only if the progress is known.
        HeaderLine::Model expected;
    };
    // A status with no fields set is ready, not loading. The downloading flag turns a load into
    // the downloading phase, and the fraction is then passed on unchanged, as 0.5 here.
    const Case cases[] = {
        { "nothing at all", [](auto&) {}, { Phase::ready, std::nullopt } },
        { "active", [](auto& m) { m.setActive("a"); }, { Phase::ready, std::nullopt } },
        { "active and switching", [](auto& m) { m.setActive("a"); m.setLoading("b"); }, { Phase::ready, std::nullopt } },
        { "loading", [](auto& m) { m.setLoading("b"); }, { Phase::loading, std::nullopt } },
        { "downloading, unknown progress", [](auto& m) { m.setLoading("b"); m.setDownloading(true); }, { Phase::downloading, std::nullopt } },
        { "downloading", [](auto& m) { m.setLoading("b"); m.setDownloading(true); m.setDownloadFraction(0.5); }, { Phase::downloading, 0.5 } },
        { "loading after a failure", [](auto& m) { m.setFailed("a"); m.setFailure("x"); m.setLoading("b"); }, { Phase::loading, std::nullopt } },
        { "failed", [](auto& m) { m.setFailed("a"); m.setFailure("x"); }, { Phase::failed, std::nullopt } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuFixture f;
        c.arrange(f.menu().model());
        EXPECT_EQ(f.menu().headerModel(), c.expected);
    }
}

// The glyph ranks states differently from the state line: while a second model loads beside an
// active one, the glyph shows loading although the line stays at "Ready".
TEST(MenuBarControllerTest, glyphStatesAndDescriptions)
{
    struct Case {
        std::string_view name;
        std::function<void(MenuBarController&)> arrange;
        GlyphState state;
        std::string_view description;
    };
    // An attention text names the first row that counts and then how many more there are: three
    // rows give "(+2 more)". Quiet rows are left out of both, so mic.missing ahead of take.failed
    // yields the text of take.failed with no count. A running take hides problems altogether.
    const Case cases[] = {
        { "idle", [](auto&) {}, GlyphState::idle, "Velmot" },
        { "listening", [](auto& m) { m.setTakeState({ true, false, false }); }, GlyphState::listening, "Velmot, listening" },
        { "hands-free", [](auto& m) { m.setTakeState({ true, false, true }); }, GlyphState::handsFree, "Velmot, hands-free" },
        { "transcribing", [](auto& m) { m.setTakeState({ true, true, false }); }, GlyphState::transcribing, "Velmot, transcribing" },
        { "loading", [](auto& m) { m.model().setLoading("b"); }, GlyphState::loading, "Velmot, model loading" },
        { "a switch shows loading", [](auto& m) { m.model().setActive("a"); m.model().setLoading("b"); }, GlyphState::loading, "Velmot, model loading" },
        { "quiet rows do not badge", [](auto& m) { m.setHealthProblems({ row("mic.missing", "Mic gone"), row("model.unknown", "Unknown") }); },
            GlyphState::idle, "Velmot" },
        { "one problem", [](auto& m) { m.setHealthProblems({ row("mic.missing", "Mic gone"), row("take.failed", "Last take failed") }); },
            GlyphState::attention, "Velmot, needs attention: Last take failed" },
        { "three problems", [](auto& m) { m.setHealthProblems({ secureInputRow(), row("config.unreadable", "B"), row("update.failed", "C") }); },
            GlyphState::attention, "Velmot, needs attention: Vault is holding secure input (+2 more)" },
        { "recording wins over problems", [](auto& m) { m.setTakeState({ true, false, false }); m.setHealthProblems({ secureInputRow() }); },
            GlyphState::listening, "Velmot, listening" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuFixture f;
        c.arrange(f.menu());
        f.menu().refreshGlyph();
        EXPECT_EQ(f.menu().glyphState(), c.state);
        EXPECT_EQ(f.menu().glyphText(), c.description);
        ASSERT_NE(f.item(), nullptr);
        // The image, the accessibility text and the tooltip are checked on the status item itself,
        // to prove that the computed state and text really reach the bar.
        EXPECT_EQ(f.item()->image().name, MenuBarController::glyphImageName(c.state));
        EXPECT_EQ(f.item()->accessibilityText(), c.description);
        EXPECT_EQ(f.item()->toolTip(), c.description);
        // A template image is drawn by macOS in the menu bar's own colour, so it stays readable on
        // light and dark bars.
        EXPECT_TRUE(f.item()->image().isTemplate);
    }
    // With no rows to name, the text ends without a colon.
    EXPECT_EQ(MenuBarController::glyphDescription(GlyphState::attention, {}), "Velmot, needs attention");
}

// A subtitle and a disabled item go together: the subtitle gives the reason why dictation cannot
// start.
TEST(MenuBarControllerTest, whichRowsBlockStartDictation)
{
    struct Case {
        std::string_view name;
        std::vector<Health::Problem> rows;
        std::optional<std::string> subtitle;
    };
    // Accessibility and microphone rows outrank secure input whatever their order in the list, so
    // the accessibility title wins although its row comes last. Input Monitoring leaves the item
    // usable, even though the state line reports "Not ready" for it.
    const Case cases[] = {
        { "none", {}, std::nullopt },
        { "input monitoring does not block", { permissionRow(Blocked::inputMonitoring, "Input Monitoring is off") }, std::nullopt },
        { "accessibility", { permissionRow(Blocked::accessibility, "Accessibility is off") }, "Accessibility is off" },
        { "microphone", { permissionRow(Blocked::microphone, "Microphone access is off") }, "Microphone access is off" },
        { "secure input", { secureInputRow() }, "Vault is holding secure input" },
        { "the first blocking row", { row("take.failed", "Failed"), permissionRow(Blocked::inputMonitoring, "IM"), secureInputRow(),
                                          permissionRow(Blocked::accessibility, "Accessibility is off") },
            "Accessibility is off" },
        { "secure input under rows that do not block", { row("take.failed", "Failed"), permissionRow(Blocked::inputMonitoring, "IM"), secureInputRow() },
            "Vault is holding secure input" },
        { "other rows do not block", { row("take.failed", "Failed"), row("fn.usage", "Fn") }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuFixture f;
        // Handing over the rows is enough to update the item; nothing else is called before the
        // checks.
        f.menu().setHealthProblems(c.rows);
        auto& item = f.menu().dictationItem();
        EXPECT_EQ(item.title(), "Start Dictation");
        EXPECT_EQ(item.symbol(), "mic");
        EXPECT_EQ(item.subtitle(), c.subtitle);
        EXPECT_EQ(item.enabled(), !c.subtitle);
    }

    // During a take the item turns into Stop Dictation and ignores blocking rows. It stays enabled
    // under secure input, so a running take can still be ended.
    MenuFixture f;
    f.menu().setTakeState({ true, false, false });
    f.menu().setHealthProblems({ secureInputRow() });
    EXPECT_EQ(f.menu().dictationItem().title(), "Stop Dictation");
    EXPECT_EQ(f.menu().dictationItem().symbol(), "stop.circle");
    EXPECT_EQ(f.menu().dictationItem().subtitle(), std::nullopt);
    EXPECT_TRUE(f.menu().dictationItem().enabled());
    // Without the callback the item cannot be used.
    MenuFixture without(true, MenuBarController::Actions {});
    without.menu().setTakeState({ true, false, false });
    EXPECT_EQ(without.menu().dictationItem().title(), "Stop Dictation");
    EXPECT_FALSE(without.menu().dictationItem().enabled());
    // A default take state means no take at all, so the title goes back to Start Dictation while
    // the item stays disabled.
    without.menu().setTakeState({});
    EXPECT_EQ(without.menu().dictationItem().title(), "Start Dictation");
    EXPECT_FALSE(without.menu().dictationItem().enabled());
}

// A message's time runs from the call to flash(), not from the moment it becomes visible. Flashed
// at 0 s for 6 s and uncovered at 2 s, it has 4 s left.
TEST(MenuBarControllerTest, aFlashUnderARecordingTakeShowsAfterTheTakeUntilItExpires)
{
    MenuFixture f;
    f.menu().setTakeState({ true, false, false });
    // The take still owns the line, so the message is kept but not shown yet.
    f.menu().flash(HeaderLine::silence("USB Mic"), 6);
    EXPECT_EQ(f.line(), "Listening · release Fn to finish");

    f.env.advance(2s);
    f.menu().setTakeState({});
    EXPECT_EQ(f.line(), "No audio from USB Mic · check the mic and mute");

    // Nothing else happens: the follow-up redraw brings the line back 0.05 s after expiry.
    f.env.advance(4.04s);
    // At 6.04 s the message has already expired, but nothing has redrawn the line since, so the
    // old text is still there.
    EXPECT_EQ(f.line(), "No audio from USB Mic · check the mic and mute");
    // This reaches 6.05 s, when the follow-up scheduled by flash() redraws the line.
    f.env.advance(0.01s);
    EXPECT_EQ(f.line(), "Ready · hold Fn to dictate");
}

// Two messages overlap here: the first runs from 0 s to 4 s, the second from 1 s to 5 s, with
// follow-ups at 4.05 s and 5.05 s. The earlier follow-up must leave the newer message alone.
TEST(MenuBarControllerTest, aFlashHidesWaitingRowsAndANewerFlashKeepsTheOlderFollowUp)
{
    MenuFixture f;
    f.menu().setHealthProblems({ permissionRow(Blocked::accessibility, "Accessibility is off") });
    EXPECT_EQ(f.line(), "Not ready · Accessibility is off");

    f.menu().flash("Live Preview is on", 4);
    EXPECT_EQ(f.line(), "Live Preview is on");
    // A message suspends the attention flag too, not just the text; both return together once it
    // has expired.
    EXPECT_FALSE(f.menu().header().attention());
    f.env.advance(1s);
    f.menu().flash("Clean Up Fillers is off", 4);
    // The first follow-up (4.05 s) finds the second message still showing.
    f.env.advance(3.1s);
    EXPECT_EQ(f.line(), "Clean Up Fillers is off");
    // At 5.1 s the second follow-up has run, and the waiting row is shown again without having
    // been set anew.
    f.env.advance(1s);
    EXPECT_EQ(f.line(), "Not ready · Accessibility is off");
    EXPECT_TRUE(f.menu().header().attention());
}

TEST(MenuBarControllerTest, aFollowUpAfterTheControllerWentDoesNothing)
{
    MenuFixture f;
    f.menu().flash("Bye", 1);
    // A presenter may hold the menu past the controller; the follow-up must not redraw it.
    auto kept = f.item()->menu();
    ASSERT_NE(kept, nullptr);
    auto flashed = kept->item(0)->title();
    ASSERT_EQ(flashed, "Velmot, " + HeaderLine::spoken("Bye"));
    // Destroys the controller while its follow-up is still scheduled for 1.05 s. The 2 s advance
    // passes that point, so a callback that still used the controller would reach a destroyed
    // object.
    f.controller.reset();
    f.env.advance(2s);
    // An unchanged title shows that the late callback did not redraw the menu that was kept alive
    // here.
    EXPECT_EQ(kept->item(0)->title(), flashed);
}

// A click inside the open menu passes through three steps: the row is noted, the menu closes, and
// the action runs from a later delivery. Acting at once would open a window or a second menu while
// the first is still tracking.
TEST(MenuBarControllerTest, aHeaderRowClickActsOnlyAfterTheMenuClosed)
{
    struct Case {
        MenuHeaderRow row;
        std::optional<HubPane> pane;
    };
    for (const auto& c : { Case { MenuHeaderRow::key, HubPane::dictation }, Case { MenuHeaderRow::model, HubPane::model } }) {
        MenuFixture f;
        f.env.statusBar().click();
        auto& menu = f.menu().menu();
        ASSERT_TRUE(menu.isOpen());
        // Keeps queued work from running, so the moment between the menu's closing and the row's
        // action can be observed.
        f.env.holdDelivery();
        menu.deliverViewEvent([&] {
            f.menu().header().click(c.row);
            // Still inside the click: the row waits and the menu is still tracking.
            EXPECT_EQ(f.menu().pendingRow(), c.row);
            EXPECT_TRUE(menu.isOpen());
        });
        EXPECT_FALSE(menu.isOpen());
        // Closing has already consumed the noted row, yet no hub was requested: the action is only
        // queued at this point.
        EXPECT_EQ(f.menu().pendingRow(), std::nullopt);
        EXPECT_TRUE(f.hubs.empty());
        f.env.runUntilIdle();
        // Exactly one request arrives, for the pane that belongs to the row. The outer parentheses
        // keep the macro from splitting the braces at their commas.
        EXPECT_EQ(f.hubs, (std::vector<std::optional<HubPane>> { c.pane }));
    }

    // The Microphone row opens the Mic Check menu under the status item once the menu closed.
    MenuFixture f;
    f.env.statusBar().click();
    f.menu().menu().deliverViewEvent([&] { f.menu().header().click(MenuHeaderRow::microphone); });
    EXPECT_EQ(f.menu().micCheckPopup(), nullptr);
    f.env.runUntilIdle();
    ASSERT_NE(f.menu().micCheckPopup(), nullptr);
    EXPECT_TRUE(f.menu().micCheckPopup()->isOpen());
    EXPECT_FALSE(f.menu().menu().isOpen());
    // The popup temporarily takes the main menu's place on the status item, which is how it
    // appears under the same icon.
    EXPECT_EQ(f.item()->menu().get(), f.menu().micCheckPopup());
    EXPECT_EQ(f.menu().micCheckPopup()->item(0)->customView(), "soundCheck");
    // The sound check item has moved into the popup. An item belongs to one menu at a time, so the
    // submenu is empty meanwhile.
    EXPECT_EQ(f.menu().soundCheckMenu().size(), 0u);

    // Closing the popup has to undo both moves: the main menu goes back on the status item, and
    // the sound check item goes back to its submenu. Otherwise the next click would show the wrong
    // menu, or Mic Check would be empty.
    f.menu().micCheckPopup()->close();
    f.env.runUntilIdle();
    EXPECT_EQ(f.menu().micCheckPopup(), nullptr);
    EXPECT_EQ(f.item()->menu().get(), &f.menu().menu());
    EXPECT_EQ(f.menu().soundCheckMenu().size(), 1u);
}

TEST(MenuBarControllerTest, closingTheMenuWithoutARowClickOpensNothing)
{
    MenuFixture f;
    f.env.statusBar().click();
    f.menu().menu().close();
    // Leaves time for any queued action to run, so the checks below do not pass merely because
    // they came too early.
    f.env.advance(1s);
    EXPECT_TRUE(f.hubs.empty());
    EXPECT_EQ(f.menu().micCheckPopup(), nullptr);
}

// The row needs the callback, a hidden welcome window and setup that is not finished. Setup that
// was never begun counts as work only if something is still to be granted.
TEST(MenuBarControllerTest, setupRowShowsOnlyWhileSetupHasWorkAndTheWelcomeWindowIsHidden)
{
    struct Case {
        std::string_view name;
        bool callback;
        bool onboarded;
        bool welcomeVisible;
        bool shown;
        // By default the settings file records a step, meaning that setup was begun. With nullopt
        // no settings file is written, as on a first start.
        std::optional<std::string> file = R"({"onboarding_step": "micCheck"})";
        bool inputMonitoring = true;
    };
    const Case cases[] = {
        { "unfinished", true, false, false, true },
        { "welcome window open", true, false, true, false },
        { "onboarded", true, true, false, false },
        { "no callback", false, false, false, false },
        { "never begun, everything granted", true, false, false, false, std::nullopt },
        { "never begun, input monitoring missing", true, false, false, true, std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuBarController::Actions actions;
        if (c.callback)
            actions.onFinishSetup = [] {};
        MenuFixture f(true, std::move(actions));
        // The onboarded flag gets a file of its own, so the case's default step text is not used
        // then.
        if (c.onboarded)
            PrivateFile::write(R"({"onboarded": true})", Config::path(), PrivateFile::Access::ownerOnly);
        else if (c.file)
            PrivateFile::write(*c.file, Config::path(), PrivateFile::Access::ownerOnly);
        if (!c.inputMonitoring)
            f.env.permissions().setInputMonitoring(platform::HidAccess::unknown);
        f.welcomeVisible = c.welcomeVisible;
        // The row starts hidden; opening the menu is what evaluates the conditions, which is why
        // they can be arranged after the controller was built.
        EXPECT_TRUE(f.menu().setupItem().hidden());
        f.env.statusBar().click();
        EXPECT_EQ(!f.menu().setupItem().hidden(), c.shown);
    }
}

// The front app, the transcript and the last outcome are read when the menu opens, so each change
// below is followed by a fresh opening.
TEST(MenuBarControllerTest, openingTheMenuReadsTheFrontAppAndTheLastTranscript)
{
    MenuFixture f;
    auto file = TranscriptRecall::fileURL();
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the menu reads it. Each call replaces the earlier content.
    auto write = [&](std::string_view bytes) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    };
    // Closes first, because the transcript is read on opening and the menu may still be open from
    // the step before.
    auto open = [&] {
        f.menu().menu().close();
        f.env.statusBar().click();
    };
    // The outcome is shared by the whole process and handed out by reference. This copy is put
    // back at the end so that other tests do not see the values set here.
    auto saved = LastTake::outcome();

    open();
    EXPECT_EQ(f.menu().frontBeforeMenu()->pid, SimEnvironment::kScribePid);
    EXPECT_TRUE(f.menu().lastTakeItem().hidden());
    EXPECT_FALSE(f.menu().copyLastItem().enabled());

    write("Let’s move the review to Thursday afternoon, after the deck is done.");
    // With the outcome cleared, the subtitle falls back to "Last transcript", which says nothing
    // about how the text was delivered.
    LastTake::outcome().reset();
    open();
    EXPECT_FALSE(f.menu().lastTakeItem().hidden());
    EXPECT_TRUE(f.menu().copyLastItem().enabled());
    EXPECT_EQ(f.menu().lastTakeItem().title(), "“Let’s move the review to Thursday…”");
    EXPECT_EQ(f.menu().lastTakeItem().subtitle(), "Last transcript · click to copy");
    EXPECT_EQ(f.menu().lastTakeItem().symbol(), "text.quote");

    LastTake::outcome() = TakeOutcome::copiedBlocked("Vault");
    open();
    EXPECT_EQ(f.menu().lastTakeItem().subtitle(), "Copied, Vault was blocking typing · click to copy");

    // An empty file and a file that is not valid UTF-8 both count as no transcript. The byte E9
    // opens a three-byte sequence, but a space follows it instead of a continuation byte.
    for (std::string_view bad : { std::string_view(""), std::string_view("caf\xE9 au lait") }) {
        write(bad);
        open();
        EXPECT_TRUE(f.menu().lastTakeItem().hidden());
        EXPECT_FALSE(f.menu().copyLastItem().enabled());
        // The hidden row keeps its old texts.
        EXPECT_EQ(f.menu().lastTakeItem().title(), "“Let’s move the review to Thursday…”");
    }

    write("Hello there");
    // Makes reads of this one file fail with an I/O error. The file itself stays intact, so only
    // the failed read can be what hides the row.
    platform::FaultPlan plan;
    plan.fail(file, platform::FileOp::read, EIO);
    {
        platform::FileFaults::Scope scope(plan);
        open();
        EXPECT_TRUE(f.menu().lastTakeItem().hidden());
    }
    // The fault ended with its scope. Opening again shows the text, so one failed read has no
    // lasting effect.
    open();
    EXPECT_EQ(f.menu().lastTakeItem().title(), "“Hello there”");
    LastTake::outcome() = saved;
}

// Pins the position of each item, since the checks below address items by index. Adding or moving
// an item means adjusting both the titles and the numbers.
TEST(MenuBarControllerTest, theMenuHoldsItsItemsInOrder)
{
    MenuFixture f;
    const std::vector<std::string> titles = { "Velmot, Ready, hold Fn to dictate", "Finish Setting Up Velmot…", "Start Dictation", "", "",
        "", "Microphone", "Mic Check", "Live Preview", "Clean Up Fillers", "Hands-free: hold Fn, tap Shift", "", "Copy Last Transcript",
        "Add Selection to Vocabulary", "", "Check for Updates…", "Settings…", "", "Quit Velmot" };
    auto& menu = f.menu().menu();
    // Stops the test on a different size, because the loop would otherwise ask for items past the
    // end.
    ASSERT_EQ(menu.size(), titles.size());
    for (size_t i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(menu.item(i)->title(), titles[i]);
        // An empty title alone does not make a separator: items 3 and 4 have no title at this
        // point but are ordinary items.
        EXPECT_EQ(menu.item(i)->isSeparator(), i == 5 || i == 11 || i == 14 || i == 17);
    }
    // With automatic enabling on, AppKit would decide each item's enabled state itself and
    // override what the controller sets.
    EXPECT_FALSE(menu.autoenablesItems());
    EXPECT_EQ(menu.item(0)->customView(), "header");
    // Compares addresses, because the accessors have to return the very menus attached here and
    // not equal copies.
    EXPECT_EQ(menu.item(6)->submenu().get(), &f.menu().deviceMenu());
    EXPECT_EQ(menu.item(7)->submenu().get(), &f.menu().soundCheckMenu());
    EXPECT_FALSE(f.menu().stickyHint().enabled());
    EXPECT_EQ(menu.item(16)->keyEquivalent(), (platform::MenuItem::KeyEquivalent { ",", platform::MenuItem::KeyModifier::command }));
    EXPECT_EQ(menu.item(18)->keyEquivalent(), (platform::MenuItem::KeyEquivalent { "q", platform::MenuItem::KeyModifier::command }));
    EXPECT_GE(f.menu().headerWidth(), MenuBarController::kHeaderWidth);
}

// Covers both ways to end up without an item: no status bar passed at all, and one passed that
// reports itself unavailable.
TEST(MenuBarControllerTest, withoutAStatusBarEverythingButTheItemWorks)
{
    for (bool given : { false, true }) {
        SCOPED_TRACE(given ? "a status bar without a menu bar" : "no status bar");
        SimEnvironment env;
        env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t { 0 });
        env.statusBar().setAvailable(false);
        // Built directly, because the fixture's own bar is available. The windows and the actions
        // are left at their defaults, so the controller has to cope without callbacks too.
        MenuBarController menu({ Hotkey::fn(), std::nullopt, 300, false, "p" }, env.platform(), given ? &env.statusBar() : nullptr,
            kGlyphWidth);
        EXPECT_EQ(menu.statusItem(), nullptr);
        EXPECT_TRUE(env.statusBar().items().empty());
        EXPECT_EQ(menu.menu().size(), 19u);
        menu.setTakeState({ true, false, false });
        menu.setHealthProblems({ secureInputRow() });
        // The take and the problem are still processed, and the take wins as usual, although there
        // is no item to show the glyph.
        EXPECT_EQ(menu.glyphText(), "Velmot, listening");
        EXPECT_EQ(menu.header().state(), "Listening · release Fn to finish");
        menu.openMicCheck();
        env.runUntilIdle();
        // The Mic Check popup hangs from the status item. Without one the request ends quietly,
        // even after queued work has run.
        EXPECT_EQ(menu.micCheckPopup(), nullptr);
    }
}

// The item's width is fixed to the value given at construction, so the neighbouring icons do not
// shift when the glyph changes.
TEST(MenuBarControllerTest, theStatusItemIsAsWideAsTheWidestGlyphAndOpensTheMenu)
{
    MenuFixture f;
    ASSERT_NE(f.item(), nullptr);
    EXPECT_EQ(f.item()->width(), kGlyphWidth);
    EXPECT_EQ(f.item()->image().height, 18);
    EXPECT_EQ(f.item()->menu().get(), &f.menu().menu());
    f.env.statusBar().click();
    EXPECT_TRUE(f.menu().menu().isOpen());
    // With the short texts of a fresh controller the header keeps its base width.
    EXPECT_EQ(f.menu().headerWidth(), MenuBarController::kHeaderWidth);
}

TEST(MenuBarControllerTest, startDictationGivesTheFrontBackToTheAppThatHadIt)
{
    MenuFixture f;
    // Opening the menu is what records the app in front, so this has to happen before this process
    // is made frontmost below.
    f.env.statusBar().click();
    f.menu().menu().close();
    // The menu brought this process forward; the app that was in front comes back later.
    auto self = f.env.platform().process.pid();
    // Registers this process as a simulated app, so that it can be put in front like any other.
    f.env.apps().add(platform::sim::SimApp(self, "com.velmot.Velmot", "Velmot"));
    f.env.apps().frontmost(self);
    // Activates the recorded app again and then asks for a start, so that the dictated text has
    // its target back in front.
    f.menu().dictationClicked();
    EXPECT_EQ(f.env.workspace().activations().back(), SimEnvironment::kScribePid);
    EXPECT_EQ(f.env.platform().workspace.frontmost()->pid, SimEnvironment::kScribePid);
    EXPECT_EQ(f.dictations, (std::vector<bool> { true }));

    // The click itself did not change the state; the controller learns of a running take only
    // through setTakeState(). From then on the same click sends false, which means stop.
    f.menu().setTakeState({ true, false, false });
    f.menu().dictationClicked();
    EXPECT_EQ(f.dictations, (std::vector<bool> { true, false }));
}

} // namespace
} // namespace velmot
