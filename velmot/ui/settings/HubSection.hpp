#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace velmot::ui {

class SymbolView;
class ViewEnvironment;

// A titled card of a settings pane: the title (13 points semibold, secondary ink, a header for
// assistive technologies), then a card holding the caller's content and, when given, a note.
class HubSection : public QWidget {
public:
    HubSection(const std::string& title, std::optional<std::string> note, ViewEnvironment& environment,
        QWidget* parent = nullptr);

    // Where the caller puts the content, above the note.
    QVBoxLayout* content() const { return content_; }
    QLabel* title() const { return title_; }
    QLabel* note() const { return note_; }

private:
    QLabel* title_;
    QVBoxLayout* content_;
    QLabel* note_ = nullptr;
};

// A hint under a control: 12 points, secondary ink, wrapping, 20 points in when indented.
QWidget* hubNote(const std::string& text, bool indented);

// A pane's failure line: the warning symbol and the sentence in the error ink, 12 points.
class FailureLine : public QWidget {
public:
    explicit FailureLine(QWidget* parent = nullptr);
    void setText(const std::optional<std::string>& text);
    QLabel* label() const { return label_; }

private:
    QLabel* label_;
};

} // namespace velmot::ui
