// The recording pill, its panel and the Mic Check rows on real widgets: what each state draws,
// the capsule kept inside the panel, the bars' mapping, and `overlay-test` in-process and as a
// process.

#include "BuildPaths.hpp"
#include "ui/Gallery.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/model/OverlayTestRun.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/view/OverlayPill.hpp"
#include "velmot/ui/view/OverlayWindow.hpp"
#include "velmot/ui/view/SoundCheckView.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainterPath>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace velmot::test {
namespace {

using namespace std::chrono_literals;
using ui::OverlayState;
using ui::PillLayout;
using State = ui::OverlayState;

// Resolves a colour to its dark appearance. The first test expects these values from the pill's
// layout without setting any appearance itself.
QColor dark(const Studio::Dynamic& dynamic) { return Studio::qcolor(dynamic.resolve(Studio::Appearance::darkAqua)); }

// The overlay with its Qt panel on the simulated machine: the panel the desktop asks for (this
// platform composites), or one of the given backdrop.
struct PillScene {
    // With no backdrop the panel comes from `OverlayWindow::factory`, which chooses for the
    // platform; with one, `made` forces it. `overlay` is the last member, so `env` and
    // `environment` are already built when it is initialised here.
    explicit PillScene(std::optional<ui::OverlayWindow::Backdrop> backdrop = std::nullopt)
        : overlay(env.platform(), backdrop ? made(*backdrop) : ui::OverlayWindow::factory(environment, env.platform()))
    {
    }
    // Called from the constructor's initialiser list, before `overlay` exists. That works because
    // the lambda only stores `this` and the backdrop, and reads the other members when the overlay
    // asks for its panel. The scene must therefore stay where it was built for as long as the
    // overlay may call it.
    ui::RecordingOverlay::PanelFactory made(ui::OverlayWindow::Backdrop backdrop)
    {
        return [this, backdrop](ui::OverlayModel& model) {
            return std::make_unique<ui::OverlayWindow>(model, environment, env.platform(), backdrop);
        };
    }

    // The order of these members matters. The Qt application comes first, because widgets need it;
    // then the simulated machine, the pump on its run loop and the view environment; the overlay
    // that uses them is last. Destruction runs the other way, so the overlay goes while the others
    // still exist.
    QApplication& app = qtApp();
    platform::sim::SimEnvironment env;
    platform::QtEventPump pump { env.runLoop() };
    ui::ViewEnvironment environment { env.workspace() };
    ui::RecordingOverlay overlay;

