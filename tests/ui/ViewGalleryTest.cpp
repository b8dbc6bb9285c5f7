// Renders every registered view (Gallery.hpp) into <build>/gallery/<name>-<look>@2x.png, with
// <look> one of light, dark, light-contrast and dark-contrast.

#include "BuildPaths.hpp"
#include "ui/Gallery.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/view/Look.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <filesystem>

namespace velmot::test {
namespace {

using namespace std::chrono_literals;

// Draws each registered view in four looks and checks the saved pictures. Every round makes its
// own simulated machine, builds and shows the view, lets ten simulated seconds pass, fits the
// height and renders to a PNG, which is read back for its size and corner pixel. A Look gives the
// end of the file name and the two display settings for one round.
struct Look {
    const char* name;
    bool dark;
    bool increaseContrast;
};

constexpr Look kLooks[] = {
    { "light", false, false },
    { "dark", true, false },
    { "light-contrast", false, true },
    { "dark-contrast", true, true },
};

TEST(ViewGalleryTest, rendersEveryRegisteredViewInEveryLook)
{
    qtApp();
    auto folder = std::filesystem::path(VELMOT_BUILD_DIR) / "gallery";
    std::filesystem::create_directories(folder);
    // Without this, an empty registry would pass with nothing drawn.
    ASSERT_FALSE(galleryViews().empty());
    for (const auto& view : galleryViews()) {
        for (const auto& look : kLooks) {
            SCOPED_TRACE(view.name + " " + look.name);
            platform::sim::SimEnvironment env;
            platform::QtEventPump pump(env.runLoop());
            ui::DisplaySettings display { .increaseContrast = look.increaseContrast, .darkAppearance = look.dark };
            ui::ViewEnvironment environment([display] { return display; }, {});
            GalleryContext context { env, environment, look.dark };
            // Declared after the environment and the context, so the shot and its widget are
            // destroyed before what they were built from.
            auto shot = view.build(context);
            QWidget& widget = shot->widget();
            ui::followLook(widget, environment);
            widget.show();
            QApplication::setActiveWindow(&widget);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
            env.advance(10s); // work started on appear answers
            // Text that came in meanwhile may wrap onto more lines.
            int height = widget.hasHeightForWidth() ? widget.heightForWidth(widget.width()) : widget.sizeHint().height();
            // The width stays. A view that asks for 300 but has a minimum of 320 gets 320.
            widget.resize(widget.width(), std::max(height, widget.minimumSizeHint().height()));
            env.runUntilIdle();
            auto appearance = environment.appearance();

            // With a pixel ratio of 2 the painting still uses widget coordinates, so a view 440
            // wide fills 880 pixels.
            QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            // A new QImage holds undefined pixels; the clear corner tested below depends on this
            // fill.
            image.fill(Qt::transparent);
            widget.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
            auto path = folder / (view.name + "-" + look.name + "@2x.png");
            ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;

            QImage written(QString::fromStdString(path.string()));
            EXPECT_EQ(written.size(), widget.size() * 2);
            // rgb() carries alpha in its top byte, so the mask turns 0xFF202020 into 0x202020
            // before comparing.
            if (shot->onWindowSurface())
                EXPECT_EQ(written.pixelColor(0, 0).rgb() & 0xFFFFFF, Studio::surface.resolve(appearance)) << "the window's surface";
            else
                EXPECT_EQ(written.pixelColor(0, 0).alpha(), 0) << "a clear corner";
            widget.hide();
            env.runUntilIdle();
        }
    }
}

} // namespace
} // namespace velmot::test
