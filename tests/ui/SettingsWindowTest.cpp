// The settings window with its real General and About panes, offscreen: what the person sees
// and does, a failure that outlives the rebuild a theme change makes, the uninstaller run from
// the window, and the gallery pictures of both panes.

#include "ui/Contrast.hpp"
#include "ui/Gallery.hpp"
#include "ui/QtTestApp.hpp"
#include "ui/SettingsHub.hpp"
#include "ui/ShownText.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/core/Studio.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimWorkspace.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/settings/AboutPane.hpp"
#include "velmot/ui/settings/GeneralPane.hpp"
#include "velmot/ui/settings/HubSection.hpp"
#include "velmot/ui/settings/HubView.hpp"
#include "velmot/ui/settings/HubWindowController.hpp"
#include "velmot/ui/settings/UninstallSheet.hpp"

#include "FileHelpers.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <QIcon>
#include <QToolButton>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cerrno>

namespace velmot::ui {
namespace {

namespace fs = std::filesystem;

// A window over the real General and About panes, on the environment's clock.
struct Window : test::SettingsHub {
    // The General pane's builder gets a lambda that captures this and reads temporary whenever it
    // is called, so a test may still set the flag after the window is built. The base class is
    // built before temporary gets its value, so the builder must not call the lambda during
    // construction. The About pane gets a null third argument, and the About test below expects
    // its update controls to be disabled.
    Window(platform::sim::SimEnvironment& env, ViewEnvironment& environment)
        : SettingsHub(env, environment,
              { { HubPane::general, generalPaneBuilder({ env.platform(), [this] { return temporary; } }) },
                  { HubPane::about,
                      aboutPaneBuilder({ env.bundle(), env.workspace(), nullptr, [&env] { return env.home(); } }) } })
    {
    }
    // Puts back two pieces of process-wide state that a test may have changed: the current theme,
    // by clicking a theme row, and the stop on state writes, by running the uninstaller. Without
    // this, later tests in the same process would start with another theme or with writes stopped.
    // The body runs before the base class is torn down, so the reset is already in force then.
    ~Window()
    {
        Studio::setCurrent(Studio::Theme::named("ocean"));
        platform::StateWrites::stopped = false;
    }

