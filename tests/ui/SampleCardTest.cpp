// The view helpers at work on real widgets, on virtual time: a click reaches the model, a model
// change reaches the widget, focus events and identity changes behave as the models' tests say.

#include "ui/SampleScene.hpp"
#include "velmot/ui/menu/StudioCard.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/view/ProminentButton.hpp"
#include "velmot/ui/view/ScreenSpace.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>

namespace velmot::test {
namespace {

using namespace std::chrono_literals;

// Shows the window and waits until it is active, since a widget gets keyboard focus only in an
// active window. A failed wait ends this helper, not the test that called it.
void activate(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST(SampleCardTest, aClickChangesTheModelAndAModelChangeUpdatesTheWidget)
{
    SampleScene scene;
    activate(scene.window);
    scene.env.runUntilIdle();
    auto& card = scene.card();
    // The fetch started on appearing has not answered yet; its answer comes in the one-second
    // advance at the end of the test.
    EXPECT_EQ(card.note()->text(), "Asking the server…");
    EXPECT_TRUE(card.toggle()->isChecked());

    QTest::mouseClick(card.toggle(), Qt::LeftButton);
    scene.env.runUntilIdle();
    EXPECT_FALSE(scene.model().on);
    // This entry comes from the switch's change handler, not from save(), so the phrase is not in
    // the list.
    EXPECT_EQ(scene.model().saved(), (std::vector<std::string> { "off" }));
    EXPECT_FALSE(card.field()->isEnabled());
    EXPECT_FALSE(card.saveButton()->isEnabled());

    // Turning the switch on adds "on" to the list, while setting the phrase adds nothing until
    // something saves it.
    scene.model().on.set(true);
    scene.model().phrase.set("that's all");
    scene.env.runUntilIdle();
    EXPECT_TRUE(card.toggle()->isChecked());
    EXPECT_TRUE(card.field()->isEnabled());
    EXPECT_EQ(card.field()->text(), "that's all");
    EXPECT_EQ(scene.model().saved(), (std::vector<std::string> { "off", "on" })) << "the model's own change runs its handler once";

    // The button is enabled because the last entry, "on", differs from the phrase.
    QTest::mouseClick(card.saveButton(), Qt::LeftButton);
    scene.env.runUntilIdle();
    EXPECT_EQ(scene.model().saved().back(), "that's all");
    EXPECT_EQ(card.status()->text(), "Saved “that's all”");
    EXPECT_EQ(card.statusSymbol()->name(), "checkmark.circle");
    // Three entries were written but only one was announced: the switch's two bypass save().
    ASSERT_EQ(scene.env.workspace().announcements().size(), 1u);
    EXPECT_EQ(scene.env.workspace().announcements()[0].text, "Saved that's all");
    EXPECT_EQ(scene.env.workspace().announcements()[0].priority, 90);

    scene.env.advance(1s);
    EXPECT_EQ(card.note()->text(), "Served by 127.0.0.1") << "the work started on appear answered";
}

TEST(SampleCardTest, typingReturnLeavingAndClosingEachSaveOnce)
{
    SampleScene scene;
    activate(scene.window);
    scene.env.runUntilIdle();
    auto* field = scene.card().field();

    field->setFocus();
    scene.env.runUntilIdle();
    ASSERT_EQ(scene.model().focus.focused(), SampleCardModel::Field::phrase);
    field->selectAll();
    QTest::keyClicks(field, "stop");
    QTest::keyClick(field, Qt::Key_Return);
    scene.env.runUntilIdle();
    // Return leaves the text and the focus in place, so the keys typed next extend "stop" to "stop
    // now".
    EXPECT_EQ(scene.model().saved(), (std::vector<std::string> { "stop" }));

    QTest::keyClicks(field, " now");
    scene.card().toggle()->setFocus(); // focus leaves the field
    scene.env.runUntilIdle();
    EXPECT_EQ(scene.model().focus.focused(), std::nullopt);
    EXPECT_EQ(scene.model().saved(), (std::vector<std::string> { "stop", "stop now" }));

    // Focus given by code, unlike focus by Tab, does not select the text, so the key is added at
    // the end instead of replacing it.
    field->setFocus();
    QTest::keyClicks(field, "!");
    // Hiding can bring both a loss of focus and a disappearance. One entry results, as a second
    // save would find the phrase equal to the last entry.
    scene.window.hide(); // the card leaves the screen with the field focused
    scene.env.runUntilIdle();
    EXPECT_EQ(scene.model().saved(), (std::vector<std::string> { "stop", "stop now", "stop now!" }));
    EXPECT_FALSE(scene.model().onScreen());
}

TEST(SampleCardTest, aFocusMoveAskedByTheModelHappensOnTheMainLoop)
{
    SampleScene scene;
    activate(scene.window);
    scene.env.runUntilIdle();
    scene.model().focus.request(SampleCardModel::Field::phrase);
    EXPECT_FALSE(scene.card().field()->hasFocus()) << "deferred to the main loop";
    scene.env.runUntilIdle();
    EXPECT_TRUE(scene.card().field()->hasFocus());
    // Nothing was saved yet and the switch is on, so canSave() is true and a focus event reaching
    // the model's handler would have written "over and out". Gaining focus writes nothing.
    EXPECT_EQ(scene.model().saved(), std::vector<std::string> {});
}

TEST(SampleCardTest, anIdentityChangeDropsTheCardItsModelAndItsWork)
{
    SampleScene scene;
    // The time is set before identify(1), so that the model built there gets the slow fetch.
    scene.fetchTime = 5s;
    scene.keyed.identify(1); // built again with the slow fetch
    activate(scene.window);
    scene.env.runUntilIdle();
    // A QPointer turns null when its widget is destroyed, which lets the test see the old card go
    // without touching freed memory.
    QPointer<QWidget> oldCard = &scene.card();
    // The edit makes the later check telling: a card that kept its state would show "edited", not
    // "over and out".
    scene.model().phrase.set("edited");

    // One of the five seconds passes, so the old card's fetch is still under way when the identity
    // changes.
    scene.env.advance(1s);
    scene.answer = "second";
    scene.keyed.identify(2);
    EXPECT_TRUE(scene.card().isVisible()) << "the new card stands in the window as the old one leaves";
    scene.env.runUntilIdle();
    EXPECT_TRUE(oldCard.isNull()) << "the old widget is gone";
    EXPECT_EQ(scene.built, 3);
    EXPECT_EQ(scene.card().field()->text(), "over and out") << "fresh state";

    // Ten seconds outlast the four the old fetch had left as well as the new fetch, so a late
    // answer from the old one would have had time to show.
    scene.env.advance(10s);
    EXPECT_EQ(scene.card().note()->text(), "second") << "only the new card's work answered";

    scene.keyed.identify(2);
    scene.env.runUntilIdle();
    EXPECT_EQ(scene.built, 3) << "the same identity keeps the card";
}

TEST(SampleCardTest, theCardFollowsContrastAndAppearanceFromTheEnvironment)
{
    SampleScene scene;
    activate(scene.window);
    scene.env.runUntilIdle();
    StudioCard* card = nullptr;
    // The cast goes by the C++ type, so the search does not depend on StudioCard having a Qt
    // meta-object of its own. The first match is kept.
    for (auto* child : scene.window.findChildren<QWidget*>())
        card = card ? card : dynamic_cast<StudioCard*>(child);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->contrast(), StudioCard::Contrast::standard);
    EXPECT_EQ(Studio::color(Studio::textSecondary, *scene.card().note()), Studio::qcolor(Studio::textSecondary.light));

    scene.env.workspace().setIncreaseContrast(true);
    scene.env.workspace().setDarkAppearance(true);
    // Both settings are changed first, then one refresh and a run of the loop bring them to the
    // views together.
    scene.environment.refresh();
    scene.env.runUntilIdle();
    EXPECT_EQ(card->contrast(), StudioCard::Contrast::increased);
    // The colour group is named so that the result does not hinge on the window being active at
    // this moment.
    EXPECT_EQ(scene.card().note()->palette().color(QPalette::Active, QPalette::WindowText), Studio::qcolor(Studio::textSecondary.dark));
    EXPECT_EQ(scene.window.palette().color(QPalette::Highlight), Studio::qcolor(Studio::current().inkDark)) << "the theme's tint";
}

TEST(SymbolsTest, everyNamedSymbolDrawsInItsBoxAndAnUnknownNameDrawsNothing)
{
    qtApp();
    ASSERT_GE(ui::symbolNames().size(), 27u);
    // Draws one symbol into a 20 by 20 box in the middle of a 40 by 40 image and counts the pixels
    // with any ink, inside the box and outside it. The flag passes on what drawSymbol returned.
    auto inkIn = [](std::string_view name, bool& drawn) {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, which would count as ink if they were not cleared.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawn = ui::drawSymbol(painter, name, QRectF(10, 10, 20, 20), Qt::black, platform::FontWeight::semibold);
        painter.end();
        int inside = 0, outside = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                bool ink = qAlpha(image.pixel(x, y)) > 0;
                // The box covers pixels 10 to 29; one more on each side is allowed for soft edges,
                // so 9 and 30 count as inside, 8 and 31 as outside.
                bool within = x >= 9 && x < 31 && y >= 9 && y < 31;
                (within ? inside : outside) += ink;
            }
        return std::pair { inside, outside };
    };
    for (auto name : ui::symbolNames()) {
        SCOPED_TRACE(name);
        bool drawn = false;
        auto [inside, outside] = inkIn(name, drawn);
        EXPECT_TRUE(drawn);
        // More than 20 of the box's 400 pixels must be inked, so a stray dot does not pass for a
        // symbol.
        EXPECT_GT(inside, 20);
        EXPECT_EQ(outside, 0);
    }
    // Starts as true, so the false expected below can only come from drawSymbol.
    bool drawn = true;
    EXPECT_EQ(inkIn("no.such.symbol", drawn).first, 0);
    EXPECT_FALSE(drawn);
    EXPECT_FALSE(ui::hasSymbol("no.such.symbol"));
    for (auto name : { "chevron.right", "exclamationmark.triangle", "lock.fill", "menubar.arrow.up.rectangle" })
        EXPECT_TRUE(ui::hasSymbol(name)) << name;
}

// Screens come in the bottom-left space; Qt places windows from the top left of the primary screen.
TEST(ScreenSpaceTest, rectanglesMoveBetweenTheBottomLeftSpaceAndQtsSpace)
{
    platform::sim::SimEnvironment env;
    using platform::Rect;
    using platform::Screen;
    // In this space y grows upwards, so a visible frame 875 high from 0 leaves the 25 at the top
    // of the 900 free for the menu bar.
    const Screen primary { { { 0, 0 }, { 1440, 900 } }, { { 0, 0 }, { 1440, 875 } } };
    const Screen left { { { -1920, -180 }, { 1920, 1080 } }, { { -1920, -180 }, { 1920, 1055 } } };
    env.screens().set({ primary, left });
    struct Case {
        std::string name;
        Rect bottomLeft;
        QRectF qt;
    };
    // The Qt y is the primary height less the rectangle's top edge. The panel gives 900 - (6 +
    // 132) = 762, and the left screen 900 - (-180 + 1080) = 0.
    const Case cases[] = {
        { "the primary screen", primary.frame, { 0, 0, 1440, 900 } },
        { "its visible frame, under the menu bar", primary.visibleFrame, { 0, 25, 1440, 875 } },
        { "a screen left of it, lower", left.frame, { -1920, 0, 1920, 1080 } },
        { "a panel near the bottom", { { 420, 6 }, { 600, 132 } }, { 420, 762, 600, 132 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is checked in both directions, so the two conversions must undo each other
        // exactly.
        EXPECT_EQ(ui::qtRect(c.bottomLeft, env.screens()), c.qt);
        EXPECT_EQ(ui::screenRect(c.qt, env.screens()), c.bottomLeft);
    }
    // The number is an index into the list set above, so 1 picks the left screen.
    env.screens().setMain(1);
    EXPECT_EQ(ui::mainScreen(env.screens()), left);
    // With no screens there is no main screen, and the primary height is 0 instead of a failure.
    env.screens().set({});
    EXPECT_EQ(ui::mainScreen(env.screens()), std::nullopt);
    EXPECT_EQ(ui::primaryHeight(env.screens()), 0);
}

// The real screens, as Qt lists them, become the machine's in the bottom-left space: their
// rectangles turn back into the same Qt rectangles, so a window lands where placement put it.
TEST(ScreenSpaceTest, theRealScreensComeInTheBottomLeftSpace)
{
    using platform::Screen;
    const ui::QtScreenArea primary { { 0, 0, 1280, 800 }, { 0, 24, 1280, 776 } };
    // This screen stands on top of the primary one, so its Qt y is negative; its available part is
    // 40 shorter, at the bottom.
    const ui::QtScreenArea above { { 0, -1080, 1920, 1080 }, { 0, -1080, 1920, 1040 } };
    auto screens = ui::bottomLeftScreens({ primary, above });
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0], (Screen { { { 0, 0 }, { 1280, 800 } }, { { 0, 0 }, { 1280, 776 } } }));
    // The same flip uses the primary height of 800: the frame starts at 800 - (-1080 + 1080) = 800
    // and the visible part at 800 - (-1080 + 1040) = 840, which keeps the 40 below it.
    EXPECT_EQ(screens[1], (Screen { { { 0, 800 }, { 1920, 1080 } }, { { 0, 840 }, { 1920, 1040 } } }));
    platform::sim::SimEnvironment env;
    // The converted screens are set first because qtRect works from the primary screen of the list
    // it is given.
    env.screens().set(screens);
    const ui::QtScreenArea areas[] = { primary, above };
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ui::qtRect(screens[i].frame, env.screens()), areas[i].geometry);
        EXPECT_EQ(ui::qtRect(screens[i].visibleFrame, env.screens()), areas[i].available);
    }
    EXPECT_TRUE(ui::bottomLeftScreens({}).empty());

    // The application's own screen is handed over at once.
    std::vector<Screen> applied;
    qtApp();
    // The callback runs during construction, so the list is filled without running a loop. It
    // writes to a local declared earlier, which therefore outlives the follower.
    ui::DesktopScreens follow([&](std::vector<Screen> real) { applied = std::move(real); });
    auto* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.front().frame.size, (platform::Size { double(screen->geometry().width()), double(screen->geometry().height()) }));
}

} // namespace
} // namespace velmot::test