    // Hides the panel and lets a simulated second pass while the members are still alive, so that
    // what `hide` leaves for later can finish. The tests below find the window gone 150 ms after
    // hiding, so a second leaves ample room.
    ~PillScene()
    {
        overlay.hide();
        env.advance(1s);
    }
    ui::OverlayModel& model() { return overlay.model(); }
    // An unchecked cast: it relies on the overlay's panel being an `OverlayWindow`, as `made`
    // builds it. Each test shows a state before it calls this.
    ui::OverlayWindow& window() { return *static_cast<ui::OverlayWindow*>(overlay.panel()); }
    // Shows a state and runs the loop until it is idle, so the returned copy describes the settled
    // pill. Tests that need the pill before it has moved call `overlay.show` directly instead.
    PillLayout show(const State& state)
    {
        overlay.show(state);
        env.runUntilIdle();
        return window().pill().layout();
    }
};

// The cases run through one scene and the layout is read without running the loop, so a change to
// the model has to be reflected in `layout()` at once.
TEST(OverlayPillTest, eachStateDrawsItsGlyphLinesAndLocks)
{
    using Glyph = PillLayout::Glyph;
    using Opt = std::optional<std::string>;
    // One state with the preview and warning laid over it, and what the pill should make of them.
    // An empty `main` or `second` means the line is absent, and its other expectations are then
    // not looked at, which is why such rows leave the colour as `{}`.
    struct Case {
        std::string name;
        State state;
        std::string preview;
        Opt warning;
        Glyph glyph;
        std::string symbol;
        Opt main;
        bool mainLock;
        Opt second;
        bool secondLock;
        QColor mainColour;
        QColor secondColour;
    };
    const QColor primary = dark(Studio::textPrimary), secondary = dark(Studio::textSecondary), error = dark(Studio::errorInk);
    // The rows pin which text wins. A warning replaces the helper line while listening and is
    // ignored while transcribing. A preview takes the main line and pushes the status down to the
    // second, and the lock goes with the words "Hands-free": on the main line without a preview,
    // on the second with one. The preview keeps the primary colour while listening and turns
    // secondary while transcribing.
    const Case cases[] = {
        { "listening", State::recording("Fn"), "", {}, Glyph::meter, "", "Listening", false, "Release Fn to finish", false,
            primary, secondary },
        { "warning", State::recording("Fn"), "", "No signal from USB Mic", Glyph::meter, "", "Listening", false,
            "No signal from USB Mic", false, primary, error },
        { "warning under transcribing", State::transcribing(), "", "No signal", Glyph::spinner, "", "Transcribing", false, {},
            false, primary, {} },
        { "preview transcribing", State::transcribing(), "Hi there", {}, Glyph::spinner, "", "Hi there", false, "Transcribing",
            false, secondary, secondary },
        { "preview recording", State::recording("Fn"), "Hi there", {}, Glyph::meter, "", "Hi there", false,
            "Listening · release Fn to finish", false, primary, secondary },
        { "hands-free", State::handsFree("Fn", {}), "", {}, Glyph::meter, "", "Hands-free", true, "Tap Fn to finish", false,
            primary, secondary },
        { "hands-free preview", State::handsFree("Fn", {}), "Hi", {}, Glyph::meter, "", "Hi", false,
            "Hands-free · tap Fn to finish", true, primary, secondary },
        { "failed", State::failed("No speech heard"), "", {}, Glyph::symbol, "exclamationmark.circle", "No speech heard", false,
            {}, false, primary, {} },
        { "tip", State::tip("Say “over and out”"), "", {}, Glyph::symbol, "info.circle", "Say “over and out”", false, {},
            false, primary, {} },
        { "ready", State::ready("Copied · ⌘V"), "", {}, Glyph::symbol, "doc.on.clipboard", "Copied\u00A0· ⌘V", false, {},
            false, primary, {} },
        { "notice", State::notice("Added"), "", {}, Glyph::symbol, "doc.on.clipboard", "Added", false, {}, false, primary, {} },
        { "waiting", State::waitingForModel(), "", {}, Glyph::spinner, "", "Waiting for the speech model…", false, {}, false,
            primary, {} },
        { "rephrasing", State::rephrasing("As email…", true), "", {}, Glyph::spinner, "", "As email…", false,
            "Esc types it as spoken", false, primary, secondary },
    };
    PillScene scene;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Preview and warning are set in every round, even when empty, because the model is shared
        // and would otherwise carry them over from the previous case.
        scene.overlay.show(c.state);
        scene.model().setPreview(c.preview);
        scene.model().warning.set(c.warning);
        auto layout = scene.window().pill().layout();
        EXPECT_EQ(layout.glyph, c.glyph);
        EXPECT_EQ(layout.symbol, c.symbol);
        ASSERT_EQ(layout.main.has_value(), c.main.has_value());
        if (c.main) {
            std::string shown;
            // The main line may be wrapped, so its lines are joined with one space and compared as
            // a sentence; the check doesn't depend on where the wrap falls. The "ready" row still
            // sees its no-break space, which holds the dot to the word before it.
            for (const auto& line : layout.main->text)
                shown += (shown.empty() ? "" : " ") + line;
            EXPECT_EQ(shown, *c.main);
            EXPECT_EQ(layout.main->lock, c.mainLock);
            EXPECT_EQ(layout.main->colour, c.mainColour);
        }
        ASSERT_EQ(layout.second.has_value(), c.second.has_value());
        if (c.second) {
            EXPECT_EQ(layout.second->text.front(), *c.second);
            EXPECT_EQ(layout.second->lock, c.secondLock);
            EXPECT_EQ(layout.second->colour, c.secondColour);
            // The warning font goes with a warning that is really shown, that is, while listening;
            // each other second line uses the helper font.
            EXPECT_EQ(layout.second->font, c.warning && c.state.listening() ? ui::OverlayPill::warningFont : ui::OverlayPill::helperFont);
        }
    }
    // The model still holds the last case, "rephrasing", so the accessible name is its main and
    // second lines joined by ". ".
    EXPECT_EQ(scene.window().pill().accessibleName().toStdString(), "As email…. Esc types it as spoken");
}

TEST(OverlayPillTest, increaseContrastStrengthensTheRuleAndEdges)
{
    PillScene scene;
    auto plain = scene.show(State::recording("Fn"));
    // The values are compared exactly, with no tolerance: the thin half-point rule and border of
    // normal contrast.
    EXPECT_EQ(std::tie(plain.ruleWidth, plain.ruleOpacity, plain.borderWidth, plain.borderOpacity), std::make_tuple(0.5, 0.14, 0.5, 0.5));
    // Changed while the pill is already up. The new value is expected only after the next `show`,
    // not at this call.
    scene.env.workspace().setIncreaseContrast(true);
    auto strong = scene.show(State::recording("Fn")); // read at each show
    EXPECT_EQ(std::tie(strong.ruleWidth, strong.ruleOpacity, strong.borderWidth, strong.borderOpacity), std::make_tuple(1.0, 0.4, 1.0, 0.9));
    EXPECT_EQ(strong.edgeOpacity, 0.55);
}

