#include "velmot/ui/view/PlainLabel.hpp"

#include <QTextDocument>

namespace velmot::ui {

PlainLabel::PlainLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

PlainLabel::PlainLabel(const QString& text, QWidget* parent)
    : PlainLabel(parent)
{
    setText(text);
}

QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // Kept on its lines as a plain tip is, not wrapped as markup would be.
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString plainTitle(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

} // namespace velmot::ui
