// The menu header as widgets: its width, the state line's two lines, row inks, hover and click,
// the Qt menu kept in step with the model, and PNG snapshots of the menu in its main states
// (<build>/menu/menu-<state>.png).

#include "BuildPaths.hpp"
#include "ui/QtTestApp.hpp"
#include "ui/ShownText.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/menu/MenuHeaderView.hpp"
#include "velmot/ui/menu/QtMenuPresenter.hpp"
#include "velmot/ui/menu/QtStatusBar.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/TakeStage.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/SoundCheckView.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLayout>
#include <QTest>
#include <QWidgetAction>

#include <filesystem>

namespace velmot {
namespace {

using platform::sim::SimEnvironment;

// Fixture shared by the tests below. GoogleTest builds a new one for each test, so the measure
// starts fresh each time, while controllers, environments and presenters are made inside the tests
// that need them.
class MenuHeaderViewTest : public ::testing::Test {
protected:
    // Runs before the test body, so the application object is there before the first widget; Qt
    // aborts when a QWidget is constructed without one.
    void SetUp() override { test::qtApp(); }
    // The simulated text measure. The tests that save snapshots make a QtTextMeasure of their own
    // instead, so what they save is laid out with Qt's measurements.
    platform::sim::SimTextMeasure measure;
};

TEST_F(MenuHeaderViewTest, theHeaderIsNeverNarrowerThan344Points)
{
    MenuHeaderModel header;
    header.setState("Ready");
    header.setKey("Fn");
    MenuHeaderView view(header, measure);
    // Both hints carry the floor: a layout reads the minimum hint when it squeezes the view and
    // the size hint when it has room.
    EXPECT_GE(view.minimumSizeHint().width(), 344);
    EXPECT_GE(view.sizeHint().width(), 344);
    // 200 is below the floor on purpose. The width is read only after showing and a round of
    // events, when Qt has applied the size limits.
    view.resize(200, 100);
    view.show();
    QApplication::processEvents();
    EXPECT_GE(view.width(), 344);
    // A wider request is taken exactly, which shows that 344 is a lower bound and not a fixed
    // width.
    view.resize(420, 200);
    EXPECT_EQ(view.width(), 420);
}

TEST_F(MenuHeaderViewTest, theLongestStateLinesWrapToTwoLinesUntruncated)
{
    // Each of these must fit two lines at the narrowest header. A new or longer state text belongs
    // in this list, as the wrap is checked only for what stands here.
    const std::string lines[] = {
        "Downloading the speech model · hold the key you chose to dictate",
        "Getting ready · hold Right Command to dictate",
        "Hands-free · tap Right Command to finish",
        "Listening · release the key you chose to finish",
        "Not ready · Velmot couldn't install 2.14.3",
        "Not ready · Input Monitoring access is off",
        "No audio from Studio Display Microphone o… · check the mic and mute",
    };
    MenuHeaderModel header;
    MenuHeaderView view(header, measure);
    // Height depends on width here, so the height is asked for at the minimum width, the tightest
    // case for wrapping.
    view.resize(MenuHeaderView::kMinimumWidth, view.heightForWidth(MenuHeaderView::kMinimumWidth));
    view.show();
    QApplication::processEvents();
    // The wrap checks below mean something only at the narrowest width, so the test stops here if
    // the view came out wider.
    ASSERT_EQ(view.width(), 344);
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        header.setState(line);
        // Applies the pending layout at once, so that the height read below belongs to this text
        // and not to the one before it.
        view.layout()->activate();
        QApplication::processEvents();
        auto wrapped = view.stateLine().lines();
        EXPECT_FALSE(wrapped.truncated);
        EXPECT_LE(wrapped.lines.size(), 2u);
        // Puts the wrapped parts back together with one space between them. Equality with the
        // source shows that a break replaces a single space and that no other character is lost,
        // added or shortened.
        std::string joined;
        for (const auto& part : wrapped.lines)
            joined += (joined.empty() ? "" : " ") + part;
        EXPECT_EQ(joined, line);
        // The label must be tall enough for the lines it reports: with two lines, at least twice
        // the line height of its font. Without this, a correct wrap could still be clipped on
        // screen.
        EXPECT_GE(view.stateLine().height(), static_cast<int>(wrapped.lines.size() * measure.lineHeight(HeaderStateLine::kFont)));
    }
    // Beyond two lines the tail is cut.
    header.setState(std::string(200, 'x'));
    // The text has no space to break at, yet it must still fill two lines before it is cut. No
    // events run after setState, so lines() has to answer from the new text straight away.
    EXPECT_TRUE(view.stateLine().lines().truncated);
    EXPECT_EQ(view.stateLine().lines().lines.size(), 2u);
}

TEST_F(MenuHeaderViewTest, stateInkAndAccessibleTexts)
{
    MenuHeaderModel header;
    MenuHeaderView view(header, measure);
    header.setState("Not ready · the model did not load");
    header.setAttention(true);
    // The spoken name joins the title and the state with commas; the middle dot of the shown line
    // becomes a comma as well.
    EXPECT_EQ(view.topBlock().accessibleName(), "Velmot, Not ready, the model did not load");
    EXPECT_EQ(view.stateLine().ink(), Studio::color(Studio::errorInk, view));
    // The text still begins with \"Not ready\" here. The ink goes back to secondary all the same,
    // because it follows the attention flag and not the words.
    header.setAttention(false);
    EXPECT_EQ(view.stateLine().ink(), Studio::color(Studio::textSecondary, view));

    header.setMicrophone("USB Mic");
    header.setMicrophoneNote("Not connected");
    auto& mic = view.row(MenuHeaderRow::microphone);
    // The row's name is built from its title, value and note in that order, so a screen reader
    // gets the note that sighted users see in a warning colour.
    EXPECT_EQ(mic.accessibleName(), "Microphone, USB Mic, Not connected");
    EXPECT_EQ(mic.accessibleDescription(), "Opens Mic Check and the microphone choice");
    // Attention is already off at this point, so the error ink comes from the note itself and not
    // from the header's state.
    EXPECT_EQ(HeaderRowView::inkOf(mic.note()), Studio::color(Studio::errorInk, view));
    header.setMicrophoneNote("System default");
    EXPECT_EQ(HeaderRowView::inkOf(mic.note()), Studio::color(Studio::textSecondary, view));
    // No note hides the label instead of leaving an empty one in the layout. isHidden() is asked
    // because the view is never shown in this test, and isVisible() would be false for its
    // children in either case.
    header.setMicrophoneNote(std::nullopt);
    EXPECT_TRUE(mic.note().isHidden());
}

TEST_F(MenuHeaderViewTest, aHoveredRowShowsTheSelectionAndAClickReachesTheModel)
{
    MenuHeaderModel header;
    header.setModel("Parakeet TDT 0.6B v3");
    header.setModelNote("Did not load");
    MenuHeaderView view(header, measure);
    view.resize(344, view.heightForWidth(344));
    view.show();
    QApplication::processEvents();
    auto& row = view.row(MenuHeaderRow::model);
    // Taken from the row's own palette before the hover, so the comparison follows whatever
    // palette the platform gives the application.
    QColor selected = row.palette().color(QPalette::HighlightedText);

    // Without a callback a click does nothing.
    QTest::mouseClick(&row, Qt::LeftButton);

    // The enter event is sent by hand, so the hover does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.highlighted());
    // The labels must change ink together with the background; one left in its normal ink could be
    // unreadable on the selection.
    for (QLabel* label : { &row.title(), &row.value(), &row.note() })
        EXPECT_EQ(HeaderRowView::inkOf(*label), selected);
    QImage shot = row.grab().toImage();
    // Samples the middle column two pixels below the top edge, above the text, so that only the
    // background is read. A picture 344 pixels wide is sampled at (172, 2).
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 2).rgb(), row.palette().color(QPalette::Highlight).rgb());

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.highlighted());
    // After leaving, each label returns to its own ink: the failure note to the error ink, the
    // value to the primary one. Restoring a single colour for the whole row would fail here.
    EXPECT_EQ(HeaderRowView::inkOf(row.note()), Studio::color(Studio::errorInk, view));
    EXPECT_EQ(HeaderRowView::inkOf(row.value()), Studio::color(Studio::textPrimary, view));

    std::vector<MenuHeaderRow> clicks;
    // The callback is set only now. The list below holds exactly two clicks, so the earlier one
    // was dropped and not kept for later. The key row reports its click although no key text was
    // set.
    header.onRow = [&](MenuHeaderRow which) { clicks.push_back(which); };
    QTest::mouseClick(&row, Qt::LeftButton);
    QTest::mouseClick(&view.row(MenuHeaderRow::key), Qt::LeftButton);
    EXPECT_EQ(clicks, (std::vector<MenuHeaderRow> { MenuHeaderRow::model, MenuHeaderRow::key }));
}

