/*
 * Declares a widget over the dictation settings, plus the function that makes the pane's content.
 * The constructor fills the column through the private build steps, and from then on refresh()
 * brings the model's changes into the widgets. The widget pointers are plain and start as null,
 * and ownership lies with Qt's parent chain. The accessors hand out these same pointers, so a
 * caller gets null for a part that was not built.
 */
#pragma once

#include "velmot/ui/model/DictationPaneModel.hpp"
#include "velmot/ui/model/PasteAccess.hpp"
#include "velmot/ui/model/RephraseSectionModel.hpp"
#include "velmot/ui/settings/PaneHost.hpp"

#include <QWidget>

#include <iosfwd>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace velmot::ui {

class FailureLine;
class PasteAccessRow;
class RephraseSection;
class SymbolLine;

// The Dictation pane's widgets over its models: the push-to-talk key, hands-free with the stop
// phrase, the idle microphone, the take's switches with the clipboard-access row, and the
// Rephrase section; without the agent's menu bar only the sentence that says so.
class DictationPane : public QWidget {
public:
    DictationPane(DictationPaneModel& model, PasteAccessRowModel& paste, RephraseSectionModel& rephrase,
        bool canRecord, ViewEnvironment& environment, platform::RunLoop& loop, QWidget* parent = nullptr);

    QLabel* keyField() const { return keyField_; }
    // Null when the pane was made with canRecord false, as well as without a menu bar.
    QPushButton* recordButton() const { return record_; }
    SymbolLine* keyWarning() const { return keyWarning_; }
    QLabel* stickyKeysNote() const { return stickyNote_; }
    QLabel* notRunning() const { return notRunning_; }
    QCheckBox* handsFree() const { return sticky_; }
    // The rows are deleted and made again when the list of keys changes, so do not keep these
    // pointers across a model change.
    const std::vector<QRadioButton*>& latchRows() const { return latchRows_; }
    QCheckBox* phraseSwitch() const { return phraseOn_; }
    QLineEdit* phraseField() const { return phrase_; }
    QPushButton* phraseSave() const { return phraseSave_; }
    const std::vector<QRadioButton*>& micRows() const { return micRows_; }
    QCheckBox* overlaySwitch() const { return overlay_; }
    QCheckBox* previewSwitch() const { return preview_; }
    QLabel* previewNote() const { return previewNote_; }
    QCheckBox* clipboardSwitch() const { return clipboard_; }
    QCheckBox* fillersSwitch() const { return fillers_; }
    PasteAccessRow* pasteRow() const { return pasteRow_; }
    RephraseSection* rephrase() const { return rephrase_; }
    FailureLine* failureLine() const { return failure_; }

private:
    void buildKeySection(QVBoxLayout& stack, ViewEnvironment& environment, bool canRecord);
    void buildHandsFree(QVBoxLayout& stack, ViewEnvironment& environment);
    void buildMicrophone(QVBoxLayout& stack, ViewEnvironment& environment);
    void buildTakeSections(QVBoxLayout& stack, ViewEnvironment& environment, PasteAccessRowModel& paste);
    void refresh();
    // Called from refresh(); latch rows are made and deleted here and not in the build steps.
    void refreshLatchRows();

    // Not owned: the model must outlive the pane.
    DictationPaneModel& model_;
    QLabel* keyField_ = nullptr;
    QPushButton* record_ = nullptr;
    SymbolLine* keyWarning_ = nullptr;
    QLabel* keyNote_ = nullptr;
    QWidget* stickyBox_ = nullptr;
    QLabel* stickyNote_ = nullptr;
    QLabel* notRunning_ = nullptr;
    QCheckBox* sticky_ = nullptr;
    QVBoxLayout* latchList_ = nullptr;
    QButtonGroup* latchGroup_ = nullptr;
    std::vector<QRadioButton*> latchRows_;
    // The model's names for latchRows_, index by index, in the model's own spelling. It is also
    // the record of the list last built, against which a new list is compared.
    std::vector<std::string> latchNames_;
    QCheckBox* phraseOn_ = nullptr;
    QLineEdit* phrase_ = nullptr;
    QPushButton* phraseSave_ = nullptr;
    // One row for each preset, in preset order, with the custom row last.
    std::vector<QRadioButton*> micRows_;
    QCheckBox* overlay_ = nullptr;
    QCheckBox* preview_ = nullptr;
    QLabel* previewNote_ = nullptr;
    QCheckBox* clipboard_ = nullptr;
    QCheckBox* recall_ = nullptr;
    QCheckBox* fillers_ = nullptr;
    PasteAccessRow* pasteRow_ = nullptr;
    RephraseSection* rephrase_ = nullptr;
    FailureLine* failure_ = nullptr;
    // Holds the subscription whose callback runs refresh() on this pane; as the last member it is
    // the first to be destroyed.
    platform::Subscription changes_;
};

// The builder of the Dictation pane's content; a failed direct write also prints a line on `err`.
PaneBuilder dictationPaneBuilder(platform::Platform& platform, std::ostream& err);

} // namespace velmot::ui