TEST(OverlayPillTest, theCapsuleStaysInsideThePanelWithItsShadowRoom)
{
    PillScene scene;
    // The widest pill: meter, rule, lock and a main line at its limit, centred.
    scene.overlay.show(State::handsFree("Fn", std::nullopt));
    // With no lead the capsule is centred; the cases below set a lead to place its left edge
    // instead.
    scene.model().lead.set(std::nullopt);
    scene.model().connecting.set(std::string(48, 'x')); // 60 characters of 7 points
    auto layout = scene.window().pill().layout();
    // 420 is the widest a main line gets, and the text still fits on one line there.
    EXPECT_EQ(layout.main->width, 420);
    EXPECT_EQ(layout.main->text.size(), 1u);
    // The panel is 600 points wide and 132 high, and 26 points are kept free on each side for the
    // shadow: the capsule may span 26 to 574 across, its middle is at 300, and its lower edge
    // rests at 132 - 26 = 106.
    EXPECT_GE(layout.capsule.left(), 26);
    EXPECT_LE(layout.capsule.right(), 574);
    EXPECT_NEAR(layout.capsule.center().x(), 300, 1e-9);

    struct Case {
        std::optional<double> lead;
        bool hangs;
        double rise;
        bool reduceMotion;
        double left; // nan: centred
        double top; // nan: bottom at 106
    };
    // NaN marks "no fixed value here" and is told apart with `std::isnan`, since NaN compares
    // unequal even to itself.
    const double centred = std::nan(""), bottom = std::nan("");
    // Traced: a lead of -6 is pulled in to 26, and 580 is pulled back until the right edge is at
    // 574, while 40 fits and stays. Hanging from the top with a rise of 4 puts the top at 26 + 4 =
    // 30; with motion reduced the rise is dropped and it is 26 again.
    const Case cases[] = {
        { 26.0, true, 0, false, 26, 26 },
        { -6.0, true, 0, false, 26, 26 },
        { 580.0, false, 0, false, 574 - layout.capsule.width(), bottom },
        { 40.0, false, 4, false, 40, bottom },
        { {}, true, 4, false, centred, 30 },
        { {}, true, 4, true, centred, 26 },
    };
    for (const auto& c : cases) {
        scene.model().lead.set(c.lead);
        scene.model().hangsFromTop.set(c.hangs);
        scene.model().rise.set(c.rise);
        scene.env.workspace().setReduceMotion(c.reduceMotion);
        // These cases change the model directly and never call `show`, so the view environment is
        // refreshed by hand to pick up the reduced-motion setting.
        scene.environment.refresh();
        auto box = scene.window().pill().layout().capsule;
        if (std::isnan(c.left))
            EXPECT_NEAR(box.center().x(), 300, 1e-9);
        else
            EXPECT_NEAR(box.left(), c.left, 1e-9);
        if (std::isnan(c.top))
            EXPECT_NEAR(box.bottom(), 106 + c.rise, 1e-9);
        else
            EXPECT_NEAR(box.top(), c.top, 1e-9);
    }
}