TEST_F(MenuHeaderViewTest, theQtMenuFollowsTheModel)
{
    // Declared first so that it is destroyed last: the pump, the controllers and the presenters
    // below are built on its run loop, platform and status bar.
    SimEnvironment env;
    // Fn set to Do Nothing: no problem row above Start Dictation.
    env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t { 0 });
    platform::QtEventPump pump(env.runLoop());
    MenuBarController controller({ Hotkey::fn(), std::nullopt, 300, false, "parakeet" }, env.platform(), &env.statusBar(), 26);
    auto presenter = presentMenuBar(controller, measure);
    auto& qmenu = presenter->qmenu();
    auto actions = qmenu.actions();
    // The indexes used below rest on this count, hence the ASSERT. Hidden rows count too, as
    // actions() includes invisible ones: row 1 is hidden and Start Dictation is still at 2. Adding
    // or moving a row means updating the numbers here and in the other tests that index the menu.
    ASSERT_EQ(actions.size(), 19);
    EXPECT_NE(presenter->view("header"), nullptr);
    EXPECT_EQ(actions[2]->text(), "Start Dictation");
    EXPECT_FALSE(actions[1]->isVisible());
    EXPECT_EQ(actions[16]->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_NE(actions[7]->menu(), nullptr);

    controller.setTakeState({ true, false, false });
    // The action is fetched again instead of read from the list above, so the check holds whether
    // the presenter changes it in place or replaces it. The menu is not open, so the new title
    // must not wait for it to open.
    EXPECT_EQ(qmenu.actions()[2]->text(), "Stop Dictation");

    // Showing the QMenu opens the model; a header click closes both, and the row acts after.
    std::vector<std::optional<HubPane>> hubs;
    // A second controller on the same environment, this time with a hub callback that records the
    // pane asked for.
    MenuBarController withHub({ Hotkey::fn(), std::nullopt, 300, false, "parakeet" }, env.platform(), &env.statusBar(), 26,
        { [&](std::optional<HubPane> pane) { hubs.push_back(pane); }, {} });
    auto shown = presentMenuBar(withHub, measure);
    shown->qmenu().popup(QPoint(10, 10));
    QApplication::processEvents();
    EXPECT_TRUE(withHub.menu().isOpen());
    // view() finds a custom row by its name. The cast relies on \"header\" naming a
    // MenuHeaderView.
    auto* header = static_cast<MenuHeaderView*>(shown->view("header"));
    QTest::mouseClick(&header->row(MenuHeaderRow::key), Qt::LeftButton);
    EXPECT_FALSE(withHub.menu().isOpen());
    EXPECT_FALSE(shown->qmenu().isVisible());
    // The pane must not open from inside the click: nothing is recorded until the simulated run
    // loop has run, by which time both menus are closed. Calling the callback directly would open
    // the hub under a menu that is still closing.
    EXPECT_TRUE(hubs.empty());
    env.runUntilIdle();
    EXPECT_EQ(hubs, (std::vector<std::optional<HubPane>> { HubPane::dictation }));
}

// --- Snapshots ----------------------------------------------------------------------------------

