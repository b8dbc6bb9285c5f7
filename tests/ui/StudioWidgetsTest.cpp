/*
 * Draws the widgets into images and compares single pixels with the colours Studio defines for the
 * light and dark appearances. A widget learns its appearance either from the Window colour of a
 * palette made by paletteFor or from ui::followLook with a ViewEnvironment; renderAt or Qt's grab
 * then makes the picture. The fixture starts the Qt application before any widget is built. The
 * current theme is shared by the whole process, so the test that changes it puts it back. The last
 * test measures the contrast of control edges and also writes its figures to a text file.
 */
#include "BuildPaths.hpp"
#include "velmot/ui/menu/BrandTile.hpp"
#include "velmot/ui/menu/OnAccentLabel.hpp"
#include "velmot/ui/menu/StudioCard.hpp"
#include "velmot/ui/menu/StudioColor.hpp"

#include "ui/BrandRender.hpp"
#include "ui/Contrast.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/ProminentButton.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QPalette>
#include <QTest>
#include <QVBoxLayout>

namespace velmot {
namespace {

using Studio::Appearance;
using test::alphaAt;
using test::rgbAt;

// A palette for a window drawn in `appearance`.
QPalette paletteFor(Appearance appearance)
{
    // Changes the Window role alone and keeps the rest of the application's palette. For the tile,
    // the card and the accent label this colour is the one sign of which appearance they are in,
    // so they have to work it out from there.
    QPalette palette = test::qtApp().palette();
    palette.setColor(QPalette::Window, Studio::qcolor(Studio::surface.resolve(appearance)));
    return palette;
}

// The widget drawn on its own, at `scale` device pixels per point.
QImage renderAt(QWidget& widget, qreal scale)
{
    // The picture has the widget's size times the scale, so a 64 point tile at 2 gives 128 pixels.
    // Rendering with DrawChildren but without DrawWindowBackground leaves pixels the widget does
    // not paint transparent, which is what the alpha checks on corners and edges rely on.
    auto image = test::blankImage(QSizeF(widget.size()), scale);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

class StudioWidgetsTest : public ::testing::Test {
protected:
    // Qt allows no widget before the application object exists, so this has to come first in each
    // test.
    void SetUp() override { test::qtApp(); }
};

TEST_F(StudioWidgetsTest, theTileIsOutlinedInTheDarkAppearanceOnly)
{
    struct Case {
        Appearance appearance;
        bool outlined;
    };
    for (auto c : { Case { Appearance::aqua, false }, Case { Appearance::darkAqua, true } }) {
        SCOPED_TRACE(Studio::systemName(c.appearance));
        BrandTile tile(64);
        tile.setPalette(paletteFor(c.appearance));
        EXPECT_EQ(tile.size(), QSize(64, 64));
        // At 2x the 0.5 pt inside border is exactly the outermost device pixel.
        auto image = renderAt(tile, 2);
        // Row 64 is the middle of the 128 pixel picture, away from the round corners. Column 0 is
        // the border and column 2 lies one point in, so the two can be compared with a pixel to
        // spare between them.
        uint32_t left = rgbAt(image, 0, 64);
        uint32_t inside = rgbAt(image, 2, 64);
        EXPECT_EQ(alphaAt(image, 0, 64), 255);
        if (c.outlined) {
            EXPECT_EQ(left, Studio::lineSubtle.dark);
        } else {
            EXPECT_EQ(left, inside) << "the tile's own colour up to its edge";
        }
        // Guards the check above: if the tile's own colour were the line's colour, an outline
        // could not be told from none.
        EXPECT_NE(inside, Studio::lineSubtle.dark);
        EXPECT_EQ(alphaAt(image, 0, 0), 0) << "round corners";
    }
}

TEST_F(StudioWidgetsTest, aCardIsRaisedAndOutlinedOnlyForMoreContrast)
{
    struct Case {
        Appearance appearance;
        StudioCard::Contrast contrast;
    };
    const Case cases[] = {
        { Appearance::aqua, StudioCard::Contrast::standard },
        { Appearance::aqua, StudioCard::Contrast::increased },
        { Appearance::darkAqua, StudioCard::Contrast::standard },
        { Appearance::darkAqua, StudioCard::Contrast::increased },
    };
    for (const auto& c : cases) {
        bool increased = c.contrast == StudioCard::Contrast::increased;
        SCOPED_TRACE(std::string(Studio::systemName(c.appearance)) + (increased ? ", increased" : ", standard"));
        StudioCard card;
        card.setPalette(paletteFor(c.appearance));
        card.setContrast(c.contrast);
        card.resize(200, 100);
        auto image = renderAt(card, 1);
        // The middle of the 200 by 100 card, where neither outline nor corners reach, has to show
        // the plain raised colour in all four cases.
        EXPECT_EQ(rgbAt(image, 100, 50), Studio::raised.resolve(c.appearance));
        // The 1 pt outline is centred half a point inside the view: it covers column 0 whole.
        if (increased) {
            EXPECT_EQ(alphaAt(image, 0, 50), 255);
            EXPECT_EQ(rgbAt(image, 0, 50), Studio::controlBorder.resolve(c.appearance));
        } else {
            // Without the outline the first column is not fully covered, and the next one must
            // already be the raised colour, with no line between them.
            EXPECT_LT(alphaAt(image, 0, 50), 255);
            EXPECT_EQ(rgbAt(image, 1, 50), Studio::raised.resolve(c.appearance));
        }
    }
}

// A continuous corner of radius 10 runs 15.3 points along each edge: a card shorter or narrower
// than twice that still has to be one convex shape, never edges that cross each other.
TEST_F(StudioWidgetsTest, aSmallCardIsStillOneRoundedShape)
{
    // Twice 15.3 is 30.6 points. The first card is longer than that both ways and serves as the
    // ordinary case; the other four fall short in height, in width or in both.
    const QSize sizes[] = { { 200, 100 }, { 200, 24 }, { 200, 12 }, { 12, 80 }, { 6, 6 } };
    for (auto size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + " × " + std::to_string(size.height()));
        StudioCard card;
        card.setPalette(paletteFor(Appearance::aqua));
        card.resize(size);
        auto image = renderAt(card, 4);
        // Counts the stretches of covered pixels along one row or column, adding one wherever a
        // covered pixel follows an uncovered one: 0 1 1 0 1 gives 2. A convex shape never gives
        // more than 1, while crossing edges would leave a gap and a second stretch.
        auto runsIn = [&](auto at, int length) {
            int runs = 0;
            bool inside = false;
            for (int i = 0; i < length; ++i) {
                bool covered = at(i) > 0;
                runs += covered && !inside;
                inside = covered;
            }
            return runs;
        };
        for (int y = 0; y < image.height(); ++y)
            EXPECT_LE(runsIn([&](int x) { return alphaAt(image, x, y); }, image.width()), 1) << "row " << y;
        for (int x = 0; x < image.width(); ++x)
            EXPECT_LE(runsIn([&](int y) { return alphaAt(image, x, y); }, image.height()), 1) << "column " << x;
        // An empty picture would pass the counts above, since they allow 0, so the centre must
        // really be painted. Four pixels per point make even the 6 by 6 card 24 pixels wide.
        EXPECT_EQ(rgbAt(image, image.width() / 2, image.height() / 2), Studio::raised.light);
    }
}

// Text that fills a whole pixel at the centre of the label, in the colour the label draws with.
struct AccentButton {
    QWidget window;
    // Owned by the window once it is in the layout, so it must not be deleted separately.
    QLabel* label;