TEST(OverlayPillTest, thePanelFollowsTheControllerAndItsSnapshotIsThePill)
{
    PillScene scene;
    scene.overlay.show(State::recording("Fn"));
    scene.env.runUntilIdle();
    auto& window = scene.window().window();
    EXPECT_TRUE(window.isVisible());
    // The panel floats over other windows while someone types or speaks into them, so clicks must
    // pass through it and showing it must not take the focus.
    EXPECT_TRUE(window.windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(scene.overlay.panel()->frame().size, (platform::Size { 600, 132 }));
    // The expected origin is worked out again by the overlay's own `placement` from the current
    // focus anchors and the first screen, so this checks that the panel was put where the
    // placement says, not the placement itself.
    EXPECT_EQ(scene.overlay.panel()->frame().origin, scene.overlay.placement(FocusTarget::anchors(scene.env.platform()),
        { scene.env.screens().all()[0].visibleFrame }, scene.env.screens().all()[0].visibleFrame).origin);

    auto path = scene.env.home() / "pill.png";
    std::ostringstream err;
    scene.overlay.debugSnapshot(path, err);
    EXPECT_TRUE(err.str().starts_with("overlay: visible=true frame=("));
    QImage image(QString::fromStdString(path.string()));
    // An image that failed to load has width 0, so this also proves that the snapshot was written
    // and can be read.
    EXPECT_EQ(image.width(), 600);
    scene.overlay.hide();
    scene.env.advance(150ms);
    EXPECT_FALSE(window.isVisible());
}

// Whether `centre` lies, by more than a twentieth of a pixel, on the other side of `outline` than
// `inside` says (the outline's arcs are curves that only nearly follow a circle).
bool clearlyOtherwise(const QPainterPath& outline, QPointF centre, bool inside)
{
    // Tries the centre itself and four points 0.05 away from it; one that agrees with `inside` is
    // enough to let the pixel pass. A pixel in the mask whose centre lies 0.03 left of the outline
    // passes, because the step to the right lands inside.
    for (QPointF step : { QPointF(0.05, 0), QPointF(-0.05, 0), QPointF(0, 0.05), QPointF(0, -0.05), QPointF(0, 0) })
        if (outline.contains(centre + step) == inside)
            return false;
    return true;
}

// Where no compositing manager runs, the panel is opaque and cut to the capsule: its shape is the
// capsule's outline wherever the pill stands (low before it rises, wider for a longer line), and
// while the pill is faded out it shows nothing of the window.
TEST(OverlayPillTest, aShapedPanelShowsTheCapsuleAloneAsItRisesGrowsAndFades)
{
    // The default scene first: the panel this platform gets is translucent and has no mask, so the
    // shaped one has to be asked for explicitly below.
    PillScene translucent;
    translucent.show(State::recording("Fn"));
    EXPECT_TRUE(translucent.window().window().testAttribute(Qt::WA_TranslucentBackground)) << "this platform composites";
    EXPECT_TRUE(translucent.window().window().mask().isEmpty());

    PillScene scene(ui::OverlayWindow::Backdrop::shaped);
    // Compares the window's mask with the layout of the same moment. It is called at each stage of
    // the pill's life, and `when` names the stage in a failure.
    auto shows = [&](const char* when) {
        SCOPED_TRACE(when);
        auto& window = scene.window().window();
        auto layout = scene.window().pill().layout();
        // Only the part of the mask that lies within the window can show anything, so the rest is
        // cut off before the shape is judged.
        QRegion shape = window.mask() & QRegion(window.rect());
        // A pill of opacity 0 must leave no shape at all. The panel is opaque here, so whatever
        // remained of the shape would show as a bare patch of window.
        if (layout.opacity == 0) {
            EXPECT_TRUE(shape.isEmpty()) << "the faded pill leaves a shape of " << shape.boundingRect().width() << " points";
            return;
        }
        const QRectF& c = layout.capsule;
        QRect bounds = shape.boundingRect();
        EXPECT_LE(std::abs(bounds.left() - c.left()), 1);
        EXPECT_LE(std::abs(bounds.top() - c.top()), 1);
        // `QRect::right()` is the last pixel inside, `QRectF::right()` the edge itself: for a left
        // of 26 and a width of 100 they give 125 and 126. Hence the 1 added here and for the
        // bottom.
        EXPECT_LE(std::abs(bounds.right() + 1 - c.right()), 1);
        EXPECT_LE(std::abs(bounds.bottom() + 1 - c.bottom()), 1);
        EXPECT_TRUE(shape.contains(c.center().toPoint()));
        // The corners beyond the rounding are cut away.
        EXPECT_FALSE(shape.contains(QPoint(int(c.left()) + 2, int(c.top()) + 2)));
        // The mirror of the corner above: the pixel that starts 3 before the right edge is as far
        // in as the one that starts 2 after the left.
        EXPECT_FALSE(shape.contains(QPoint(int(c.right()) - 3, int(c.bottom()) - 3)));
        // As smooth as a mask allows: a pixel is in exactly when its centre is inside the outline,
        // so the rounded ends step evenly and no stair stands out of them.
        auto outline = ui::OverlayPill::outline(c);
        int wrong = 0;
        QPoint first;
        // One pixel wider than the capsule on each side, so that stray mask pixels just outside
        // the outline are found too.
        QRect around = c.toAlignedRect().adjusted(-1, -1, 1, 1);
        // Mask pixels are judged at their centres, hence the added 0.5. `wrong++` is reached only
        // for a pixel that is off, and its old value of 0 marks the first one, whose place goes
        // into the message.
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x)
                if (clearlyOtherwise(outline, QPointF(x + 0.5, y + 0.5), shape.contains(QPoint(x, y))) && wrong++ == 0)
                    first = QPoint(x, y);
        EXPECT_EQ(wrong, 0) << "pixels off the outline, the first at " << first.x() - c.left() << "," << first.y() - c.top();
    };

    // Shown without running the loop, so that the next check sees the pill before it has risen or
    // faded in.
    scene.overlay.show(State::recording("Fn"));
    EXPECT_FALSE(scene.window().window().testAttribute(Qt::WA_TranslucentBackground));
    shows("drawn transparent and low at first");
    scene.env.runUntilIdle();
    // Guards the check that follows: at opacity 0 `shows` would return early and never compare the
    // capsule.
    ASSERT_EQ(scene.window().pill().layout().opacity, 1);
    shows("risen");
    double narrow = scene.window().pill().layout().capsule.width();
    scene.overlay.show(State::failed("The speech model could not be loaded: its files are damaged."));
    scene.env.runUntilIdle();
    // Without real growth the "grown" check would only repeat "risen".
    ASSERT_GT(scene.window().pill().layout().capsule.width(), narrow);
    shows("grown");
    scene.overlay.hide();
    // Looked at before any simulated time has passed since `hide`; the window itself is expected
    // gone 150 ms later.
    shows("faded out");
    scene.env.advance(150ms);
    EXPECT_FALSE(scene.window().window().isVisible());
}

