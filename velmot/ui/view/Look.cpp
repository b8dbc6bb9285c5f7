#include "velmot/ui/view/Look.hpp"

#include "velmot/ui/menu/StudioCard.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/view/Bindings.hpp"

#include "velmot/ui/platform/WindowManager.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace velmot::ui {

namespace {
void useStudioStyle();
} // namespace

QPalette studioPalette(Studio::Appearance appearance, const Studio::Theme& theme)
{
    useStudioStyle();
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
// Copies the watched window's palette to the sheet now and at each change of it; it goes with the
// sheet.
class WindowLook final : public QObject {
public:
    WindowLook(QWidget& sheet, QWidget& window)
        : QObject(&sheet)
        , sheet_(sheet)
        , window_(&window)
    {
        window.installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::PaletteChange)
            apply();
        return false;
    }

private:
    void apply()
    {
        if (window_ && sheet_.palette() != window_->palette())
            sheet_.setPalette(window_->palette());
    }

    QWidget& sheet_;
    QPointer<QWidget> window_;
};
} // namespace

void followWindowLook(QWidget& sheet, QWidget& window) { new WindowLook(sheet, window); }

namespace {
// Draws the edge once the widget has drawn its background; it goes with the widget.
class Edge final : public QObject {
public:
    explicit Edge(QWidget& drawn)
        : QObject(&drawn)
    {
        drawn.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            QPainter painter(widget);
            painter.setPen(QPen(widget->palette().color(QPalette::Dark), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        return false;
    }
};
} // namespace

void edgeWithoutWindowManager(QWidget& drawn)
{
    if (!platform::windowManagerRuns())
        new Edge(drawn);
}

namespace {
// Calls apply() again whenever the watched widget's palette changes: its window turned light or
// dark, or a theme was chosen. Lives as long as the widget.
class PaletteFollower : public QObject {
public:
    explicit PaletteFollower(QWidget& watched)
        : QObject(&watched)
    {
        watched.installEventFilter(this);
    }

protected:
    virtual void apply() = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange)
            apply();
        return false;
    }
};

// Keeps a view's text colour resolved for its window's appearance. Qt tells a view of a change of
// its window's palette through PaletteChange; the view's own text colour is set explicitly, so it
// is resolved again there.
class Ink : public PaletteFollower {
public:
    Ink(QWidget& content, const Studio::Dynamic& ink)
        : PaletteFollower(content)
        , content_(content)
        , ink_(ink)
    {
        setObjectName(QStringLiteral("velmot-ink"));
    }
    void set(const Studio::Dynamic& ink)
    {
        ink_ = ink;
        apply();
    }

private:
    void apply() override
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
            // A flat button draws its title in the button text colour.
            palette.setColor(QPalette::Active, QPalette::ButtonText, color);
            palette.setColor(QPalette::Inactive, QPalette::ButtonText, color);
            content_.setPalette(palette);
        }
        applying_ = false;
    }

    QWidget& content_;
    Studio::Dynamic ink_;
    bool applying_ = false;
};

// Draws a button's symbol again in the colour of its title, or in its own ink, whenever the
// button's palette changes (its window turned light or dark, a theme was chosen).
class SymbolIcon : public PaletteFollower {
public:
    SymbolIcon(QAbstractButton& button, std::string symbol, qreal points, std::optional<Studio::Dynamic> ink)
        : PaletteFollower(button)
        , button_(button)
        , symbol_(std::move(symbol))
        , points_(points)
        , ink_(ink)
    {
        setObjectName(QStringLiteral("velmot-symbol-icon"));
        apply();
    }

private:
    void apply() override
    {
        QColor color = ink_ ? Studio::color(*ink_, button_) : button_.palette().color(QPalette::Active, button_.foregroundRole());
        if (color == drawn_)
            return;
        drawn_ = color;
        button_.setIcon(symbolIcon(symbol_, points_, color));
    }

    QAbstractButton& button_;
    std::string symbol_;
    qreal points_;
    std::optional<Studio::Dynamic> ink_;
    QColor drawn_;
};

// The appearance a control is drawn in, judged by its window's colour.
Studio::Appearance appearanceOf(const QStyleOption& option)
{
    bool dark = option.palette.color(QPalette::Window).lightnessF() < 0.5;
    return dark ? Studio::Appearance::darkAqua : Studio::Appearance::aqua;
}

QColor resolved(const Studio::Dynamic& dynamic, const QStyleOption& option) { return Studio::qcolor(dynamic.resolve(appearanceOf(option))); }