    explicit AccentButton(Appearance appearance)
    {
        window.setPalette(paletteFor(appearance));
        auto* layout = new QVBoxLayout(&window);
        // Two full-block characters, centred, so that the pixel ink() reads at the middle is
        // covered by solid text and not by the background or a softened edge.
        label = new QLabel(QString::fromUtf8("\u2588\u2588"));
        QFont font("DejaVu Sans Mono");
        font.setPixelSize(40);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        OnAccentLabel::apply(*label);
        window.resize(160, 100);
    }
    // Grabs the label anew on each call, so it reports the colour drawn in the state the label and
    // its window are in now.
    uint32_t ink()
    {
        auto image = label->grab().toImage();
        return rgbAt(image, image.width() / 2, image.height() / 2);
    }
};

TEST_F(StudioWidgetsTest, onAccentInkOnlyWhileEnabledInTheActiveWindow)
{
    for (auto appearance : { Appearance::aqua, Appearance::darkAqua }) {
        SCOPED_TRACE(Studio::systemName(appearance));
        uint32_t ink = Studio::onAccentInk.resolve(appearance);
        AccentButton button(appearance);
        // rgb() puts an opaque alpha in the top byte, and the mask removes it so the value can be
        // compared with Studio's 24-bit colours: 0xFF1A2B3C becomes 0x1A2B3C.
        uint32_t system = button.label->palette().color(QPalette::Inactive, QPalette::WindowText).rgb() & 0xFFFFFF;
        // If the system's colour were the same as the accent ink, the checks below could not tell
        // the two apart.
        ASSERT_NE(system, ink);

        button.window.show();
        QApplication::setActiveWindow(&button.window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&button.window));
        EXPECT_EQ(button.ink(), ink) << "enabled, in the active window";

        // The window is still active here, so being disabled is the one thing that changes the
        // colour. The label is enabled again afterwards, so that the last check depends on the
        // window alone.
        button.label->setEnabled(false);
        EXPECT_EQ(button.ink(), button.label->palette().color(QPalette::Disabled, QPalette::WindowText).rgb() & 0xFFFFFF)
            << "disabled keeps the system's colour";
        button.label->setEnabled(true);

        // A second window takes the activation away while the first stays shown and its label
        // enabled.
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        EXPECT_EQ(button.ink(), system) << "an inactive window keeps the system's colour";
    }
}

TEST_F(StudioWidgetsTest, onAccentInkFollowsASwitchOfAppearance)
{
    AccentButton button(Appearance::aqua);
    button.window.show();
    QApplication::setActiveWindow(&button.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&button.window));
    EXPECT_EQ(button.ink(), Studio::onAccentInk.light);