// Without a compositor the window's shape and the pill's drawing change apart: at no moment does a
// shape cut the capsule drawn in the window, neither a smaller new shape the old larger pill
// ("Hello world / Listening · rel") nor an old shape a larger new one.
TEST(OverlayPillTest, aShapedPanelsShapeNeverCutsTheCapsuleItShows)
{
    PillScene scene(ui::OverlayWindow::Backdrop::shaped);
    // The capsule of each picture the pill draws, as it starts to draw it.
    struct Painted final : QObject {
        explicit Painted(ui::OverlayPill& pill)
            : pill(pill)
        {
            // An event filter sees an event before the widget does, so the capsule is noted just
            // as the picture is about to be drawn from that layout.
            pill.installEventFilter(this);
        }
        bool eventFilter(QObject*, QEvent* event) override
        {
            // A picture at opacity 0 shows no capsule, so an empty rectangle is kept for it and
            // `uncut` skips it.
            if (event->type() == QEvent::Paint)
                capsule = pill.layout().opacity > 0 ? pill.layout().capsule : QRectF();
            // False lets the event go on to the pill; true would swallow the paint and nothing
            // would be drawn.
            return false;
        }
        ui::OverlayPill& pill;
        QRectF capsule;
    };
    // Capsules held against the shape: a step in which none was drawn would prove nothing.
    int looked = 0;
    // The first `show` comes before `Painted`, which needs the pill to exist.
    scene.overlay.show(State::recording("Fn"));
    Painted painted(scene.window().pill());
    auto& window = scene.window().window();
    // The drawn capsule's middle row and middle column, a pixel in from its outline at each end,
    // lie inside the shape.
    auto uncut = [&](const char* when) {
        SCOPED_TRACE(when);
        if (painted.capsule.isEmpty() || !window.isVisible())
            return;
        ++looked;
        QRegion shape = window.mask();
        // `toAlignedRect` rounds outwards and the adjustment takes a pixel off each side: edges at
        // 26.4 and 100.2 become pixels 26 to 100, then 27 to 99. This leaves room for the blended
        // edge pixels.
        QRect c = painted.capsule.toAlignedRect().adjusted(1, 1, -1, -1);
        // A one-pixel cross through the middle is enough to notice a shape too narrow or too low,
        // and it keeps clear of the rounded corners, which a correct shape does cut.
        QRegion middle = QRegion(c.left(), c.center().y(), c.width(), 1) + QRegion(c.center().x(), c.top(), 1, c.height());
        EXPECT_EQ(shape.intersected(middle), middle) << "a shape of " << shape.boundingRect().width() << "×"
                                                     << shape.boundingRect().height() << " cuts a capsule of "
                                                     << painted.capsule.width() << "×" << painted.capsule.height();
    };
    // As each change of the pill has reached the window (whose shape follows at once), and after
    // each step of the machine's loop and of Qt's drawing.
    const char* step = "";
    // Runs on each change of the model, between the steps of the loop below. It reads `step` by
    // reference, so a failure names the phase then under way.
    auto watch = scene.model().onChange([&] { uncut(step); });
    auto settleWatching = [&](const char* when) {
        step = when;
        const int before = looked;
        // 100 rounds of 10 ms cover one simulated second. The simulated loop and Qt's events are
        // run separately, with a look after each, because a shape that changes in one and a
        // picture that follows in the other could disagree just in between.
        for (int round = 0; round < 100; ++round) {
            scene.env.runUntilIdle();
            uncut(when);
            platform::QtEventPump::deliver();
            uncut(when);
            scene.env.advance(10ms);
        }
        EXPECT_GT(looked, before) << "no capsule was drawn while " << when;
    };
    settleWatching("rising");
    double narrow = scene.window().pill().layout().capsule.width();
    scene.overlay.show(State::failed("The speech model could not be loaded: its files are damaged, so it was moved aside."));
    settleWatching("growing");
    ASSERT_GT(scene.window().pill().layout().capsule.width(), narrow);
    scene.overlay.show(State::recording("Fn"));
    settleWatching("shrinking");
    // Back at exactly the first width, so the pill really shrank and the case of a smaller shape
    // over an older, larger picture was passed through.
    EXPECT_EQ(scene.window().pill().layout().capsule.width(), narrow);
}

// A main line past its two lines ends in "…" and stays inside its frame.
TEST(OverlayPillTest, aMainLinePastItsTwoLinesEndsInAnEllipsis)
{
    PillScene scene;
    std::string words;
    // Forty words joined by single spaces, 359 characters, far more than two lines can hold.
    for (int i = 0; i < 40; ++i)
        words += (i ? " " : "") + std::string("sentence");
    auto layout = scene.show(State::failed(words));
    ASSERT_TRUE(layout.main);
    ASSERT_EQ(layout.main->text.size(), 2u);
    const auto& last = layout.main->text.back();
    EXPECT_TRUE(last.ends_with("\u2026")) << last;
    // What stands before the ellipsis must be an unbroken piece of the input, so nothing was
    // dropped or altered in the middle of the line.
    EXPECT_TRUE(words.find(last.substr(0, last.size() - std::string("\u2026").size())) != std::string::npos) << last;
    auto width = [&](const std::string& text) { return scene.model().textMeasure().width(text, layout.main->font); };
    EXPECT_LE(width(last), layout.main->width);
    auto kept = last.substr(0, last.size() - std::string("\u2026").size());
    // Guards against cutting too early: with two more letters before the ellipsis the line would
    // no longer fit its width.
    EXPECT_GT(width(kept + "se\u2026"), layout.main->width) << "as much as fits is kept";

    // The counterpart: a short message stays on one line and gets no ellipsis.
    auto fits = scene.show(State::failed("No speech heard"));
    EXPECT_EQ(fits.main->text, std::vector<std::string> { "No speech heard" });
}

