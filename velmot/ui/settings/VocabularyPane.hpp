#pragma once

#include "velmot/ui/model/VocabularyPaneModel.hpp"
#include "velmot/ui/settings/PaneHost.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velmot::ui {

class SymbolLine;

// The Vocabulary pane's widgets over its model: the starter while the file holds no terms, the
// editor, Save and Show in Finder, and the status.
class VocabularyPane : public QWidget {
public:
    VocabularyPane(VocabularyPaneModel& model, ViewEnvironment& environment, QWidget* parent = nullptr);

    QWidget* starter() const { return starter_; }
    QPlainTextEdit* editor() const { return editor_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* showInFinder() const { return reveal_; }
    QLabel* status() const { return status_; }
    SymbolLine* failure() const { return failure_; }

private:
    void refresh();

    VocabularyPaneModel& model_;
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