    // Only the window's palette changes; OnAccentLabel::apply is not called again. The label has
    // to pick the change up through the palette it inherits and switch its ink by itself.
    button.window.setPalette(paletteFor(Appearance::darkAqua));
    EXPECT_EQ(button.ink(), Studio::onAccentInk.dark);
}

// Whether some pixel of `image` is `color`, give or take the rounding of its edges.
bool shows(const QImage& image, const QColor& color)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            auto pixel = image.pixelColor(x, y);
            // Adds up the differences of the three channels and ignores alpha. Against (100, 50,
            // 20), a pixel of (104, 47, 25) is 4 + 3 + 5 = 12 away and still counts; at 13 it no
            // longer does.
            if (std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green()) + std::abs(pixel.blue() - color.blue()) <= 12)
                return true;
        }
    return false;
}

TEST_F(StudioWidgetsTest, theThemesInkReachesCheckedControlsAndTheButtonsInkedWithIt)
{
    platform::sim::SimEnvironment env;
    ui::ViewEnvironment environment { env.platform().workspace };
    const auto& amber = Studio::Theme::named("amber");
    // Made current before the controls are built, so the checkbox and the radio button take amber
    // from the theme, while the flat button below is handed the same ink directly.
    Studio::setCurrent(amber);
    for (bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget window;
        // The callback returns a definite answer, so the window's look follows the loop and not
        // the simulated system. It copies dark, and so does not depend on the loop variable.
        ui::followLook(window, environment, [dark] { return std::optional<bool>(dark); });
        auto* column = new QVBoxLayout(&window);
        auto* check = new QCheckBox(QStringLiteral("Open Velmot at login"));
        auto* radio = new QRadioButton(QStringLiteral("Dark"));
        auto* inked = new QPushButton(QStringLiteral("Use a Different Key\u2026"));
        inked->setFlat(true);
        ui::setInk(*inked, amber.ink());
        auto* secondary = new QPushButton(QStringLiteral("Not now"));
        secondary->setFlat(true);
        ui::setInk(*secondary, Studio::textSecondary);
        // The four pointers have different types, so the list's element type has to be spelled
        // out.
        for (QWidget* widget : std::initializer_list<QWidget*> { check, radio, inked, secondary })
            column->addWidget(widget);
        check->setChecked(true);
        radio->setChecked(true);
        window.resize(320, 200);
        // The window is never shown, so the layout is run by hand; otherwise the controls would be
        // grabbed before they had their places and sizes.
        column->activate();
        auto appearance = dark ? Appearance::darkAqua : Appearance::aqua;
        QColor ink = Studio::qcolor(amber.ink().resolve(appearance));
        EXPECT_TRUE(shows(check->grab().toImage(), ink)) << "a checked checkbox or switch";
        EXPECT_TRUE(shows(radio->grab().toImage(), ink)) << "a chosen radio button";
        EXPECT_TRUE(shows(inked->grab().toImage(), ink)) << "a button's text in the ink";
        EXPECT_TRUE(shows(secondary->grab().toImage(), Studio::qcolor(Studio::textSecondary.resolve(appearance))))
            << "a button's text in the secondary colour";
    }
    // The checks above are EXPECTs, which do not leave the test, so this line is reached even when
    // one fails. An ASSERT before it could return early and leave amber current for the tests that
    // follow.
    Studio::setCurrent(Studio::Theme::named("ocean"));
}