std::filesystem::path snapshotFolder()
{
    // Creating a folder that already exists is not an error, so each snapshot can call this
    // without checking. A real failure throws and fails the test.
    auto folder = std::filesystem::path(VELMOT_BUILD_DIR) / "menu";
    std::filesystem::create_directories(folder);
    return folder;
}

TEST_F(MenuHeaderViewTest, snapshotsOfTheMenuInItsMainStates)
{
    // One state of the menu: the name goes into the file name, arrange brings a new controller
    // into the state, and line is the header text expected for it.
    struct Case {
        std::string name;
        std::function<void(MenuBarController&)> arrange;
        std::string line;
    };
    // In the take state, the first flag gives \"Listening\", the first with the third
    // \"Hands-free\", and the second alone \"Transcribing…\". A download fraction of 0.42 reads as
    // 42%. The failure \"The model did not load.\" appears in the line with a small first letter
    // and no full stop. The long microphone name is cut to its first 27 characters and an
    // ellipsis, which leaves the advice after it whole.
    const Case cases[] = {
        { "ready", [](auto&) {}, "Ready · hold Right Command to dictate" },
        { "listening", [](auto& m) { m.setTakeState({ true, false, false }); }, "Listening · release Right Command to finish" },
        { "hands-free", [](auto& m) { m.setTakeState({ true, false, true }); }, "Hands-free · tap Right Command to finish" },
        { "transcribing", [](auto& m) { m.setTakeState({ false, true, false }); }, "Transcribing…" },
        { "getting-ready", [](auto& m) { m.model().setLoading("whisper"); }, "Getting ready · hold Right Command to dictate" },
        { "downloading",
            [](auto& m) { m.model().setLoading("whisper-base.en"); m.model().setDownloading(true); m.model().setDownloadFraction(0.42); },
            "Downloading the speech model · 42%" },
        { "model-switch-downloading",
            [](auto& m) {
                // With a model already active, loading and downloading another one does not take
                // over the state line: dictation still works, so it stays \"Ready\". The case
                // before has no active model and shows the progress.
                m.model().setActive("parakeet-tdt-0.6b");
                m.model().setLoading("whisper-base.en");
                m.model().setDownloading(true);
                m.model().setDownloadFraction(0.42);
            },
            "Ready · hold Right Command to dictate" },
        { "model-failed", [](auto& m) { m.model().setFailed("whisper-base.en"); m.model().setFailure("The model did not load."); },
            "Not ready · the model did not load" },
        { "problems",
            [](auto& m) {
                // A failed take, a missing permission and an absent device at the same time. The
                // header names the permission, so the block comes before the other two in the
                // state line.
                Health::Problem failed;
                failed.id = "take.failed";
                failed.text = "the last take got no audio from the microphone";
                failed.detail = "Click to check the microphone.";
                m.setHealthProblems({ failed });
                m.setBlocked(Blocked::accessibility);
                // Changes a copy of the current settings and hands it back, so that only the
                // device differs.
                auto settings = m.settings();
                settings.deviceUID = "usb-gone";
                m.setSettings(settings);
            },
            "Not ready · Accessibility is off" },
        { "no-audio", [](auto& m) { m.flash(HeaderLine::silence("Studio Display Microphone of the upstairs room"), 6); },
            "No audio from Studio Display Microphone o… · check the mic and mute" },
    };
    platform::QtTextMeasure qtMeasure;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment and controller for each case, so that a loading model or a problem
        // from one state cannot show in the next.
        SimEnvironment env;
        platform::QtEventPump pump(env.runLoop());
        MenuBarController::Actions actions;
        actions.onDictation = [](bool) {};
        MenuBarController controller({ *Hotkey::named("right-command"), std::nullopt, 300, false, "parakeet" }, env.platform(),
            &env.statusBar(), 26, {}, std::move(actions));
        // The state is arranged before the presenter exists, so these pictures show rows built
        // from it. Rows that change while shown are covered by other tests.
        c.arrange(controller);
        auto presenter = presentMenuBar(controller, qtMeasure);
        // Light, then dark: the rows, their subtitles and symbols in the ink of each.
        for (auto appearance : { Studio::Appearance::aqua, Studio::Appearance::darkAqua }) {
            bool dark = appearance == Studio::Appearance::darkAqua;
            // Set before the popup, so the rows are drawn in this appearance from the first paint.
            presenter->qmenu().setPalette(ui::studioPalette(appearance, Studio::Theme::all().front()));
            presenter->qmenu().popup(QPoint(0, 0));
            QApplication::processEvents();
            // Checked in both appearances. The test does not advance the simulated clock, so the
            // flashed line of the \"no-audio\" case must still be there the second time.
            EXPECT_EQ(controller.header().state(), c.line);
            auto* header = presenter->view("header");
            // An ASSERT leaves the whole test, not just this case, and the states after it then
            // get no new picture.
            ASSERT_NE(header, nullptr);
            EXPECT_GE(header->width(), 344);
            QImage image = presenter->qmenu().grab().toImage();
            ASSERT_FALSE(image.isNull());
            // The light picture has no suffix: \"ready\" gives menu-ready.png and
            // menu-ready-dark.png.
            auto path = snapshotFolder() / ("menu-" + c.name + (dark ? "-dark" : "") + ".png");
            ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
            // Closed before the next appearance, so that the second popup is a real opening and
            // not a call on a menu already on screen.
            presenter->qmenu().hide();
            QApplication::processEvents();
        }
    }
}

// Gives the menu two rows with a subtitle: a problem with its detail, and the last transcript.
void addSubtitledRows(MenuBarController& controller)
{
    Health::Problem failed;
    failed.id = "take.failed";
    failed.text = "the last take got no audio from the microphone";
    failed.detail = "Click to check the microphone.";
    controller.setHealthProblems({ failed });
    // The outcome is reached without an object and so outlives a single test. It is cleared first,
    // so that one left by an earlier test cannot change how the transcript row reads.
    LastTake::outcome().reset();
    controller.refreshLastTake("the quarterly numbers are in");
}