// Text measured with the windows' fonts, counting what is measured.
struct CountedMeasure final : platform::TextMeasure {
    double width(std::string_view text, const platform::Font& font) const override
    {
        // `width` is const in the interface, so the counters are mutable. `calls` also catches the
        // measuring of an empty string, which would add nothing to `bytes`. Line heights are
        // passed on uncounted.
        ++calls;
        bytes += text.size();
        return fonts.width(text, font);
    }
    double lineHeight(const platform::Font& font) const override { return fonts.lineHeight(font); }

    // The test asks this member directly for its own widths, so its checks don't add to the
    // counts.
    platform::QtTextMeasure fonts;
    mutable size_t calls = 0;
    mutable size_t bytes = 0;
};

// A preview as long as a whole reply, whether with no space to wrap at (Chinese and Japanese), one
// long word, or many words, is measured only as far as the pill shows it, and laid out once per
// change: a frame (the meter's step, the spinner's turn) measures nothing.
TEST(OverlayPillTest, aLongPreviewIsLaidOutAsFarAsItShowsOncePerChange)
{
    // The Qt application must exist before the pill, a widget, is built.
    qtApp();
    platform::sim::SimEnvironment env;
    ui::ViewEnvironment environment { env.workspace() };
    CountedMeasure measure;
    ui::OverlayModel model(measure);
    ui::OverlayPill pill(model, environment, env.runLoop());
    // The pill stands alone here, without the overlay that otherwise shows it, so the flag is set
    // by hand.
    model.shown.set(true);
    struct Row {
        std::string name, piece;
        bool cutAtItsTail; // one line, the take's start cut with "…"
    };
    const Row rows[] = {
        { "Chinese and Japanese", "我们明天下午三点见面，讨论，然后一起看新的设计。今日は東京で会いましょう。", true },
        { "one long word", "Donaudampfschifffahrtsgesellschaft", true },
        { "English words", "so the build failed again, and the tests ran for an hour. ", false },
    };
    constexpr size_t kSize = size_t { 1 } << 20;
    for (const auto& state : { State::recording("Fn"), State::transcribing() }) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name + " " + state.description());
            std::string text;
            // Whole pieces are added until the text reaches 1 MiB, so it never ends in the middle
            // of a character.
            while (text.size() < kSize)
                text += row.piece;
            model.state.set(state);
            // Reset after the state is set, so only the new preview and the drawing of it are
            // counted, not the layout of the previous row's text under the new state.
            measure.bytes = 0;
            model.setPreview(text);
            (void)pill.grab();
            // 64 KiB is a sixteenth of the preview: measuring the whole text even once would
            // exceed it.
            EXPECT_LE(measure.bytes, size_t { 64 } << 10) << "measured for a preview of " << text.size() << " bytes";
            EXPECT_LE(model.preview.get().size(), size_t { 4 } << 10) << "the model keeps what the pill can show";

            const auto& layout = pill.layout();
            ASSERT_TRUE(layout.main);
            ASSERT_GE(layout.main->text.size(), 1u);
            ASSERT_LE(layout.main->text.size(), 2u);
            // Text without spaces keeps its beginning and is cut at the tail, on one line. The
            // English row shows the end of the text instead, so its last line ends with the
            // piece's own last words, without the trailing space.
            if (row.cutAtItsTail) {
                const std::string ellipsis = "\u2026";
                ASSERT_EQ(layout.main->text.size(), 1u);
                const auto& shown = layout.main->text.front();
                ASSERT_TRUE(shown.ends_with(ellipsis)) << shown;
                std::string kept = shown.substr(0, shown.size() - ellipsis.size());
                EXPECT_TRUE(text.starts_with(kept)) << shown;
                auto width = [&](const std::string& line) { return measure.fonts.width(line, layout.main->font); };
                EXPECT_LE(width(shown), layout.main->width);
                auto lead = static_cast<unsigned char>(text[kept.size()]);
                // The length in bytes of the next UTF-8 character, read from its first byte: 我 is
                // E6 88 91, and E6 lies between E0 and F0, so 3. Adding a whole character keeps
                // the widened string valid for measuring.
                size_t next = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
                EXPECT_GT(width(text.substr(0, kept.size() + next) + ellipsis), layout.main->width) << "as much as fits is kept";
            } else {
                EXPECT_TRUE(layout.main->text.back().ends_with("for an hour.")) << layout.main->text.back();
            }

            measure.calls = 0;
            for (int frame = 0; frame < 20; ++frame) {
                // The level alternates between 0.05 and 0.5, so the meter has something new to
                // draw in each frame; while transcribing, the passing time turns the spinner.
                // Neither may lead to a new measurement.
                model.pushLevel(frame % 2 ? 0.5f : 0.05f);
                env.advance(100ms);
                (void)pill.grab();
            }
            EXPECT_EQ(measure.calls, 0u) << "frames measured text";
        }
    }
}

