// Writes the brand's pictures into the build folder, for a person to look at:
// <build>/brand/glyph-<state>@1x.png and @2x.png, glyph-sheet.png (every state at 1x and 2x,
// enlarged 8 times, on a menu-bar grey), tray-<state>.png in a tray's 22-pixel slot and tray-sheet.png
// (all of them enlarged), tile-64@2x-light.png and -dark.png (the tile view on a
// light and a dark window) and icon_<size>.png for every image of the app icon's iconset.

#include "BuildPaths.hpp"
#include "ui/BrandRender.hpp"
#include "velmot/ui/menu/AppIcon.hpp"
#include "velmot/ui/menu/BrandMark.hpp"
#include "velmot/ui/menu/BrandTile.hpp"
#include "velmot/ui/menu/StudioColor.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QPalette>

#include <filesystem>

namespace velmot {
namespace {

using BrandMark::State;

std::filesystem::path galleryFolder()
{
    auto folder = std::filesystem::path(VELMOT_BUILD_DIR) / "brand";
    std::filesystem::create_directories(folder);
    return folder;
}

void save(const QImage& image, const std::filesystem::path& path)
{
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
}

QImage tileOn(Studio::Appearance appearance)
{
    test::qtApp();
    BrandTile tile(64);
    QPalette palette = tile.palette();
    palette.setColor(QPalette::Window, Studio::qcolor(Studio::surface.resolve(appearance)));
    tile.setPalette(palette);
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Studio::qcolor(Studio::surface.resolve(appearance)));
    tile.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(BrandGalleryTest, writesEveryGlyphStateTheTileAndTheIconSizes)
{
    auto folder = galleryFolder();

    constexpr int kZoom = 8;
    constexpr int kGap = 4;
    int cell = static_cast<int>(BrandMark::widestGlyph()) * 2;
    QImage sheet((cell + kGap) * 2 * kZoom, (36 + kGap) * 6 * kZoom, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0xE8, 0xE8, 0xE8));
    QPainter sheetPainter(&sheet);
    int row = 0;
    for (auto state : BrandMark::kStates) {
        int column = 0;
        for (qreal scale : { 1.0, 2.0 }) {
            auto glyph = test::render(BrandMark::glyphImage(state), scale);
            save(glyph, folder / (std::string("glyph-") + test::stateName(state) + (scale == 1 ? "@1x.png" : "@2x.png")));
            // Enlarged without smoothing, so every device pixel shows as a square.
            QImage plain = glyph.copy();
            plain.setDevicePixelRatio(1);
            int zoom = kZoom * (scale == 1 ? 2 : 1);
            sheetPainter.drawImage(QRect(column * (cell + kGap) * kZoom, row * (36 + kGap) * kZoom,
                                       plain.width() * zoom, plain.height() * zoom),
                plain);
            ++column;
        }
        ++row;
    }
    sheetPainter.end();
    save(sheet, folder / "glyph-sheet.png");

    // As a tray shows them: each state in its 22-pixel slot, and all of them enlarged side by side
    // on a panel's light grey.
    constexpr int kSlot = 22;
    QImage traySheet((kSlot + kGap) * 6 * kZoom, kSlot * kZoom, QImage::Format_ARGB32_Premultiplied);
    traySheet.fill(QColor(0xDD, 0xDD, 0xDD));
    QPainter trayPainter(&traySheet);
    int slot = 0;
    for (auto state : BrandMark::kStates) {
        auto tray = test::renderInSlot(BrandMark::glyphImage(state), kSlot);
        save(tray, folder / (std::string("tray-") + test::stateName(state) + ".png"));
        trayPainter.drawImage(QRect(slot++ * (kSlot + kGap) * kZoom, 0, kSlot * kZoom, kSlot * kZoom), tray);
    }
    trayPainter.end();
    save(traySheet, folder / "tray-sheet.png");

    save(tileOn(Studio::Appearance::aqua), folder / "tile-64@2x-light.png");
    save(tileOn(Studio::Appearance::darkAqua), folder / "tile-64@2x-dark.png");

    for (const auto& image : AppIcon::kIconsetImages) {
        auto icon = test::renderSquare(image.pixels, 1, [](QPainter& painter, QRectF rect) {
            BrandMark::drawIcon(&painter, rect, BrandMark::kAppIconLook);
        });
        save(icon, folder / image.name);
    }
}

} // namespace
} // namespace velmot