// The rows that carry a subtitle in the model show it under their title.
TEST_F(MenuHeaderViewTest, subtitlesAreDrawnUnderTheirTitles)
{
    platform::QtTextMeasure qtMeasure;
    SimEnvironment env;
    platform::QtEventPump pump(env.runLoop());
    MenuBarController controller({ *Hotkey::named("right-command"), std::nullopt, 300, false, "parakeet" }, env.platform(),
        &env.statusBar(), 26);
    // The block is what greys Start Dictation and puts the reason under it, which the checks below
    // look for.
    controller.setBlocked(Blocked::accessibility);
    addSubtitledRows(controller);
    auto presenter = presentMenuBar(controller, qtMeasure);
    presenter->qmenu().popup(QPoint(0, 0));
    QApplication::processEvents();

    // Finds a row by the exact text of its action. Null means either that no action has the title
    // or that the row is a plain action without a widget. The cast is unchecked, so ask only for
    // titles that belong to subtitled rows.
    auto rowTitled = [&](const QString& title) -> SubtitledRow* {
        for (auto* action : presenter->qmenu().actions())
            if (action->text() == title)
                if (auto* widget = qobject_cast<QWidgetAction*>(action))
                    return static_cast<SubtitledRow*>(widget->defaultWidget());
        return nullptr;
    };
    auto* dictation = rowTitled("Start Dictation");
    ASSERT_NE(dictation, nullptr);
    EXPECT_EQ(dictation->subtitle().text(), "Accessibility is off");
    EXPECT_FALSE(dictation->isEnabled());
    // isVisible() is true only when the parents are on screen too, which is why the menu was
    // popped up first.
    EXPECT_TRUE(dictation->subtitle().isVisible());
    // Coordinates grow downwards, so a larger top means that the subtitle stands lower.
    EXPECT_GT(dictation->subtitle().geometry().top(), dictation->title().geometry().top());
    EXPECT_EQ(dictation->subtitle().font().pixelSize(), SubtitledRow::kSubtitlePixels);

    auto* lastTake = rowTitled("“the quarterly numbers are in”");
    ASSERT_NE(lastTake, nullptr);
    EXPECT_EQ(lastTake->subtitle().text(), "Last transcript · click to copy");

    // A problem row's detail stands under it; a click chooses the row: the menu closes.
    SubtitledRow* problem = nullptr;
    // Looks through the rows by subtitle. The header is a widget action as well, but of another
    // class, so the dynamic_cast is needed: it gives null there, where a static_cast would read
    // the wrong type.
    for (auto* action : presenter->qmenu().actions())
        if (auto* widget = qobject_cast<QWidgetAction*>(action))
            if (auto* row = dynamic_cast<SubtitledRow*>(widget->defaultWidget()); row && row->subtitle().text() == "Click to check the microphone.")
                problem = row;
    ASSERT_NE(problem, nullptr);
    // A disabled widget gets no mouse clicks, so the click below would prove nothing on a greyed
    // row.
    ASSERT_TRUE(problem->isEnabled());
    QTest::mouseClick(problem, Qt::LeftButton);
    EXPECT_FALSE(controller.menu().isOpen());
    presenter->qmenu().hide();
    QApplication::processEvents();
}

// With the overlay off, Live Preview is greyed with its reason under it and keeps its checkmark
// from "preview": drawn left of its title while the setting is on, and told to assistive technology.
TEST_F(MenuHeaderViewTest, livePreviewKeepsItsCheckmarkWhileTheOverlayIsOff)
{
    platform::QtTextMeasure qtMeasure;
    SimEnvironment env;
    // Set before the controller is made, so that the row is greyed from the first build and not
    // after a refresh.
    Config::set("overlay", false);
    platform::QtEventPump pump(env.runLoop());
    MenuBarController controller({ Hotkey::fn(), std::nullopt, 300, false, "parakeet" }, env.platform(), &env.statusBar(), 26);
    auto presenter = presentMenuBar(controller, qtMeasure);
    auto& menu = presenter->qmenu();
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    QWidgetAction* action = nullptr;
    for (auto* each : menu.actions())
        if (each->text() == "Live Preview")
            action = qobject_cast<QWidgetAction*>(each);
    // The qobject_cast gives null for a plain action, so this also shows that the row is drawn by
    // a widget of its own and must paint the check mark itself.
    ASSERT_NE(action, nullptr) << "a row with its subtitle";
    auto* row = static_cast<SubtitledRow*>(action->defaultWidget());
    ASSERT_EQ(row->subtitle().text(), "Shown in the recording overlay, which is off");
    ASSERT_FALSE(row->isEnabled());

    // What the row says, what its action says and what is drawn, taken at the same moment.
    // Assistive technology and the eye must not be told different things.
    struct Shown {
        bool row, action;
        QImage picture;
    };
    auto shown = [&] { return Shown { row->checked(), action->isChecked(), row->grab().toImage() }; };
    // The preview setting has not been touched in this test, so this first reading expects it to
    // be on. The second one comes after turning it off.
    auto on = shown();
    Config::set("preview", false);
    // The setting is written directly, past the controller, so the controller is told to read it
    // again before the row is compared.
    controller.refreshToggles();
    QApplication::processEvents();
    auto off = shown();
    EXPECT_TRUE(on.row);
    EXPECT_TRUE(on.action);
    EXPECT_FALSE(off.row);
    EXPECT_FALSE(off.action);
    int marked = 0;
    // Counts the pixels that differ between the two pictures in the strip left of the title. The
    // title's position is in logical pixels and the picture in device pixels, hence the ratio: a
    // title at 30 on a display with ratio 2 scans columns 0 to 59. More than 20 differing pixels
    // are needed, so a stray edge pixel does not pass for a check mark.
    for (int y = 0; y < on.picture.height(); ++y)
        for (int x = 0; x < row->title().geometry().left() * on.picture.devicePixelRatio(); ++x)
            marked += on.picture.pixel(x, y) != off.picture.pixel(x, y);
    EXPECT_GT(marked, 20) << "the check mark stands left of the title";
    menu.hide();
    QApplication::processEvents();
}