// The Studio look's part of the style. A checked checkbox, switch or radio button is filled with
// the theme's ink (the palette's highlight) and marked in the colour on it; an unchecked one is
// the raised fill in a ring of the control border. Fields, push buttons and pop-up buttons are
// edged in the control border too: the base style's edge is a shade of the window that nearly
// vanishes on white or on a dark card. The control with the keyboard focus is ringed in the ink.
class StudioStyle final : public QProxyStyle {
public:
    explicit StudioStyle(const QString& base)
        : QProxyStyle(base)
    {
        setObjectName(QStringLiteral("velmot-studio-style"));
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        switch (element) {
        case PE_IndicatorCheckBox:
        case PE_IndicatorRadioButton:
            if ((option->state & State_On) && !(option->state & State_Enabled))
                break;
            drawIndicator(element, *option, *painter);
            return;
        case PE_PanelLineEdit:
            if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option); frame && frame->lineWidth > 0) {
                drawEdged(*option, *painter, kFieldRadius, option->palette.color(QPalette::Base));
                return;
            }
            break;
        case PE_FrameLineEdit:
            drawEdged(*option, *painter, kFieldRadius, std::nullopt);
            return;
        case PE_PanelButtonCommand:
            if (drawButton(*option, *painter))
                return;
            break;
        case PE_FrameFocusRect:
            // A push button or a pop-up button rings its own edge, a tool button its whole place
            // (the base style's place, inside it, runs through the title); any other control rings
            // the place the base style names (a checkbox's title).
            if (!(option->state & State_HasFocus) || qobject_cast<const QPushButton*>(widget) || qobject_cast<const QComboBox*>(widget))
                return;
            drawFocusRing(QRectF(qobject_cast<const QToolButton*>(widget) ? widget->rect() : option->rect), kButtonRadius, *option, *painter);
            return;
        default:
            break;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        // A flat button has no edge to ring: the ring goes round the whole button.
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element == CE_PushButton && button && (button->features & QStyleOptionButton::Flat) && (option->state & State_HasFocus)
            && (option->state & State_Enabled))
            drawFocusRing(QRectF(option->rect), kButtonRadius, *option, *painter);
    }

private:
    static constexpr qreal kFieldRadius = 4;
    static constexpr qreal kButtonRadius = 5;

    // Two device-independent pixels of the ink just inside `rect`, away from what it surrounds.
    static void drawFocusRing(const QRectF& rect, qreal radius, const QStyleOption& option, QPainter& painter)
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(option.palette.color(QPalette::Active, QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
        painter.restore();
    }

    // A control's edge in the control border (or the ink while it has the focus), over `fill`
    // when one is given.
    static void drawEdged(const QStyleOption& option, QPainter& painter, qreal radius, std::optional<QColor> fill)
    {
        QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(resolved(Studio::controlBorder, option), 1));
        painter.setBrush(fill ? QBrush(*fill) : QBrush(Qt::NoBrush));
        painter.drawRoundedRect(box, radius, radius);
        painter.restore();
        if ((option.state & State_HasFocus) && (option.state & State_Enabled))
            drawFocusRing(QRectF(option.rect), radius, option, painter);
    }

    // A push button or a pop-up button: the raised fill in its edge, a little darker while held
    // down. A tool button keeps the base style's panel.
    static bool drawButton(const QStyleOption& option, QPainter& painter)
    {
        if (!qstyleoption_cast<const QStyleOptionButton*>(&option))
            return false;
        bool down = option.state & (State_Sunken | State_On);
        QColor fill = option.palette.color(QPalette::Button);
        drawEdged(option, painter, kButtonRadius, down ? fill.darker(112) : fill);
        return true;
    }

    static void drawIndicator(PrimitiveElement element, const QStyleOption& option, QPainter& painter)
    {
        bool on = option.state & State_On;
        bool enabled = option.state & State_Enabled;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
        auto shape = [&] {
            if (element == PE_IndicatorRadioButton)
                painter.drawEllipse(box);
            else
                painter.drawRoundedRect(box, 3, 3);
        };
        if (!on) {
            QColor ring = resolved(Studio::controlBorder, option);
            if (!enabled)
                painter.setOpacity(0.5);
            painter.setPen(QPen(ring, 1));
            painter.setBrush(resolved(Studio::raised, option));
            shape();
            if (option.state & State_NoChange) {
                painter.setPen(QPen(ring, std::max(1.5, box.width() / 8), Qt::SolidLine, Qt::RoundCap));
                painter.drawLine(QPointF(box.left() + box.width() * 0.28, box.center().y()),
                    QPointF(box.right() - box.width() * 0.28, box.center().y()));
            }
            painter.restore();
            return;
        }
        QColor fill = option.palette.color(QPalette::Highlight);
        QColor mark = option.palette.color(QPalette::HighlightedText);
        painter.setPen(QPen(fill.darker(115), 1));
        painter.setBrush(fill);
        shape();
        if (element == PE_IndicatorRadioButton) {
            double dot = box.width() * 0.36;
            painter.setPen(Qt::NoPen);
            painter.setBrush(mark);
            painter.drawEllipse(box.center(), dot / 2, dot / 2);
        } else {
            QPainterPath tick;
            tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
            tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
            tick.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.30);
            painter.setPen(QPen(mark, std::max(1.5, box.width() / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(tick);
        }
        painter.restore();
    }
};

void useStudioStyle()
{
    // One style serves every window of the process.
    if (!dynamic_cast<StudioStyle*>(QApplication::style()))
        QApplication::setStyle(new StudioStyle(QApplication::style()->name()));
}

} // namespace

void setSymbolIcon(QAbstractButton& button, std::string symbol, qreal points, std::optional<Studio::Dynamic> ink)
{
    delete button.findChild<SymbolIcon*>(QStringLiteral("velmot-symbol-icon"), Qt::FindDirectChildrenOnly);
    new SymbolIcon(button, std::move(symbol), points, ink);
}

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