    // Stands for a run from the disk image. Set it before opening the General pane, as the disk
    // image test does.
    bool temporary = false;
};

// Members are built in the order written, and both the pump and the view environment take what
// they need from env, so env has to stay first. Tests declare the scene before their Window, so
// the window is destroyed while the simulated machine still exists.
struct WindowScene {
    WindowScene() { test::qtApp(); }
    platform::sim::SimEnvironment env;
    platform::QtEventPump pump { env.runLoop() };
    ViewEnvironment environment { env.platform().workspace };
};

TEST(SettingsWindowTest, generalShowsTheSettingsAndWritesThePersonsChoices)
{
    WindowScene scene;
    // Written before the window exists, so the pane starts from this file. The theme name is one
    // that no row carries, and there is no appearance key, which covers the unknown and the absent
    // value in one go.
    testing::writeFile(Config::path(), R"({"theme": "nonsense", "cmd_q_quits": true})");
    Window window(scene.env, scene.environment);
    window.hub.open(HubPane::general, nullptr);
    auto* general = window.shown<GeneralPane>();
    ASSERT_NE(general, nullptr);
    // An unknown theme leaves all rows unmarked; marking a default would claim a choice the file
    // does not hold.
    for (auto* row : general->themeRows())
        EXPECT_FALSE(row->isChecked()) << row->objectName().toStdString();
    EXPECT_TRUE(general->quitsRow()->isChecked());
    EXPECT_TRUE(general->appearanceRows()[0]->isChecked());
    EXPECT_EQ(general->startupNote()->text().toStdString(), GeneralPaneModel::kMenuBarNote);
    EXPECT_TRUE(general->settingsPath()->toolTip().toStdString() == Config::path().string());
    EXPECT_FALSE(general->failureLine()->isVisible());

    // Row 2 is the dark one. Nothing settles between the click and the checks, so the mode and the
    // window's palette must both change within the click itself.
    general->appearanceRows()[2]->click();
    EXPECT_EQ(window.navigation.appearance(), AppearanceMode::dark);
    EXPECT_EQ(window.hub.window()->palette().color(QPalette::Window),
        QColor::fromRgb(Studio::surface.resolve(Studio::Appearance::darkAqua)))
        << "the window turns dark at once";
    general->closesRow()->click();
    general->showInFinder()->click();
    EXPECT_EQ(scene.env.workspace().revealed().size(), 1u);
    auto written = nlohmann::json::parse(testing::contents(Config::path()));
    // Both sides are parsed, so key order and spacing do not matter, but an extra or lost key
    // fails. The first click added appearance, the click on closesRow turned cmd_q_quits from true
    // to false, and the unknown theme name has to survive both saves untouched.
    EXPECT_EQ(written, nlohmann::json::parse(R"({"theme": "nonsense", "cmd_q_quits": false, "appearance": "dark"})"));
}

// A hand edit of the settings file made while the window was closed: the reopened window draws in
// the appearance the file names and the picker marks that one, so picking another one works; an
// unreadable file reads as Match System, on screen and in the picker alike.
TEST(SettingsWindowTest, thePickerMarksTheAppearanceAHandEditLeftForTheReopenedWindow)
{
    WindowScene scene;
    Window window(scene.env, scene.environment);
    // Looks the window and its palette up again on each call, so the same lambda serves before and
    // after a reopening.
    auto surface = [&] { return window.hub.window()->palette().color(QPalette::Window); };
    auto drawn = [](Studio::Appearance appearance) { return QColor::fromRgb(Studio::surface.resolve(appearance)); };
    // Collects the names of all checked rows instead of returning the first, so a picker with two
    // marks, or with none, fails the comparison with a one-name list.
    auto marked = [](GeneralPane& pane) {
        std::vector<std::string> names;
        for (auto* row : pane.appearanceRows())
            if (row->isChecked())
                names.push_back(row->objectName().toStdString());
        return names;
    };
    // Written by hand while the window is closed, a while after the file's last write.
    auto handEdit = [&](std::string_view text) {
        // Closing and settling first lets work still pending from the window finish, so that it
        // cannot land on top of the edit written below.
        window.hub.window()->close();
        window.settle();
        // Needs the settings file to exist already, since last_write_time throws for a missing
        // one. The click on the dark row before the first hand edit is what saves it.
        auto before = fs::last_write_time(Config::path());
        testing::writeFile(Config::path(), text);
        // Moves the edit's time five seconds past the previous write. Two writes close together
        // can get the same time stamp on a coarse file system clock, and the edit could then not
        // be told from the old file by its time.
        fs::last_write_time(Config::path(), before + std::chrono::seconds(5));
        window.hub.open(HubPane::general, nullptr);
        // The reopened window may hold another pane, so callers replace their old pointer with
        // this one.
        return window.shown<GeneralPane>();
    };
    window.hub.open(HubPane::general, nullptr);
    auto* general = window.shown<GeneralPane>();
    ASSERT_NE(general, nullptr);
    general->appearanceRows()[2]->click();
    ASSERT_EQ(surface(), drawn(Studio::Appearance::darkAqua));

    general = handEdit(R"({"appearance": "light"})");
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(surface(), drawn(Studio::Appearance::aqua));
    EXPECT_EQ(marked(*general), std::vector<std::string> { "light" });
    // Dark was also the last choice before the edit. Had the picker kept that mark, this click
    // would land on a row already checked and change nothing, so the checks below show that the
    // mark really moved to light.
    general->appearanceRows()[2]->click();
    EXPECT_EQ(window.navigation.appearance(), AppearanceMode::dark);
    EXPECT_EQ(surface(), drawn(Studio::Appearance::darkAqua));
    EXPECT_EQ(nlohmann::json::parse(testing::contents(Config::path())), nlohmann::json::parse(R"({"appearance": "dark"})"));

    // An array that is never closed, so parsing fails. The window was dark just before, so the
    // light surface expected below can come only from falling back to the system's look, which is
    // light in this scene.
    general = handEdit("[1, 2");
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(window.navigation.appearance(), AppearanceMode::system);
    EXPECT_EQ(surface(), drawn(Studio::Appearance::aqua));
    EXPECT_EQ(marked(*general), std::vector<std::string> { "system" });
}

TEST(SettingsWindowTest, theSettingsFilePathLosesItsHeadToFitAndIsSetLikeTheNotes)
{
    WindowScene scene;
    Window window(scene.env, scene.environment);
    window.hub.open(HubPane::general, nullptr);
    auto* general = window.shown<GeneralPane>();
    ASSERT_NE(general, nullptr);
    window.hub.window()->show();
    window.settle();
    auto* path = general->settingsPath();
    auto* note = general->startupNote();
    // QFontInfo reports the font in use after matching, not the one asked for, so the two labels
    // are compared as they are drawn.
    EXPECT_EQ(QFontInfo(path->font()).pixelSize(), QFontInfo(note->font()).pixelSize()) << "12 points, as the notes";

    auto full = QString::fromStdString(Config::path().string());
    // Tries the width the layout gave the label, then a narrow 160, resized directly. Settling
    // after the resize gives the label the chance to shorten its text again before it is read.
    for (int width : { path->width(), 160 }) {
        SCOPED_TRACE(width);
        path->resize(width, path->height());
        window.settle();
        auto shown = path->text();
        EXPECT_LE(path->fontMetrics().horizontalAdvance(shown), path->width()) << shown.toStdString();
        // The file name has to survive at both widths, so cutting the text at its end would fail
        // here.
        EXPECT_TRUE(shown.endsWith(QStringLiteral("config.json"))) << shown.toStdString();
        // The length of the full path depends on where the settings live, so it may fit at the
        // first width. A leading ellipsis, U+2026, is required only where the whole path is too
        // wide.
        if (path->fontMetrics().horizontalAdvance(full) > path->width()) {
            EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
        }
    }
}

// The colour an icon is drawn in: its most opaque pixel.
QColor iconInk(const QIcon& icon)
{
    auto image = icon.pixmap(QSize(18, 18)).toImage();
    // Starts at alpha 0 and is replaced only by a strictly larger alpha, so the first of several
    // equal pixels wins: alphas 0, 90, 255, 255 give the third pixel's colour. Softened edge
    // pixels lose to solid ones, and a fully transparent picture returns transparent.
    QColor ink(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > ink.alpha())
                ink = image.pixelColor(x, y);
    return ink;
}

TEST(SettingsWindowTest, theIconsTakeTheTextColourOfEitherAppearance)
{
    for (auto mode : { AppearanceMode::light, AppearanceMode::dark }) {
        SCOPED_TRACE(std::string(appearanceName(mode)));
        WindowScene scene;
        Window window(scene.env, scene.environment);
        // Set before the window opens, so its panes and their icons are first made in this mode.
        // The scene is new for each mode, so nothing carries over from the light round to the dark
        // one.
        window.navigation.setAppearance(mode);
        window.hub.open(HubPane::general, nullptr);
        auto* general = window.shown<GeneralPane>();
        ASSERT_NE(general, nullptr);
        window.hub.window()->show();
        window.settle();
        auto expect = [](QAbstractButton* button) {
            SCOPED_TRACE(button->text().toStdString());
            // The icon's normal picture; the style greys it for a disabled button.
            auto ink = iconInk(button->icon()), text = button->palette().color(QPalette::Active, button->foregroundRole());
            // rgb() reports any colour as opaque, so the comparison is about colour alone. The
            // text colour is taken from the Active group because the check button is disabled
            // here, and its current group would give the grey.
            EXPECT_EQ(ink.rgb(), text.rgb());
        };
        for (auto* tab : window.hub.window()->findChildren<QToolButton*>())
            expect(tab);
        for (auto* row : general->appearanceRows())
            expect(row);
        window.hub.tabs()->select(HubPane::about);
        auto* about = window.shown<AboutPane>();
        ASSERT_NE(about, nullptr);
        expect(about->checkButton());
        expect(about->acknowledgementsButton());
    }
}

TEST(SettingsWindowTest, aFailedThemeSaveStaysOnScreenAfterThePanesAreRebuilt)
{
    WindowScene scene;
    // With a settings file that cannot be parsed, saving the theme clicked below has to fail.
    testing::writeFile(Config::path(), "[1, 2");
    Window window(scene.env, scene.environment);
    window.hub.open(HubPane::general, nullptr);
    auto* before = window.shown<GeneralPane>();
    ASSERT_NE(before, nullptr);
    before->themeRows()[3]->click();
    // Asks for the pane again, because the click built new ones. From here on the old pointer
    // serves only for comparing addresses and must not be followed.
    auto* after = window.shown<GeneralPane>();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before) << "a new theme builds every pane again";
    EXPECT_EQ(window.navigation.themeGeneration(), 1);
    // The theme is applied for this session although it could not be saved, so the new pane marks
    // the row that was clicked.
    EXPECT_TRUE(after->themeRows()[3]->isChecked());
    // isHidden() looks at the line's own state, while isVisible() also depends on all its parents
    // being shown. This asks just whether the rebuilt pane decided to show the failure.
    EXPECT_FALSE(after->failureLine()->isHidden());
    EXPECT_EQ(after->failureLine()->label()->text().toStdString(), Config::Unreadable(Config::path()).what());
    // The damaged file stays exactly as the person left it; a failed save must not replace it with
    // a fresh one.
    EXPECT_EQ(testing::contents(Config::path()), "[1, 2");
}

TEST(SettingsWindowTest, fromTheDiskImageTheLoginSwitchIsOffAndDisabled)
{
    WindowScene scene;
    Window window(scene.env, scene.environment);
    // Set after construction but before the pane is opened, which works because the builder's
    // lambda reads the flag when it is called.
    window.temporary = true;
    window.hub.open(HubPane::general, nullptr);
    auto* general = window.shown<GeneralPane>();
    ASSERT_NE(general, nullptr);
    EXPECT_FALSE(general->loginSwitch()->isEnabled());
    EXPECT_EQ(general->startupNote()->text().toStdString(), GeneralPaneModel::kTemporaryNote);
}

TEST(SettingsWindowTest, aboutWithoutAnUpdaterShowsTheUpdatesDisabled)
{
    WindowScene scene;
    // Both values must be in the bundle before the pane is built. The version line puts the short
    // version first and the bundle version in brackets, hence 1.2.26 and 37 give "Version 1.2.26
    // (37)".
    scene.env.bundle().setInfo("CFBundleShortVersionString", std::string("1.2.26"));
    scene.env.bundle().setInfo("CFBundleVersion", std::string("37"));
    Window window(scene.env, scene.environment);
    window.hub.open(HubPane::about, nullptr);
    auto* about = window.shown<AboutPane>();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->versionLine()->text(), QStringLiteral("Version 1.2.26 (37)"));
    EXPECT_FALSE(about->updates()->isEnabled());
    EXPECT_FALSE(about->checksSwitch()->isChecked());
    EXPECT_FALSE(about->checkButton()->isEnabled());
    // The click writes the text into the folder that the window's home callback returns, then has
    // the workspace open one item, which the simulated workspace records instead of launching
    // anything.
    about->acknowledgementsButton()->click();
    EXPECT_TRUE(fs::exists(scene.env.home() / "ACKNOWLEDGEMENTS.txt"));
    EXPECT_EQ(scene.env.workspace().opened().size(), 1u);
    EXPECT_TRUE(about->privacy()->text().startsWith(QStringLiteral("Dictation and audio stay on this Mac")));
}