// The arrow keys reach the rows with a subtitle (a problem, the last transcript) as they reach
// the others: the row they rest on shows the selection, in either appearance, and Return chooses
// the row that shows it.
TEST_F(MenuHeaderViewTest, theArrowKeysHighlightARowWithASubtitle)
{
    for (auto appearance : { Studio::Appearance::aqua, Studio::Appearance::darkAqua }) {
        SCOPED_TRACE(std::string(Studio::systemName(appearance)));
        platform::QtTextMeasure qtMeasure;
        SimEnvironment env;
        platform::QtEventPump pump(env.runLoop());
        MenuBarController controller({ *Hotkey::named("right-command"), std::nullopt, 300, false, "parakeet" }, env.platform(),
            &env.statusBar(), 26);
        addSubtitledRows(controller);
        auto presenter = presentMenuBar(controller, qtMeasure);
        auto& menu = presenter->qmenu();
        // Kept in a variable because the colours expected below are read from this same palette.
        auto palette = ui::studioPalette(appearance, Studio::Theme::all().front());
        menu.setPalette(palette);
        menu.popup(QPoint(0, 0));
        QApplication::processEvents();

        QWidgetAction* problemAction = nullptr;
        for (auto* action : menu.actions())
            if (auto* widget = qobject_cast<QWidgetAction*>(action))
                if (auto* row = dynamic_cast<SubtitledRow*>(widget->defaultWidget());
                    row && row->subtitle().text() == "Click to check the microphone.")
                    problemAction = widget;
        ASSERT_NE(problemAction, nullptr);
        auto* problem = static_cast<SubtitledRow*>(problemAction->defaultWidget());
        QColor selection = palette.color(QPalette::Highlight);
        // Grabs the whole menu and not just the row, so the test sees what the user sees,
        // whichever widget paints the selection. The row's geometry can index the picture because
        // it is relative to the menu.
        auto shown = [&] {
            QImage image = menu.grab().toImage();
            QRect row = problem->geometry();
            // Left of the symbol, inside the selection's rounded rectangle.
            return image.pixelColor(row.left() + 6, row.center().y()).rgb() == selection.rgb();
        };

        int presses = 0;
        // Presses Down until the row is reached, 40 times at the most. If the arrows skip the row,
        // the ASSERT after the loop fails instead of the test hanging.
        while (menu.activeAction() != problemAction && presses++ < 40)
            QTest::keyClick(&menu, Qt::Key_Down);
        ASSERT_EQ(menu.activeAction(), problemAction) << "the arrow keys reach the row";
        // The active action, the row's own flag and the painted pixel are checked separately, as
        // the menu can have the action active while the row's widget has not followed.
        EXPECT_TRUE(problem->highlighted());
        EXPECT_TRUE(shown()) << "the row shows the selection";
        EXPECT_EQ(problem->title().palette().color(QPalette::WindowText).rgb(), palette.color(QPalette::HighlightedText).rgb())
            << "its title in the colour on the selection";
        // One step away and one back: the row must drop the selection when the keys leave it and
        // take it again when they return from below.
        QTest::keyClick(&menu, Qt::Key_Down);
        EXPECT_NE(menu.activeAction(), problemAction);
        EXPECT_FALSE(shown()) << "and no longer once the keys moved on";
        QTest::keyClick(&menu, Qt::Key_Up);
        ASSERT_EQ(menu.activeAction(), problemAction);
        EXPECT_TRUE(shown());
        QTest::keyClick(&menu, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_FALSE(controller.menu().isOpen()) << "Return chooses the row shown";
        menu.hide();
        QApplication::processEvents();
    }
}

// The first Down arrow reaches the first row that acts, past the header; the arrows never rest on
// the header again, and Return there does what the row says.
TEST_F(MenuHeaderViewTest, theFirstDownArrowReachesTheFirstRowThatActs)
{
    platform::QtTextMeasure qtMeasure;
    SimEnvironment env;
    // As in theQtMenuFollowsTheModel, this keeps the problem row out of the menu, so that Start
    // Dictation is the first row that acts.
    env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t { 0 });
    platform::QtEventPump pump(env.runLoop());
    // Counts the calls instead of setting a flag, so that a Return handled twice, by the row and
    // by the menu, would show as 2.
    int dictations = 0;
    MenuBarController::Actions actions;
    actions.onDictation = [&](bool) { ++dictations; };
    MenuBarController controller({ Hotkey::fn(), std::nullopt, 300, false, "parakeet" }, env.platform(), &env.statusBar(), 26,
        { [](std::optional<HubPane>) { }, [] { return false; } }, actions);
    auto presenter = presentMenuBar(controller, qtMeasure);
    auto& menu = presenter->qmenu();
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    QAction* header = menu.actions().front();
    // Makes sure the first action really is the header, since the checks below compare the active
    // action with it.
    ASSERT_EQ(presenter->view("header"), static_cast<QWidgetAction*>(header)->defaultWidget());

    QTest::keyClick(&menu, Qt::Key_Down);
    ASSERT_NE(menu.activeAction(), nullptr) << "nothing highlighted";
    EXPECT_EQ(menu.activeAction()->text(), "Start Dictation");
    // Up from the first row that acts goes round to the end of the menu. It must neither stop on
    // the header nor leave nothing highlighted.
    QTest::keyClick(&menu, Qt::Key_Up);
    EXPECT_NE(menu.activeAction(), header) << "the arrows go round past the header";
    EXPECT_NE(menu.activeAction(), nullptr);
    // Down from the end goes round again and must pass the header a second time, by a different
    // way than on opening.
    QTest::keyClick(&menu, Qt::Key_Down);
    EXPECT_EQ(menu.activeAction()->text(), "Start Dictation");
    QTest::keyClick(&menu, Qt::Key_Return);
    QApplication::processEvents();
    // The choice reaches the callback through the simulated run loop, so the loop has to run
    // before the count is read.
    env.runUntilIdle();
    EXPECT_EQ(dictations, 1);
    menu.hide();
    QApplication::processEvents();
}

