#include "velmot/ui/view/ScreenSpace.hpp"

namespace velmot::ui {

double primaryHeight(const platform::Screens& screens)
{
    auto all = screens.all();
    return all.empty() ? 0 : all.front().frame.maxY();
}

QRectF qtRect(const platform::Rect& rect, const platform::Screens& screens)
{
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
    if (!index || *index >= all.size())
        return std::nullopt;
    return all[*index];
}

} // namespace velmot::ui