// A path, a version or a refusal is shown as written wherever it lands: no label of General, of
// its uninstall sheet or of About draws markup, nor does the tip of a settings file whose folder's
// name looks like it.
TEST(SettingsWindowTest, everyLabelOfGeneralItsSheetAndAboutIsPlainText)
{
    WindowScene scene;
    // The slash in the closing tag splits this into two folders, "<b>Notes<" and "b>", but the
    // path as one string still contains a complete bold element, which is enough for Qt to take it
    // for markup.
    const auto file = scene.env.home() / "<b>Notes</b>" / "config.json";
    // Declared before the window, so it is in place when the settings path is first read and is
    // destroyed after the window.
    platform::ScopedEnv config("VELMOT_CONFIG", file.string());
    Window window(scene.env, scene.environment);
    window.hub.open(HubPane::general, nullptr);
    auto* general = window.shown<GeneralPane>();
    ASSERT_NE(general, nullptr);
    // Draws the tip the way Qt would in its automatic format. A raw path would lose its tags there
    // and come out shorter than the file's real path, so equality shows that the tip was prepared
    // for display.
    EXPECT_EQ(test::shownText(general->settingsPath()->toolTip()).toStdString(), file.string());
    general->uninstallButton()->click();
    window.settle();
    ASSERT_NE(general->sheet(), nullptr);
    EXPECT_EQ(test::labelsNotPlain(*window.hub.window()), std::vector<std::string> {});
    // The sheet's labels have been checked by now, so it is closed before the switch and the
    // second sweep looks at the window with About in it.
    general->sheet()->cancelButton()->click();
    window.settle();
    window.hub.tabs()->select(HubPane::about);
    ASSERT_NE(window.shown<AboutPane>(), nullptr);
    EXPECT_EQ(test::labelsNotPlain(*window.hub.window()), std::vector<std::string> {});
}