// A long problem detail wraps under its title inside the menu's width, as the header's lines do,
// instead of widening the menu; every line of it shows.
TEST_F(MenuHeaderViewTest, aLongProblemSubtitleWrapsInsideTheMenusWidth)
{
    platform::QtTextMeasure qtMeasure;
    SimEnvironment env;
    platform::QtEventPump pump(env.runLoop());
    MenuBarController controller({ *Hotkey::named("right-command"), std::nullopt, 300, false, "parakeet" }, env.platform(),
        &env.statusBar(), 26);
    auto presenter = presentMenuBar(controller, qtMeasure);
    auto& menu = presenter->qmenu();
    // Replaces the problem's detail and returns the width the menu would have. It leaves that
    // detail in the controller, so the menu opened below shows the text of the last call.
    auto widthWith = [&](const std::string& detail) {
        Health::Problem failed;
        failed.id = "take.failed";
        failed.text = "the last take got no audio from the microphone";
        failed.detail = detail;
        controller.setHealthProblems({ failed });
        return presenter->shownSize().width();
    };
    // The short detail gives the reference and has to be measured first. Comparing with it avoids
    // a fixed number that would depend on the fonts of the machine.
    int narrow = widthWith("Click to check the microphone.");
    const std::string detail = "Velmot heard only silence from the microphone for the whole take, so nothing was typed; "
                               "check that the right microphone is chosen and that it is not muted in System Settings.";
    EXPECT_EQ(widthWith(detail), narrow) << "the menu keeps its width";
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    SubtitledRow* row = nullptr;
    for (auto* action : menu.actions())
        if (auto* widget = qobject_cast<QWidgetAction*>(action))
            if (auto* found = dynamic_cast<SubtitledRow*>(widget->defaultWidget()); found && found->subtitle().text() == QString::fromStdString(detail))
                row = found;
    ASSERT_NE(row, nullptr);
    // The row's right edge is relative to the menu, so it can be compared with the menu's width
    // directly.
    EXPECT_LE(row->geometry().right(), menu.width());
    const QLabel& subtitle = row->subtitle();
    // Taller than two lines of its font: a subtitle is not held to the two lines that limit the
    // header's state text.
    EXPECT_GT(subtitle.height(), 2 * subtitle.fontMetrics().height()) << "it wraps";
    // Asks the label how tall the text is at the width it really got. Anything less would cut the
    // last line.
    EXPECT_GE(subtitle.height(), subtitle.heightForWidth(subtitle.width())) << "every line shows";
    // The row must have grown with its subtitle; its bottom edge is measured inside the row.
    EXPECT_LE(subtitle.geometry().bottom(), row->height());
    menu.hide();
    QApplication::processEvents();
}

// The symbols are drawn in the ink of the menu's appearance, and every symbol a row names has a
// drawing.
TEST_F(MenuHeaderViewTest, menuSymbolsFollowTheAppearanceAndAllHaveDrawings)
{
    // A name without a drawing would leave a row with a blank space, so a symbol newly used by a
    // menu row should be added here too.
    for (const char* name : { "mic", "stop.circle", "text.quote", "checklist", "mic.slash", "info.circle",
             "exclamationmark.triangle.fill", "hourglass", "arrow.down.circle", "arrow.uturn.backward" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ui::hasSymbol(name));
    }

    SimEnvironment env;
    // Keeps the problem row hidden, so that index 2 below is Start Dictation, as in
    // theQtMenuFollowsTheModel.
    env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t { 0 });
    platform::QtEventPump pump(env.runLoop());
    MenuBarController controller({ Hotkey::fn(), std::nullopt, 300, false, "parakeet" }, env.platform(), &env.statusBar(), 26);
    auto presenter = presentMenuBar(controller, measure);
    // The lightness of the drawn strokes of the Start Dictation row's microphone.
    auto inkLightness = [&] {
        // Read from the action on every call, because a change of palette may give it a new icon.
        auto icon = presenter->qmenu().actions()[2]->icon();
        QImage image = icon.pixmap(16, 16).toImage();
        double sum = 0, weight = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                QColor pixel = image.pixelColor(x, y);
                sum += pixel.lightnessF() * pixel.alphaF();
                weight += pixel.alphaF();
            }
        return weight > 0 ? sum / weight : -1.0;
    };
    // The menu is not shown and no events are processed in between, so the icons must be redrawn
    // as part of the palette change itself.
    presenter->qmenu().setPalette(ui::studioPalette(Studio::Appearance::aqua, Studio::Theme::all().front()));
    double light = inkLightness();
    presenter->qmenu().setPalette(ui::studioPalette(Studio::Appearance::darkAqua, Studio::Theme::all().front()));
    double dark = inkLightness();
    EXPECT_LT(light, 0.3) << "dark strokes on a light menu";
    EXPECT_GT(dark, 0.7) << "light strokes on a dark menu";
}

