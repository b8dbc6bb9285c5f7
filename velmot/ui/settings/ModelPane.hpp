#pragma once

#include "velmot/ui/model/ModelPaneModel.hpp"
#include "velmot/ui/settings/PaneHost.hpp"

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velmot::ui {

class FailureLine;
class HubSection;
class SymbolLine;

// The Model pane's widgets over its model: the built-in models by family, then the oMLX
// section with the served models, the server address and the API key.
class ModelPane : public QWidget {
public:
    ModelPane(ModelPaneModel& model, ViewEnvironment& environment, QWidget* parent = nullptr);

    // What a row shows: its name, its state words, its detail line and its buttons.
    struct Row {
        std::string id;
        std::string name;
        std::string state;
        std::string detail;
        std::vector<ModelPaneModel::Action> actions;
        bool operator==(const Row&) const = default;
    };

    const std::vector<Row>& builtInRows() const { return builtIn_; }
    const std::vector<Row>& servedRows() const { return served_; }
    // A row's button, by the model id and the button's title (nullptr when not shown).
    QPushButton* button(const std::string& id, ModelPaneModel::Action action) const;
    SymbolLine* statusFailure() const { return statusFailure_; }
    QLabel* notRunning() const { return notRunning_; }
    HubSection* omlxSection() const { return omlx_; }
    QLabel* servedText() const { return servedText_; }
    QLineEdit* hostField() const { return host_; }
    QPushButton* connectButton() const { return connect_; }
    QPushButton* thisMacButton() const { return thisMac_; }
    QLabel* hostWarning() const { return hostWarning_; }
    QWidget* keyRow() const { return keyRow_; }
    QLineEdit* keyField() const { return key_; }
    QPushButton* saveKeyButton() const { return saveKey_; }
    QPushButton* clearKeyButton() const { return clearKey_; }
    QLabel* keyStorageNote() const { return keyNote_; }
    QPushButton* dashboardButton() const { return dashboard_; }
    FailureLine* failureLine() const { return failure_; }

private:
    void buildFamilies(QVBoxLayout& content);
    void buildOMLX(QVBoxLayout& stack, ViewEnvironment& environment);
    void refresh();
    void refreshRows();
    // Gives the keyboard to the new row `row` (a model id), on its control named `control`.
    void keepFocusIn(const QString& row, const QString& control);
    void orderTabs();
    QWidget* rowWidget(const Row& row, const std::string& secondLine);

    ModelPaneModel& model_;
    std::vector<Row> builtIn_;
    std::vector<Row> served_;
    std::vector<QVBoxLayout*> families_;
    std::vector<QWidget*> rowWidgets_;
    QVBoxLayout* servedList_ = nullptr;
    SymbolLine* statusFailure_ = nullptr;
    QLabel* notRunning_ = nullptr;
    HubSection* omlx_ = nullptr;
    QLabel* servedText_ = nullptr;
    QLineEdit* host_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* thisMac_ = nullptr;
    QLabel* hostWarning_ = nullptr;
    QWidget* keyRow_ = nullptr;
    QLineEdit* key_ = nullptr;
    QPushButton* saveKey_ = nullptr;
    QPushButton* clearKey_ = nullptr;
    QLabel* keyNote_ = nullptr;
    QPushButton* dashboard_ = nullptr;
    QPushButton* get_ = nullptr;
    FailureLine* failure_ = nullptr;
    platform::Subscription changes_;
};

// The builder of the Model pane's content, fresh on every opening of the pane.
PaneBuilder modelPaneBuilder(platform::Platform& platform);

} // namespace velmot::ui
