#pragma once

#include <QLabel>
#include <QString>

namespace velmot::ui {

// A label that shows its text as written. In Qt's automatic format a label draws a text that looks
// like markup as markup, so a served model's id, a typed address or a device's name could show a
// heading, or hide the rest of a sentence behind a comment. Every label of ours is one of these,
// those with our own fixed words too, so none depends on where its words came from.
class PlainLabel : public QLabel {
public:
    explicit PlainLabel(QWidget* parent = nullptr);
    explicit PlainLabel(const QString& text, QWidget* parent = nullptr);
};

// A tooltip that shows `text` as written: Qt draws a tip that looks like markup as markup. A text
// that does not look like markup is given back as it is, so it is laid out as before.
QString plainToolTip(const QString& text);

// A menu row's or a button's title that shows `text` as written: an "&" in it marks no key.
QString plainTitle(QString text);

} // namespace velmot::ui