TEST_F(MenuHeaderViewTest, snapshotsOfTheDeviceListAndTheStandAloneMicCheck)
{
    platform::QtTextMeasure qtMeasure;
    SimEnvironment env;
    platform::QtEventPump pump(env.runLoop());
    MenuBarController::Actions actions;
    // A constant level, so the meter has something to show without a real sound source.
    actions.soundCheckLevel = [] { return 0.6f; };
    // The second setting is the chosen device. The simulated machine has none with this id, which
    // brings the \"not connected\" row into the submenu.
    MenuBarController controller({ *Hotkey::named("right-command"), "usb-gone", 300, false, "parakeet-tdt-0.6b" }, env.platform(),
        &env.statusBar(), 26, {}, std::move(actions));
    auto presenter = presentMenuBar(controller, qtMeasure);

    // The Microphone submenu with the chosen device unplugged.
    controller.rebuildSubmenus();
    QMenu* devices = nullptr;
    for (auto* action : presenter->qmenu().actions())
        if (action->text() == "Microphone")
            devices = action->menu();
    ASSERT_NE(devices, nullptr);
    // The notice is looked up by its position below, so the count is settled first. It is a
    // disabled row: it informs and cannot be chosen.
    ASSERT_EQ(devices->actions().size(), 6);
    EXPECT_EQ(devices->actions()[4]->text(), "Your chosen microphone is not connected");
    EXPECT_FALSE(devices->actions()[4]->isEnabled());
    devices->popup(QPoint(0, 0));
    QApplication::processEvents();
    ASSERT_TRUE(devices->grab().toImage().save(QString::fromStdString((snapshotFolder() / "menu-devices-missing.png").string()), "PNG"));
    devices->hide();
    QApplication::processEvents();

    // The stand-alone Mic Check: the meter, a separator and the device list in one menu.
    controller.openMicCheck();
    // The popup is asked for only after the run loop has gone idle.
    env.runUntilIdle();
    auto* popup = controller.micCheckPopup();
    ASSERT_NE(popup, nullptr);
    // A presenter made directly on the popup. It needs the controller's views, as otherwise the
    // name \"soundCheck\" would have no widget behind it.
    QtMenuPresenter shown(*popup, menuBarViews(controller, qtMeasure));
    shown.qmenu().popup(QPoint(0, 0));
    QApplication::processEvents();
    // Simulated time has to pass for the meter to take up the level; the events after it let the
    // widget redraw before the picture is taken.
    env.advance(platform::Seconds(0.2));
    QApplication::processEvents();
    auto* meter = static_cast<ui::SoundCheckView*>(shown.view("soundCheck"));
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->caption(0).text(), "Listening on microphone");
    EXPECT_GT(meter->shown(0), 0);
    ASSERT_TRUE(shown.qmenu().grab().toImage().save(QString::fromStdString((snapshotFolder() / "menu-mic-check.png").string()), "PNG"));
    shown.qmenu().hide();
    QApplication::processEvents();
    // Hiding the menu ends the check, and the popup is let go once the run loop is idle. From then
    // on micCheckPopup() is null.
    env.runUntilIdle();
    EXPECT_EQ(controller.micCheckPopup(), nullptr);
    EXPECT_EQ(controller.soundCheckMenu().size(), 1u);
}

// The words a menu row shows for its action's text: "&&" shows "&", a lone "&" marks the next
// character as the row's key and is not shown.
QString shownInMenu(const QString& text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Drops the \"&\" and takes the next character whatever it is: \"R&&D\" gives \"R&D\" and
        // \"&File\" gives \"File\". Stepping past both signs of a pair keeps the second from being
        // read as a mark of its own. An \"&\" at the very end has nothing to mark and is kept.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

// Devices' names and a transcript are shown in the menu as they are written: an "&" in them marks
// no key, and markup in a row's title, its subtitle or its tip, or in the tray's tip, is not drawn.
TEST_F(MenuHeaderViewTest, namesAndTranscriptsShowInTheMenuAsWritten)
{
    platform::QtTextMeasure qtMeasure;
    SimEnvironment env;
    platform::QtEventPump pump(env.runLoop());
    // Both names hold an \"&\" and markup, the two things Qt would otherwise interpret in a menu
    // text or a label.
    const std::string desk = "R&D <b>Desk</b> Mic", studio = "Studio <i>Display</i> & more";
    auto builtIn = platform::sim::SimAudio::builtInMicrophone();
    builtIn.name = studio;
    auto usb = platform::sim::SimAudio::builtInMicrophone();
    // The copy gets its own id and uid, so that the two devices are told apart and only this one
    // disappears later.
    usb.id = 77;
    usb.uid = "desk-1";
    usb.name = desk;
    usb.transport = platform::Transport::usb;
    env.audio().setDevices({ builtIn, usb });
    MenuBarController controller({ Hotkey::fn(), std::nullopt, 300, false, "parakeet" }, env.platform(), &env.statusBar(), 26);
    auto presenter = presentMenuBar(controller, qtMeasure);
    // Compares the words as shown, so finding a row is already a check: a raw \"R&D\" in the
    // action's text would show as \"RD\" and not match.
    auto actionShowing = [](QMenu& menu, const std::string& words) -> QAction* {
        for (auto* action : menu.actions())
            if (shownInMenu(action->text()) == QString::fromStdString(words))
                return action;
        return nullptr;
    };
    // Looked up on each call instead of kept, as rebuilding the submenus may put another menu in
    // place.
    auto devices = [&]() -> QMenu* {
        for (auto* action : presenter->qmenu().actions())
            if (action->text() == "Microphone")
                return action->menu();
        return nullptr;
    };

    controller.rebuildSubmenus();
    ASSERT_NE(devices(), nullptr);
    // The default row quotes the name of the device behind it, so that name has to be escaped
    // there as well.
    for (const auto& name : { desk, studio, "System Default (" + studio + ")" }) {
        SCOPED_TRACE(name);
        auto* row = actionShowing(*devices(), name);
        ASSERT_NE(row, nullptr);
        // mnemonic() gives an empty sequence when no key is marked. An unescaped \"R&D\" would
        // make D the row's key.
        EXPECT_TRUE(QKeySequence::mnemonic(row->text()).isEmpty()) << row->text().toStdString();
    }
    actionShowing(*devices(), desk)->trigger();
    // Lets the choice be stored before the device is unplugged; the problem row appears only for a
    // device that was chosen.
    env.runUntilIdle();

    // Unplugged: its problem row names it, and says what records instead.
    env.audio().setDevices({ builtIn });
    // Each call renews a different part: the device list, the rows of the main menu, and the last
    // transcript.
    controller.rebuildSubmenus();
    controller.refresh();
    controller.refreshLastTake("Q&A at <b>noon</b>");
    presenter->qmenu().popup(QPoint(0, 0));
    QApplication::processEvents();
    const std::string missing = desk + " is not connected";
    const std::string through = "Recording through " + studio + " until it is back.";
    ASSERT_NE(actionShowing(*devices(), missing), nullptr);
    EXPECT_TRUE(QKeySequence::mnemonic(actionShowing(*devices(), missing)->text()).isEmpty());
    // A row expected in the main menu. Without a subtitle only its title is checked, so the
    // transcript row's own subtitle is not compared.
    struct Row {
        std::string title;
        std::optional<std::string> subtitle;
    };
    const Row rows[] = { { missing, through }, { "\u201CQ&A at <b>noon</b>\u201D", std::nullopt } };
    // Run twice below. An ASSERT in here leaves only the lambda, so the second run and the tray
    // checks still take place after a failure.
    auto rowsAsWritten = [&] {
        for (const auto& expected : rows) {
            SCOPED_TRACE(expected.title);
            auto* action = actionShowing(presenter->qmenu(), expected.title);
            ASSERT_NE(action, nullptr);
            EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << action->text().toStdString();
            auto* widget = qobject_cast<QWidgetAction*>(action);
            ASSERT_NE(widget, nullptr);
            auto* row = dynamic_cast<SubtitledRow*>(widget->defaultWidget());
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(test::shownText(row->title()).toStdString(), expected.title);
            if (expected.subtitle) {
                EXPECT_EQ(test::shownText(row->subtitle()).toStdString(), *expected.subtitle);
                // Qt draws a tool tip that looks like markup as rich text, so the tip is compared
                // by what it shows and not by its raw string.
                EXPECT_EQ(test::shownText(action->toolTip()).toStdString(), *expected.subtitle) << "the row's tip";
            }
        }
    };
    {
        SCOPED_TRACE("rows made as the menu opens");
        rowsAsWritten();
    }
    {
        SCOPED_TRACE("rows changed in place while it is open");
        // A refresh with the menu open updates rows that already exist, which is another path than
        // building them and must escape the texts too.
        controller.refresh();
        QApplication::processEvents();
        rowsAsWritten();
    }
    // Goes over the whole menu and not just the two rows above. A QLabel decides by itself whether
    // its text is rich unless it is told that it is plain.
    EXPECT_EQ(test::labelsNotPlain(presenter->qmenu()), std::vector<std::string> {});
    presenter->qmenu().hide();
    QApplication::processEvents();

    QtStatusItem item(26);
    const std::string tip = "Velmot, needs attention: " + missing;
    // The device name brings its markup into the tray's tip. The raw tip may be escaped, so the
    // shown text is compared.
    item.setToolTip(tip);
    EXPECT_EQ(test::shownText(item.tray().toolTip()).toStdString(), tip);
    item.setToolTip("Velmot, needs attention");
    // Here the raw string is compared: a tip without markup must not be escaped, or the signs of
    // the escaping could appear on systems that show it as it is.
    EXPECT_EQ(item.tray().toolTip(), "Velmot, needs attention") << "an ordinary tip is left as it is";
}

} // namespace
} // namespace velmot

