#pragma once

// What a person sees of a text that Qt may take for markup: a label in the automatic format, a
// tooltip or a message box draws a text that looks like markup as markup.

#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QWidget>

#include <string>
#include <vector>

namespace velmot::test {

// The words `text` shows in `format`, as Qt decides it: markup drawn, its tags and comments gone.
inline QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText)
{
    bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

inline QString shownText(const QLabel& label) { return shownText(label.text(), label.textFormat()); }

// Each label under `root` that is not set to plain text, by its name and the start of its text: any
// of them would draw markup in what it is given.
inline std::vector<std::string> labelsNotPlain(const QWidget& root)
{
    std::vector<std::string> found;
    for (const auto* label : root.findChildren<QLabel*>())
        if (label->textFormat() != Qt::PlainText)
            found.push_back(label->objectName().toStdString() + " \"" + label->text().left(40).toStdString() + "\"");
    return found;
}

} // namespace velmot::test