TEST(SoundCheckViewTest, theCaptionIsTheSmallSystemFontCutAtItsTail)
{
    QApplication& app = qtApp();
    (void)app;
    ui::SoundCheckView view(1);
    auto& caption = view.caption(0);
    EXPECT_EQ(caption.font().pixelSize(), 11);
    caption.setText("Listening on microphone");
    EXPECT_EQ(caption.shown(), caption.text());
    caption.setText("Listening on MacBook Pro Microphone of the studio upstairs, the one by the window");
    EXPECT_TRUE(caption.shown().startsWith("Listening on MacBook")) << caption.shown().toStdString();
    EXPECT_TRUE(caption.shown().endsWith(QString::fromUtf8("\u2026"))) << caption.shown().toStdString();
    EXPECT_LE(caption.fontMetrics().horizontalAdvance(caption.shown()), caption.contentsRect().width());
    // Only what is shown is shortened; `text()` still returns the whole caption.
    EXPECT_EQ(caption.text().toStdString(), "Listening on MacBook Pro Microphone of the studio upstairs, the one by the window");
}

TEST(SoundCheckViewTest, rowsBarsAndTheirFall)
{
    QApplication& app = qtApp();
    (void)app;
    ui::SoundCheckView one(1);
    EXPECT_EQ(one.size(), QSize(260, 46));
    EXPECT_EQ(one.caption(0).geometry(), QRect(20, 4, 226, 16)); // y 26 from the bottom
    EXPECT_EQ(one.bar(0).geometry(), QRect(20, 24, 226, 12)); // y 10 from the bottom
    EXPECT_EQ(ui::SoundCheckView(0).size(), QSize(260, 8));
    // The view is 8 points high plus 38 for each row, which gives 8 and 46 above. The third bar is
    // therefore two rows below the first: 24 + 2 × 38 = 100.
    EXPECT_EQ(ui::SoundCheckView(3).bar(2).geometry(), QRect(20, 100, 226, 12));

    struct Step {
        std::optional<float> level;
        double shown;
        ui::LevelBar::Look look;
    };
    using Look = ui::LevelBar::Look;
    // A level maps to (20·log10(level) + 60) / 60, and the bar shows the larger of that and 0.8
    // times its last value. So 1.0 falls to 0.8, then 0.64; 0.001 is -60 dB and maps to 0, so the
    // fall goes on to 0.512; 0.5 maps to about 0.9, above the next fall of 0.41, and the bar jumps
    // up at once. The order of the steps matters.
    const Step steps[] = {
        { 1.0f, 1.0, Look::critical },
        { std::nullopt, 0.8, Look::normal },
        { 0.0f, 0.64, Look::normal },
        { 0.001f, 0.512, Look::normal },
        { 0.5f, (20 * std::log10(0.5) + 60) / 60, Look::warning },
    };
    for (const auto& step : steps) {
        one.setLevel(step.level, 0);
        EXPECT_NEAR(one.shown(0), step.shown, 1e-6);
        EXPECT_NEAR(one.bar(0).value(), step.shown, 1e-6);
        EXPECT_EQ(one.bar(0).look(), step.look);
    }
    one.setLevel(1.0f, 1); // a row it was not made with
    one.setLevel(1.0f, -1);
    // Levels for rows that don't exist are ignored: row 0 still shows the last step's value,
    // neither raised nor fallen.
    EXPECT_NEAR(one.shown(0), steps[4].shown, 1e-6);

    one.reset();
    EXPECT_EQ(one.shown(0), 0);
    EXPECT_EQ(one.bar(0).value(), 0);
    // After the "warning" step the fill must be back to the plain ink, not keep the colour of the
    // last look.
    EXPECT_EQ(one.bar(0).fillColour(), Studio::color(Studio::current().ink(), one.bar(0)));
}