namespace velmot {
namespace {

TEST_F(MenuHeaderViewTest, theTrayItemDrawsTheGlyphAndPresentsWhicheverMenuItHolds)
{
    SimEnvironment env;
    env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t { 0 });
    platform::QtEventPump pump(env.runLoop());
    // The controller gets no status bar here. The test makes the tray item itself and hands it the
    // menus, so item and controller meet only through the menu model.
    MenuBarController controller({ Hotkey::fn(), std::nullopt, 300, false, "parakeet" }, env.platform(), nullptr, 26);
    QtStatusItem item(26);
    EXPECT_EQ(item.width(), 26);
    EXPECT_FALSE(item.tray().icon().isNull());
    item.setImage({ "glyph.attention", 26, 18, "Velmot, needs attention", true });
    item.setToolTip("Velmot, needs attention");
    EXPECT_EQ(item.tray().toolTip(), "Velmot, needs attention");
    EXPECT_EQ(item.image().name, "glyph.attention");

    // The submenu at index 7 contains the sound meter, so its presenter must offer that view and
    // not the header.
    item.setMenu(controller.menu().item(7)->submenu());
    item.setViews(menuBarViews(controller, measure));
    ASSERT_NE(item.presenter(), nullptr);
    EXPECT_EQ(item.tray().contextMenu(), &item.presenter()->qmenu());
    EXPECT_NE(item.presenter()->view("soundCheck"), nullptr);

    // The main menu stays the controller's.
    item.setMenu(std::shared_ptr<platform::Menu>(&controller.menu(), [](platform::Menu*) { }));
    // The views were set once, for the menu before this one. They must carry over to the new
    // menu's presenter.
    EXPECT_NE(item.presenter()->view("header"), nullptr);
    item.performClick();
    QApplication::processEvents();
    EXPECT_TRUE(controller.menu().isOpen());
    // Hiding the Qt menu, as a click outside would, has to close the model as well, or the
    // controller would go on treating the menu as open.
    item.presenter()->qmenu().hide();
    QApplication::processEvents();
    EXPECT_FALSE(controller.menu().isOpen());

    // Its rows are the controller's: a toggle chosen in the tray's menu is written to the file.
    item.performClick();
    QApplication::processEvents();
    QAction* fillers = nullptr;
    for (auto* action : item.presenter()->qmenu().actions())
        if (action->text() == "Clean Up Fillers")
            fillers = action;
    ASSERT_NE(fillers, nullptr);
    // The title and the setting are opposites: the row is checked while keep_fillers is off.
    // Choosing it therefore turns keep_fillers on and removes the check mark.
    EXPECT_TRUE(fillers->isChecked());
    fillers->trigger();
    QApplication::processEvents();
    env.runUntilIdle();
    EXPECT_EQ(Config::boolValue("keep_fillers"), true);
    EXPECT_FALSE(controller.fillersItem().checked());
    item.presenter()->qmenu().hide();
    QApplication::processEvents();
    // Without a menu the presenter goes away, and the tray must let go of its context menu too,
    // since that belonged to the presenter.
    item.setMenu(nullptr);
    EXPECT_EQ(item.presenter(), nullptr);
    EXPECT_EQ(item.tray().contextMenu(), nullptr);
    QApplication::processEvents();
    QtStatusBar bar;
    // Not every desktop has a tray. The check asks only that an item is given exactly when the bar
    // says it is available, so it holds on a machine without one.
    EXPECT_EQ(bar.statusItem(26) != nullptr, bar.statusBarAvailable());
}

} // namespace
} // namespace velmot
