#include "velmot/ui/view/Look.hpp"

#include "velmot/ui/menu/StudioCard.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/view/Bindings.hpp"

#include <QEvent>
#include <QWidget>

namespace velmot::ui {

QPalette studioPalette(Studio::Appearance appearance, const Studio::Theme& theme)
{
    auto color = [appearance](const Studio::Dynamic& dynamic) { return Studio::qcolor(dynamic.resolve(appearance)); };
    QColor ink = Studio::qcolor(theme.ink().resolve(appearance));
    QColor secondary = color(Studio::textSecondary);

    QPalette palette;
    palette.setColor(QPalette::Window, color(Studio::surface));
    palette.setColor(QPalette::WindowText, color(Studio::textPrimary));
    palette.setColor(QPalette::Base, color(Studio::raised));
    palette.setColor(QPalette::AlternateBase, color(Studio::surface));
    palette.setColor(QPalette::Text, color(Studio::textPrimary));
    palette.setColor(QPalette::Button, color(Studio::raised));
    palette.setColor(QPalette::ButtonText, color(Studio::textPrimary));
    palette.setColor(QPalette::PlaceholderText, secondary);
    palette.setColor(QPalette::Light, color(Studio::raised));
    palette.setColor(QPalette::Midlight, color(Studio::lineSubtle));
    palette.setColor(QPalette::Mid, color(Studio::lineSubtle));
    palette.setColor(QPalette::Dark, color(Studio::controlBorder));
    palette.setColor(QPalette::Shadow, color(Studio::controlBorder));
    palette.setColor(QPalette::Highlight, ink);
    palette.setColor(QPalette::HighlightedText, color(Studio::onAccentInk));
    palette.setColor(QPalette::Link, ink);
    palette.setColor(QPalette::ToolTipBase, color(Studio::raised));
    palette.setColor(QPalette::ToolTipText, color(Studio::textPrimary));
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        palette.setColor(QPalette::Disabled, role, secondary);
    return palette;
}

void followLook(QWidget& window, ViewEnvironment& environment, std::function<std::optional<bool>()> dark)
{
    auto apply = [&window, &environment, dark = std::move(dark)] {
        auto appearance = environment.appearance(dark ? dark() : std::nullopt);
        window.setPalette(studioPalette(appearance, environment.theme()));
    };
    apply();
    keepWhileAlive(window, environment.onChange(apply));
}

namespace {
// Keeps a view's text colour resolved for its window's appearance. Qt tells a view of a change of
// its window's palette through PaletteChange; the view's own text colour is set explicitly, so it
// is resolved again there.
class Ink : public QObject {
public:
    Ink(QWidget& content, const Studio::Dynamic& ink)
        : QObject(&content)
        , content_(content)
        , ink_(ink)
    {
        setObjectName(QStringLiteral("velmot-ink"));
        content.installEventFilter(this);
    }
    void set(const Studio::Dynamic& ink)
    {
        ink_ = ink;
        apply();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange)
            apply();
        return false;
    }

private:
    void apply()
    {
        if (applying_)
            return;
        applying_ = true;
        QColor color = Studio::color(ink_, content_);
        QPalette palette = content_.palette();
        if (palette.color(QPalette::Active, QPalette::WindowText) != color || palette.color(QPalette::Inactive, QPalette::WindowText) != color) {
            palette.setColor(QPalette::Active, QPalette::WindowText, color);
            palette.setColor(QPalette::Inactive, QPalette::WindowText, color);
            palette.setColor(QPalette::Active, QPalette::Text, color);
            palette.setColor(QPalette::Inactive, QPalette::Text, color);
            content_.setPalette(palette);
        }
        applying_ = false;
    }

    QWidget& content_;
    Studio::Dynamic ink_;
    bool applying_ = false;
};
} // namespace

void setInk(QWidget& content, const Studio::Dynamic& ink)
{
    if (auto* existing = content.findChild<Ink*>(QStringLiteral("velmot-ink"), Qt::FindDirectChildrenOnly)) {
        existing->set(ink);
        return;
    }
    (new Ink(content, ink))->set(ink);
}

StudioCard* studioCard(ViewEnvironment& environment, QWidget* parent)
{
    auto* card = new StudioCard(parent);
    auto apply = [card, &environment] {
        card->setContrast(environment.display().increaseContrast ? StudioCard::Contrast::increased : StudioCard::Contrast::standard);
    };
    apply();
    keepWhileAlive(*card, environment.onChange(apply));
    return card;
}

} // namespace velmot::ui