TEST(OverlayTestRunTest, drivesThePillAndSnapshotsAtTheEighthAndSixteenthTick)
{
    PillScene scene;
    std::ostringstream err;
    bool done = false;
    int draws = 0;
    // Feeds levels from 0.05 to 0.32 in steps of 0.03, then starts over, so the run gets a moving
    // level that is the same each time.
    ui::OverlayTestRun run(scene.env.runLoop(), scene.overlay, [&] { return 0.05f + 0.03f * static_cast<float>(draws++ % 10); },
        err, [&] { done = true; });
    run.start();
    // Eight ticks of 300 ms end at 2400 ms; the extra 50 ms pass the eighth without reaching the
    // ninth at 2700. The second advance brings the clock to 4850, just past the sixteenth at 4800.
    scene.env.advance(2450ms);
    EXPECT_EQ(run.ticks(), 8);
    // One word is added per tick, so eight ticks give eight words. After sixteen the preview has
    // 83 characters, the number the status line reports below.
    EXPECT_EQ(scene.model().preview.get(), "the quick brown fox jumps over the lazy");
    auto folder = scene.env.home() / "Library/Caches/velmot";
    EXPECT_TRUE(std::filesystem::exists(folder / "overlay-1.png"));
    EXPECT_FALSE(done);
    scene.env.advance(2400ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(run.ticks(), 16);
    // Another second after the end must add no tick: the run stops its own timer.
    scene.env.advance(1s);
    EXPECT_EQ(run.ticks(), 16);
    EXPECT_TRUE(std::filesystem::exists(folder / "overlay-2.png"));
    std::string lines = err.str();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
    EXPECT_NE(lines.find("state=recording(key: \"Fn\") preview=83 chars"), std::string::npos) << lines;
    EXPECT_GT(scene.model().level, 0);
}

TEST(OverlayTestRunTest, asAProcessItWritesTwoSnapshotsAndTwoStatusLines)
{
    platform::sim::TemporaryHome home;
    auto out = home.path() / "out.txt", err = home.path() / "err.txt";
    // HOME points into the temporary folder, so the snapshots and their cache folder land there
    // and not in the user's own, and the offscreen platform needs no display. The paths are quoted
    // for the shell.
    std::string command = "HOME='" + home.path().string() + "' QT_QPA_PLATFORM=offscreen " VELMOT_BINARY " overlay-test >'"
        + out.string() + "' 2>'" + err.string() + "'";
    int status = std::system(command.c_str());
    // The exit code means something only if the process ended by itself and not by a signal, so
    // this is asserted first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Status lines belong on stderr; stdout stays empty.
    EXPECT_EQ(read(out), "");
    std::string lines = read(err);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_TRUE(lines.starts_with("overlay: visible=true")) << lines;
    // Width 600 is the panel's own, and a missing or broken image would give 0.
    for (auto name : { "overlay-1.png", "overlay-2.png" })
        EXPECT_EQ(QImage(QString::fromStdString((home.path() / "Library/Caches/velmot" / name).string())).width(), 600) << name;
}

// The gallery: the pill in every state, and with more contrast; the Mic Check rows.
struct PillShot : GalleryShot {
    // Builds the pill without an overlay or panel, so what those would set is set here on the
    // model. `measure`, `model` and `pill` are declared in that order because each is handed to
    // the next.
    PillShot(GalleryContext& context, State state, std::string preview, bool contrast)
        : model(measure)
        , pill(model, context.environment, context.env.runLoop())
    {
        model.state.set(state);
        model.shown.set(true);
        model.setPreview(preview);
        model.increaseContrast.set(contrast);
        // Only the listening states draw the meter, so only they are given a level.
        if (state.listening())
            model.pushLevel(0.3f);
    }
    QWidget& widget() override { return pill; }
    bool onWindowSurface() const override { return false; }
    platform::QtTextMeasure measure;
    ui::OverlayModel model;
    ui::OverlayPill pill;
};

struct PillGallery {
    PillGallery()
    {
        const std::pair<std::string, State> states[] = {
            { "recording", State::recording("Fn") },
            { "hands-free", State::handsFree("Right Option", "over and out") },
            { "rephrasing", State::rephrasing("As email…", true) },
            { "failed", State::failed("Only silence from Jabra · nothing typed") },
            { "ready", State::ready("Transcript waits on the clipboard · ⌘V") },
            { "notice", State::notice("Added “Velmot” to the vocabulary") },
            { "tip", State::tip("Tap Fn twice to go hands-free, then tap it again to finish") },
            { "transcribing", State::transcribing() },
            { "waiting", State::waitingForModel() },
        };
        for (const auto& [name, shown] : states) {
            // Each state is registered twice, for example as "overlay-pill-failed" and
            // "overlay-pill-failed-contrast".
            for (bool contrast : { false, true }) {
                std::string entry = "overlay-pill-" + name + (contrast ? "-contrast" : "");
                // The state is copied into the lambda, because `states` is gone once this
                // constructor returns and the gallery builds the shot later.
                galleryViews().push_back({ entry, [state = shown, contrast](GalleryContext& context) {
                                              return std::make_unique<PillShot>(context, state, "", contrast);
                                          } });
            }
        }
        galleryViews().push_back({ "overlay-pill-preview", [](GalleryContext& context) {
                                      return std::make_unique<PillShot>(context, State::handsFree("Fn", std::nullopt),
                                          "the quick brown fox jumps over the lazy dog and keeps running through the wide open", false);
                                  } });
    }
};
// Exists for its constructor alone, which adds the entries during static initialisation, before
// the tests run.
const PillGallery pillGallery;

struct SoundCheckShot : GalleryShot {
    // The view is reset first, so the level given is shown as it is and not as a fall from an
    // earlier one.
    explicit SoundCheckShot(float level)
    {
        view.reset();
        view.caption(0).setText("Listening to MacBook Pro Microphone");
        view.setLevel(level, 0);
    }
    QWidget& widget() override { return view; }
    ui::SoundCheckView view { 1 };
};

// By the bars' mapping, 0.02 fills about 0.43 of the bar, 0.6 about 0.93 and 1.0 the whole of it,
// one shot for each look.
const GalleryEntry soundLow("sound-check-low", [](GalleryContext&) { return std::make_unique<SoundCheckShot>(0.02f); });
const GalleryEntry soundWarning("sound-check-warning", [](GalleryContext&) { return std::make_unique<SoundCheckShot>(0.6f); });
const GalleryEntry soundCritical("sound-check-critical", [](GalleryContext&) { return std::make_unique<SoundCheckShot>(1.0f); });

} // namespace
} // namespace velmot::test
