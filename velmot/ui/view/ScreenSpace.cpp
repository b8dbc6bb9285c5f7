/*
 * Converts rectangles and screen lists between Qt's top-left space and the bottom-left one, and
 * keeps a receiver informed of the real screens. Both directions go through the same flip about
 * the primary screen's height, so the primary screen has to stand first in each list.
 * DesktopScreens answers each screen signal by reading the whole list again, so it keeps no screen
 * state of its own.
 */
#include "velmot/ui/view/ScreenSpace.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace velmot::ui {

double primaryHeight(const platform::Screens& screens)
{
    auto all = screens.all();
    return all.empty() ? 0 : all.front().frame.maxY();
}

QRectF qtRect(const platform::Rect& rect, const platform::Screens& screens)
{
    // With a primary screen 900 high, a frame at y 100 and 50 high lands at 900 - 100 - 50 = 750
    // in Qt's space.
    return flipped(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height), primaryHeight(screens));
}

platform::Rect screenRect(const QRectF& rect, const platform::Screens& screens)
{
    QRectF up = flipped(rect, primaryHeight(screens));
    return { { up.x(), up.y() }, { up.width(), up.height() } };
}

std::optional<platform::Screen> mainScreen(const platform::Screens& screens)
{
    auto all = screens.all();
    auto index = screens.mainIndex();
    // The list and the index come from two separate calls, so the index is checked against the
    // list before it is used.
    if (!index || *index >= all.size())
        return std::nullopt;
    return all[*index];
}

std::vector<platform::Screen> bottomLeftScreens(const std::vector<QtScreenArea>& screens)
{
    std::vector<platform::Screen> placed;
    if (screens.empty())
        return placed;
    // Qt's space starts at the primary screen's top-left corner, as the bottom-left one starts at
    // its bottom-left corner: only y turns over.
    qreal height = screens.front().geometry.height();
    auto bottomLeft = [height](const QRectF& rect) {
        QRectF up = flipped(rect, height);
        return platform::Rect { { up.x(), up.y() }, { up.width(), up.height() } };
    };
    // A second screen 1080 high whose top is level with a primary of 900 gets y 900 - 0 - 1080 =
    // -180: its bottom lies below the primary's.
    for (const auto& screen : screens)
        placed.push_back({ bottomLeft(screen.geometry), bottomLeft(screen.available) });
    return placed;
}

std::vector<platform::Screen> desktopScreens()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    std::vector<QtScreenArea> areas;
    auto* primary = QGuiApplication::primaryScreen();
    // The primary goes in first because bottomLeftScreens takes the height for the flip from the
    // first entry; the loop below then leaves it out.
    if (primary)
        areas.push_back({ primary->geometry(), primary->availableGeometry() });
    for (auto* screen : QGuiApplication::screens())
        if (screen != primary)
            areas.push_back({ screen->geometry(), screen->availableGeometry() });
    return bottomLeftScreens(areas);
}

DesktopScreens::DesktopScreens(std::function<void(std::vector<platform::Screen>)> apply)
    : apply_(std::move(apply))
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    // A screen plugged in later needs its own geometry connections, or its later changes of size
    // and work area would go unnoticed.
    connect(application, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        follow(screen);
        changed();
    });
    connect(application, &QGuiApplication::screenRemoved, this, &DesktopScreens::changed);
    connect(application, &QGuiApplication::primaryScreenChanged, this, &DesktopScreens::changed);
    for (auto* screen : QGuiApplication::screens())
        follow(screen);
    // This calls `apply` before the constructor returns, so whatever it captures must be ready by
    // then.
    changed();
}

void DesktopScreens::follow(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &DesktopScreens::changed);
    connect(screen, &QScreen::availableGeometryChanged, this, &DesktopScreens::changed);
}

void DesktopScreens::changed()
{
    // An empty list is held back, so while there are no screens the receiver keeps the last ones
    // it was given.
    if (auto screens = desktopScreens(); !screens.empty())
        apply_(std::move(screens));
}

} // namespace velmot::ui