TEST(SettingsWindowTest, uninstallFromGeneralRemovesTheFilesQuitsAndTheClosingWindowWritesNothing)
{
    WindowScene scene;
    testing::writeFile(Config::path(), R"({"theme": "moss"})");
    Window window(scene.env, scene.environment);
    window.hub.open(HubPane::general, nullptr);
    window.hub.prepare(HubPane::general);
    auto* general = window.shown<GeneralPane>();
    ASSERT_NE(general, nullptr);
    general->uninstallButton()->click();
    ASSERT_NE(general->sheet(), nullptr);
    EXPECT_TRUE(general->sheetDialog()->isVisible());
    general->sheet()->uninstallButton()->click();
    // The uninstaller's work is spread over the simulated clock and Qt's events, so each turn
    // advances both. The limit of 200 turns of 100 ms is 20 simulated seconds; an uninstall that
    // never quits then fails the check below instead of hanging.
    for (int turn = 0; turn < 200 && scene.env.application().terminated() == 0; ++turn) {
        scene.env.advance(std::chrono::milliseconds(100));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(scene.env.application().terminated(), 1);
    EXPECT_TRUE(platform::StateWrites::stopped);
    EXPECT_FALSE(fs::exists(Config::path()));
    EXPECT_EQ(general->sheetDialog(), nullptr) << "the sheet went before the quit";

    // A closing window is a natural moment to save state. The defaults are copied first and
    // compared after the close, and the settings file must not come back, so the uninstall leaves
    // nothing behind. The stop on writes stays on until the Window's destructor lifts it.
    auto defaults = scene.env.defaults().values();
    window.hub.window()->close();
    EXPECT_EQ(scene.env.defaults().values(), defaults);
    EXPECT_FALSE(fs::exists(Config::path()));
}

TEST(SettingsWindowTest, theApplicationsEndOfSheetsDismissesTheUninstallSheet)
{
    WindowScene scene;
    Window window(scene.env, scene.environment);
    window.hub.open(HubPane::general, nullptr);
    auto* general = window.shown<GeneralPane>();
    ASSERT_NE(general, nullptr);
    general->uninstallButton()->click();
    ASSERT_NE(general->sheetDialog(), nullptr);
    // The application ends the sheet here, not one of the sheet's own buttons. The pane must
    // notice that and drop its dialog, or the next click on Uninstall would find the old one still
    // in place.
    scene.env.application().endAttachedSheets();
    window.settle();
    EXPECT_EQ(general->sheetDialog(), nullptr);
    general->uninstallButton()->click();
    EXPECT_NE(general->sheetDialog(), nullptr) << "a fresh plan";
}

// The sheet takes its window's look, not the system's: dark over a window set to Dark on a light
// system, light over one set to Light on a dark system.
TEST(SettingsWindowTest, theUninstallSheetTakesItsWindowsLook)
{
    for (bool systemDark : { false, true }) {
        SCOPED_TRACE(systemDark ? "Light on a dark system" : "Dark on a light system");
        WindowScene scene;
        scene.env.workspace().setDarkAppearance(systemDark);
        // The view environment has to read the changed system look before the window opens, or the
        // window would start from the old one.
        scene.environment.refresh();
        Window window(scene.env, scene.environment);
        // The window gets the opposite of the system's look in both rounds, so a sheet that
        // followed the system would show the wrong surface each time: with systemDark false the
        // window is dark and the sheet must be too.
        window.navigation.setAppearance(systemDark ? AppearanceMode::light : AppearanceMode::dark);
        window.hub.open(HubPane::general, nullptr);
        auto* general = window.shown<GeneralPane>();
        ASSERT_NE(general, nullptr);
        window.hub.window()->show();
        window.settle();
        auto surface = Studio::qcolor(Studio::surface.resolve(systemDark ? Studio::Appearance::aqua : Studio::Appearance::darkAqua));
        // Checked first because the sheet is compared with the same colour; if the window itself
        // were wrong, the results below would say nothing about the sheet.
        ASSERT_EQ(window.hub.window()->palette().color(QPalette::Window), surface) << "the window's own look";
        general->uninstallButton()->click();
        window.settle();
        ASSERT_NE(general->sheet(), nullptr);
        auto* sheet = general->sheet();
        EXPECT_EQ(sheet->palette().color(QPalette::Window), surface);
        // The palette may be right while the painting is not, so a drawn pixel is read too. It
        // lies a few pixels in, clear of the edge line that the sheet draws around itself.
        EXPECT_EQ(sheet->grab().toImage().pixelColor(4, 4).rgb(), surface.rgb()) << "drawn on the window's surface";
        auto text = Studio::qcolor(Studio::textPrimary.resolve(systemDark ? Studio::Appearance::aqua : Studio::Appearance::darkAqua));
        EXPECT_EQ(sheet->title()->palette().color(QPalette::WindowText), text) << "its title in the window's ink";
        sheet->cancelButton()->click();
        window.settle();
    }
}

// Escape closes the sheet and hands the keyboard back to the window, so its keys work at once.
TEST(SettingsWindowTest, afterEscapeClosesTheUninstallSheetTheWindowHasTheKeyboard)
{
    WindowScene scene;
    Window window(scene.env, scene.environment);
    window.hub.open(HubPane::general, nullptr);
    auto* general = window.shown<GeneralPane>();
    ASSERT_NE(general, nullptr);
    auto* hub = window.hub.window();
    hub->show();
    // The test activates the window itself, because focus and key handling depend on which window
    // is active and nobody clicks on it here.
    QApplication::setActiveWindow(hub);
    ASSERT_TRUE(QTest::qWaitForWindowActive(hub));
    general->uninstallButton()->click();
    window.settle();
    ASSERT_NE(general->sheetDialog(), nullptr);
    auto* dialog = general->sheetDialog();
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    // Sends Escape where a real key press would go, to the control with the focus, and falls back
    // to the sheet when none has it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : general->sheet(), Qt::Key_Escape);
    window.settle();
    EXPECT_EQ(general->sheetDialog(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowActive(hub)) << "the window is active again";
    // An active window alone is not enough: without a focused control its keys would have no
    // receiver. The control must also belong to the hub window, not to what is left of the sheet.
    ASSERT_NE(QApplication::focusWidget(), nullptr) << "and a control of it has the keyboard";
    EXPECT_EQ(QApplication::focusWidget()->window(), hub);
}

// Tab walks the toolbar's tabs in turn, and the one it reaches is ringed in the ink, in either
// appearance; its inside stays as an unchosen tab's, so it never looks like the chosen one beside it.
TEST(SettingsWindowTest, aToolbarButtonTabReachesIsRingedNotFilledLikeTheChosenOne)
{
    for (auto mode : { AppearanceMode::light, AppearanceMode::dark }) {
        SCOPED_TRACE(std::string(appearanceName(mode)));
        WindowScene scene;
        Window window(scene.env, scene.environment);
        window.navigation.setAppearance(mode);
        window.hub.open(HubPane::general, nullptr);
        ASSERT_NE(window.shown<GeneralPane>(), nullptr);
        auto* hub = window.hub.window();
        hub->show();
        QApplication::setActiveWindow(hub);
        ASSERT_TRUE(QTest::qWaitForWindowActive(hub));
        window.settle();
        auto* tabs = window.hub.tabs();
        ASSERT_GE(tabs->count(), 2);
        auto* chosen = tabs->tabButton(0);
        auto* reached = tabs->tabButton(1);
        ASSERT_TRUE(chosen->isChecked());
        // Where the focus starts is not fixed, so Tab is pressed until it reaches the chosen tab.
        // The limit of 40 presses ends the loop if the tab cannot be reached, and the assertion
        // below then reports it.
        for (int press = 0; press < 40 && QApplication::focusWidget() != chosen; ++press)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : hub, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), chosen);
        window.settle();
        // Taken with the focus on the chosen tab, so in this picture the neighbour is unfocused.
        // One more Tab moves the focus there, and comparing that tab's area alone keeps the chosen
        // tab's vanishing ring out of the result.
        QImage without = hub->grab().toImage();
        QTest::keyClick(chosen, Qt::Key_Tab);
        window.settle();
        ASSERT_EQ(QApplication::focusWidget(), reached) << QApplication::focusWidget()->metaObject()->className() << " "
                                                        << QApplication::focusWidget()->objectName().toStdString();
        ASSERT_FALSE(reached->isChecked());
        QImage with = hub->grab().toImage();
        QRect place(reached->mapTo(hub, QPoint()), reached->size());
        auto mark = test::focusMark(without, with, place, 5);
        EXPECT_GT(mark.changed, 0) << "the focus shows";
        EXPECT_GE(mark.contrast, 3.0);
        EXPECT_EQ(mark.inside, 0) << "a ring at the edge; the inside is not filled as the chosen button's is";
    }
}

