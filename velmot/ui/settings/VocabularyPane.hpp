#pragma once

#include "velmot/ui/model/VocabularyPaneModel.hpp"
#include "velmot/ui/settings/PaneHost.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace velmot::ui {

class SymbolLine;

// The Vocabulary pane's widgets over its model: the starter while the file holds no terms, the
// editor, Save and Show in Finder, and the status.
//
// A long text goes into the editor a few thousand lines per pass of the event loop, so the pane is
// drawn with its first lines at once; anything that could edit the text (a key, input, a drop, the
// context menu) first puts in the rest.
class VocabularyPane : public QWidget {
public:
    VocabularyPane(VocabularyPaneModel& model, ViewEnvironment& environment, QWidget* parent = nullptr);

    QWidget* starter() const { return starter_; }
    QPlainTextEdit* editor() const { return editor_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* showInFinder() const { return reveal_; }
    QLabel* status() const { return status_; }
    SymbolLine* failure() const { return failure_; }

    // The editor still waits for part of the text.
    bool filling() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void replaceText(const std::string& text);
    // Where the lines put in by one pass from `from` end.
    size_t linesEnd(size_t from) const;
    // Puts the next lines into the editor; answers whether any are left.
    bool fillMore();
    void finishFilling();
    void placeCaret();

    VocabularyPaneModel& model_;
    // The model's text the editor holds, or is being filled with from `restAt_` on while
    // `pending_`, and where the caret goes once the text is in (none once placed).
    std::string shown_;
    size_t restAt_ = 0;
    bool pending_ = false;
    int caret_ = 0;
    QTimer* filler_;
    QWidget* starter_;
    QPlainTextEdit* editor_;
    QPushButton* save_;
    QPushButton* reveal_;
    QLabel* status_;
    SymbolLine* failure_;
    platform::Subscription changes_;
};

// The builder of the Vocabulary pane's content, on the file `url` answers when the pane is built.
PaneBuilder vocabularyPaneBuilder(platform::Platform& platform, std::function<std::filesystem::path()> url);

} // namespace velmot::ui