// The edge of every kind of control, on the window's surface and on a card, against the ground
// beside it in each of the four looks: its weakest side stands at least 3:1. A checkbox's or radio
// button's edge is its box's ring; a field's, a button's and a pop-up button's is the control's
// own. The figures go to <build>/gallery/control-contrast.txt.
TEST_F(StudioWidgetsTest, everyControlsEdgeStandsOutFromItsGroundInEveryLook)
{
    struct Look {
        const char* name;
        bool dark;
        bool increaseContrast;
    };
    const Look looks[] = { { "light", false, false }, { "dark", true, false }, { "light-contrast", false, true },
        { "dark-contrast", true, true } };
    auto folder = std::filesystem::path(VELMOT_BUILD_DIR) / "gallery";
    std::filesystem::create_directories(folder);
    // Opening the stream empties an existing file, so it holds the figures of the latest run
    // alone. The folder is created first because a stream does not make one.
    std::ofstream figures(folder / "control-contrast.txt");
    for (const auto& look : looks) {
        ui::DisplaySettings display { .increaseContrast = look.increaseContrast, .darkAppearance = look.dark };
        // The callback keeps its own copy of the settings, and followLook below gets no override,
        // so the window's look comes entirely from this entry of the table.
        ui::ViewEnvironment environment([display] { return display; }, {});
        QWidget window;
        ui::followLook(window, environment);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(16, 16, 16, 16);
        auto* card = ui::studioCard(environment);
        auto* inCard = new QVBoxLayout(card);
        inCard->setContentsMargins(12, 12, 12, 12);
        std::vector<std::pair<std::string, QWidget*>> controls;
        for (auto* layout : { column, inCard }) {
            std::string where = layout == column ? " on the surface" : " on a card";
            auto* field = new QLineEdit;
            field->setPlaceholderText(QStringLiteral("over and out"));
            auto* picker = new QComboBox;
            picker->addItem(QStringLiteral("Apple Intelligence, on this Mac"));
            auto* prominent = new ui::ProminentButton(QStringLiteral("Download and Use"));
            // Disabled on purpose, as its label in the list says; this is the state whose edge is
            // measured.
            prominent->setEnabled(false);
            for (auto [name, control] : std::initializer_list<std::pair<const char*, QWidget*>> {
                     { "checkbox", new QCheckBox(QStringLiteral("Also copy to the clipboard")) },
                     { "radio button", new QRadioButton(QStringLiteral("Dark")) },
                     { "text field", field },
                     { "push button", new QPushButton(QStringLiteral("Save")) },
                     { "pop-up button", picker },
                     { "prominent button, disabled", prominent },
                 }) {
                // Aligned left, a control keeps its own width instead of being stretched across
                // the column, so its rectangle is the one it draws its edge on. The layout also
                // hands the control to the window or the card, which deletes it.
                layout->addWidget(control, 0, Qt::AlignLeft);
                controls.emplace_back(name + where, control);
            }
        }
        column->addWidget(card);
        window.resize(360, 640);
        column->activate();
        QImage image = window.grab().toImage();
        for (const auto& [name, control] : controls) {
            SCOPED_TRACE(std::string(look.name) + ", " + name);
            QRect edge = control->rect();
            // A push button is a QAbstractButton as well, so the second cast sorts it out again
            // and it keeps its whole rectangle. For a checkbox or radio button the style is asked
            // where the indicator sits, since the text beside it has no edge.
            if (auto* box = qobject_cast<QAbstractButton*>(control); box && !qobject_cast<QPushButton*>(box)) {
                QStyleOptionButton option;
                option.initFrom(box);
                option.text = box->text();
                bool radio = qobject_cast<QRadioButton*>(box) != nullptr;
                edge = box->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, box);
            }
            // Moves the rectangle from the control's coordinates to the window's, because a single
            // picture of the whole window serves for all controls.
            edge.moveTopLeft(control->mapTo(&window, edge.topLeft()));
            // The ground is read three pixels left of the edge, so there must be room for it. A
            // field at the window's margin of 16 is read at 13; one in the card, at 16 + 12 = 28,
            // is read at 25, which is still on the card.
            ASSERT_GE(edge.left(), 4);
            ASSERT_TRUE(image.rect().contains(edge));
            QColor ground = image.pixelColor(edge.left() - 3, edge.center().y());
            // The strongest pixel within three of each side's middle, going in: the weakest side.
            auto side = [&](QPoint from, QPoint step) {
                // Starts at 1, the contrast of a colour with itself and the lowest there is.
                double best = 1;
                for (int i = 0; i < 3; ++i)
                    best = std::max(best, test::contrast(image.pixelColor(from + step * i), ground));
                return best;
            };
            QPoint middle = edge.center();
            // QRect's right() and bottom() are the last column and row inside the rectangle, so
            // all four walks start on the control and go inwards. With sides of 4.2, 3.1, 5.0 and
            // 4.0 the result is 3.1: one faint side is enough to fail.
            double weakest = std::min({ side({ edge.left(), middle.y() }, { 1, 0 }), side({ edge.right(), middle.y() }, { -1, 0 }),
                side({ middle.x(), edge.top() }, { 0, 1 }), side({ middle.x(), edge.bottom() }, { 0, -1 }) });
            // Written before the check, so a failing control appears in the file too. The figure
            // is rounded to two decimals but the check is not: 2.996 is written as 3 and still
            // fails.
            figures << look.name << ", " << name << ": " << ground.name().toStdString() << " ground, edge "
                    << std::round(weakest * 100) / 100 << ":1\n";
            EXPECT_GE(weakest, 3.0) << "on " << ground.name().toStdString();
        }
    }
}

} // namespace
} // namespace velmot