// Where no window manager frames it, the sheet has an edge of its own, not the window's surface
// running on into it; when the Trash move fails, the sheet becomes the stuck state's one stack
// (title, text, button 12 points apart) at that stack's own height.
TEST(SettingsWindowTest, theUninstallSheetHasAnEdgeAndItsStuckStateIsOneStackAtItsOwnHeight)
{
    WindowScene scene;
    auto bundle = scene.env.home() / "Applications/Velmot.app";
    testing::writeFile(bundle / "Contents/MacOS/velmot", "program");
    scene.env.bundle().setExecutable(bundle / "Contents/MacOS/velmot");
    // Queues a refusal for the move to the Trash, which takes the uninstall into its stuck state
    // instead of on to the quit.
    scene.env.workspace().faults().failNext(platform::sim::SimWorkspace::Op::recycle, EACCES);
    // What a Mac that has used Velmot for a while holds: the sheet lists it.
    for (const char* file : { "Library/LaunchAgents/com.velmot.Velmot.plist", "Library/Caches/velmot/last.txt",
             "Library/Preferences/com.velmot.Velmot.plist", "Library/Logs/velmot.out.log", "Library/Logs/tamsel.out.log",
             "Library/Application Support/Velmot/Models/parakeet/model.bin" })
        testing::writeFile(scene.env.home() / file, "kept");
    Window window(scene.env, scene.environment);
    window.navigation.setAppearance(AppearanceMode::dark);
    window.hub.open(HubPane::general, nullptr);
    auto* general = window.shown<GeneralPane>();
    ASSERT_NE(general, nullptr);
    window.hub.window()->show();
    general->uninstallButton()->click();
    window.settle();
    ASSERT_NE(general->sheetDialog(), nullptr);
    auto* dialog = general->sheetDialog();
    auto* sheet = general->sheet();

    auto edge = Studio::qcolor(Studio::controlBorder.resolve(Studio::Appearance::darkAqua));
    auto surface = Studio::qcolor(Studio::surface.resolve(Studio::Appearance::darkAqua));
    QImage drawn = dialog->grab().toImage();
    int lastX = drawn.width() - 1, lastY = drawn.height() - 1;
    // The middle of each side: left, top, right and bottom. The last column and row are one less
    // than the size, so a picture 400 wide is read at columns 0, 199 and 399.
    for (QPoint corner : { QPoint(0, lastY / 2), QPoint(lastX / 2, 0), QPoint(lastX, lastY / 2), QPoint(lastX / 2, lastY) })
        EXPECT_EQ(drawn.pixelColor(corner).rgb(), edge.rgb()) << "at " << corner.x() << "," << corner.y();
    EXPECT_EQ(drawn.pixelColor(4, 4).rgb(), surface.rgb()) << "inside the edge, the sheet's surface";
    // Kept from the full sheet with its list of files, to show later that the stuck state has
    // shrunk and not just emptied.
    int ready = dialog->height();

    sheet->uninstallButton()->click();
    // Waits for the title of the stuck state, advancing the simulated clock and Qt together. The
    // loop may also end by running out of turns, which is why the title is asserted again right
    // after it.
    for (int turn = 0; turn < 200 && sheet->title()->text() != QStringLiteral("Drag Velmot to the Trash"); ++turn) {
        scene.env.advance(std::chrono::milliseconds(100));
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(sheet->title()->text().toStdString(), "Drag Velmot to the Trash");
    window.settle();
    // Gives the first row below the part, its top plus its height, so subtracting it from the next
    // part's top is the exact gap: a title at 16 that is 20 high ends at 36, and text starting at
    // 48 is 12 away.
    auto bottom = [sheet](QWidget* part) { return part->mapTo(sheet, QPoint(0, part->height())).y(); };
    auto top = [sheet](QWidget* part) { return part->mapTo(sheet, QPoint(0, 0)).y(); };
    EXPECT_EQ(top(sheet->title()), 16);
    EXPECT_EQ(top(sheet->stuckText()) - bottom(sheet->title()), 12);
    // The button bar has 4 points above it besides the stack's spacing.
    EXPECT_EQ(top(sheet->quitButton()) - bottom(sheet->stuckText()), 16);
    // Sets the dialog's height against a position inside the sheet, which holds as long as the
    // sheet starts at the dialog's top.
    EXPECT_EQ(dialog->height() - bottom(sheet->quitButton()), 16) << "the sheet ends under its button";
    EXPECT_LT(dialog->height(), ready);
    // Drawn again because the dialog changed its height; the last row of the old picture is no
    // longer the sheet's edge.
    drawn = dialog->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(0, drawn.height() - 1).rgb(), edge.rgb()) << "the edge goes with it";
}

// The window on a pane, for the gallery.
struct WindowShot final : test::GalleryShot {
    WindowShot(test::GalleryContext& context, HubPane pane)
        : window(context.env, context.environment)
    {
        // The mode is set before the pane is prepared, so the pane is made in the look the picture
        // is for, and settling afterwards lets pending layout finish before the gallery draws it.
        window.navigation.setAppearance(context.dark ? AppearanceMode::dark : AppearanceMode::light);
        window.hub.prepare(pane);
        window.settle();
    }
    // The widget belongs to the window member, so the reference is good only as long as this shot
    // lives.
    QWidget& widget() override { return *window.hub.window(); }
    Window window;
};

// This object is set up during static initialisation, when no Qt application need exist yet. The
// window is therefore made inside the lambda, and not here, when a picture is asked for.
const test::GalleryEntry generalShot("settings-general",
    [](test::GalleryContext& context) { return std::make_unique<WindowShot>(context, HubPane::general); });
const test::GalleryEntry aboutShot(
    "settings-about", [](test::GalleryContext& context) { return std::make_unique<WindowShot>(context, HubPane::about); });

} // namespace
} // namespace velmot::ui
