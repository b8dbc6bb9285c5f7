/*
 * Builds the pane for login start, theme, appearance, the meaning of ⌘Q, the settings file and
 * uninstalling. Theme and appearance choices reach the model by button id, each id being an index
 * into the list the buttons were made from. The model's changes come back through one subscription
 * to refresh(), which also opens and closes the uninstall dialog by comparing whether the model
 * has a sheet with whether a dialog exists. The builder at the end carries a failure text from one
 * content object to the next.
 */
#include "velmot/ui/settings/GeneralPane.hpp"

#include "velmot/core/Studio.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/settings/HubSection.hpp"
#include "velmot/ui/settings/PaneParts.hpp"
#include "velmot/ui/settings/UninstallSheet.hpp"
#include "velmot/ui/view/Bindings.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/PlainLabel.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace velmot::ui {

namespace {

    // One line that loses its head to fit its width, as a path does: the file's name stays.
    class HeadElided final : public PlainLabel {
    public:
        // The label's text() holds only the shortened form, so the whole text is kept here to be
        // cut afresh at each new width.
        void setWhole(const QString& text)
        {
            whole_ = text;
            fit();
        }

    protected:
        void resizeEvent(QResizeEvent* event) override
        {
            QLabel::resizeEvent(event);
            fit();
        }

    private:
        // Shortens from the left to the present width: a path such as /a/b/c.txt that does not fit
        // might show as …/c.txt. The comparison skips setText when nothing changes, since setting
        // a text can ask the layout for another pass and so lead back to resizeEvent.
        void fit()
        {
            auto shown = fontMetrics().elidedText(whole_, Qt::ElideLeft, contentsRect().width());
            if (shown != text())
                setText(shown);
        }

        QString whole_;
    };

    // A given colour makes a fixed icon, as the theme rows need; without one the icon is left to
    // setSymbolIcon on the button.
    QRadioButton* row(std::string_view title, std::string_view symbol, std::optional<QColor> color, QWidget* parent)
    {
        auto* button = new QRadioButton(qtext(title), parent);
        button->setFont(platform::qfont({ 13 }));
        if (color)
            button->setIcon(symbolIcon(symbol, 13, *color));
        else
            setSymbolIcon(*button, std::string(symbol), 13);
        return button;
    }

    // There is no default case, so a compiler can warn about a mode that is not listed. The system
    // mode leaves the switch and shares the last return with any value outside the enum.
    std::string_view appearanceTitle(AppearanceMode mode)
    {
        switch (mode) {
        case AppearanceMode::light:
            return "Light";
        case AppearanceMode::dark:
            return "Dark";
        case AppearanceMode::system:
            break;
        }
        return "Match System";
    }

    std::string_view appearanceSymbol(AppearanceMode mode)
    {
        switch (mode) {
        case AppearanceMode::light:
            return "sun.max";
        case AppearanceMode::dark:
            return "moon";
        case AppearanceMode::system:
            break;
        }
        return "circle.lefthalf.filled";
    }

    // Checks the row at `index` in an exclusive group, or none.
    void checkOnly(QButtonGroup& group, int index)
    {
        // checkedId() is -1 when nothing is checked, so asking for -1 on a clear group also ends
        // here.
        if (group.checkedId() == index)
            return;
        // Both blockers are needed: the group sends its own signals beside the button's, and its
        // idToggled is what writes to the model. Exclusivity is lifted because Qt does not let the
        // checked button of an exclusive group be unchecked, which index -1 requires.
        QSignalBlocker quiet(group);
        group.setExclusive(false);
        for (auto* button : group.buttons()) {
            QSignalBlocker still(button);
            button->setChecked(group.id(button) == index);
        }
        group.setExclusive(true);
    }

    // Owns the model that the pane refers to, so it must outlive the widget. The failure passed in
    // is one that an earlier content left behind, if there was one.
    class GeneralContent final : public PaneContent {
    public:
        GeneralContent(GeneralPaneModel::Facilities facilities, const PaneContext& context,
            GeneralPaneModel::ThemeChanged changed, std::optional<std::string> failure)
            : environment_(context.environment)
            , model_(std::move(facilities), context.navigation, std::move(changed), std::move(failure))
        {
        }
        QWidget* makeWidget() override { return new GeneralPane(model_, environment_); }

    private:
        ViewEnvironment& environment_;
        GeneralPaneModel model_;
    };

} // namespace

GeneralPane::GeneralPane(GeneralPaneModel& model, ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , environment_(environment)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(24);

    auto* startup = new HubSection("Startup", model.startupNote(), environment);
    startupNote_ = startup->note();
    login_ = new QCheckBox(QStringLiteral("Open Velmot at login"));
    login_->setFont(platform::qfont({ 13 }));
    bindToggle(*login_, model, model.launchAtLogin);
    startup->content()->addWidget(login_);
    stack->addWidget(startup);

    auto* theme = new HubSection("Theme",
        "The colour of buttons, switches and checkboxes in Velmot's windows. The menu bar icon and the recording "
        "overlay stay as they are.",
        environment);
    themeGroup_ = new QButtonGroup(this);
    // The running index becomes the button's id, and the handler below uses it to look up
    // Theme::all(). Buttons must therefore be added in the list's order: the third theme gets id 2
    // and is read back as all()[2].
    int index = 0;
    for (const auto& entry : Studio::Theme::all()) {
        auto* button = row(entry.label, "circle.fill", QColor::fromRgb(entry.fill), this);
        button->setObjectName(qtext(entry.id));
        themeGroup_->addButton(button, index++);
        themes_.push_back(button);
        theme->content()->addWidget(button);
    }
    QObject::connect(themeGroup_, &QButtonGroup::idToggled, this, [&model](int id, bool on) {
        // A new choice toggles twice, the old id off and the new one on; only the latter is
        // written.
        if (on)
            model.theme.set(std::string(Studio::Theme::all()[static_cast<size_t>(id)].id));
    });
    stack->addWidget(theme);

    auto* appearance = new HubSection("Appearance", std::nullopt, environment);
    appearanceGroup_ = new QButtonGroup(this);
    index = 0;
    for (auto mode : kAppearanceModes) {
        auto* button = row(appearanceTitle(mode), appearanceSymbol(mode), std::nullopt, this);
        button->setObjectName(qtext(appearanceName(mode)));
        appearanceGroup_->addButton(button, index++);
        appearances_.push_back(button);
        appearance->content()->addWidget(button);
    }
    QObject::connect(appearanceGroup_, &QButtonGroup::idToggled, this, [&model](int id, bool on) {
        if (on)
            model.pickAppearance(kAppearanceModes[static_cast<size_t>(id)]);
    });
    stack->addWidget(appearance);

    auto* closing = new HubSection("Closing", std::nullopt, environment);
    auto* commandQ = new QButtonGroup(this);
    closes_ = new QRadioButton(QStringLiteral("Closes this window, Velmot keeps listening"));
    quits_ = new QRadioButton(QStringLiteral("Quits Velmot"));
    for (auto* button : { closes_, quits_ }) {
        button->setFont(platform::qfont({ 13 }));
        closing->content()->addWidget(button);
    }
    commandQ->addButton(closes_, 0);
    commandQ->addButton(quits_, 1);
    QObject::connect(commandQ, &QButtonGroup::idToggled, this, [&model](int id, bool on) {
        if (on)
            model.commandQQuits.set(id == 1);
    });
    closing->content()->addWidget(
        hubNote("Quitting takes the push-to-talk key down with it. ⌘W always just closes the window.", true));
    stack->addWidget(closing);

    auto* file = new HubSection("Settings file",
        "Everything here, plus a few options that have no control yet. A hand edit to one of the switches under "
        "Dictation applies from the next take; anything else from the next restart.",
        environment);
    auto* fileRow = new QHBoxLayout;
    fileRow->setSpacing(8);
    path_ = new HeadElided;
    path_->setFont(platform::qfont({ 12, platform::FontWeight::regular, false, true }));
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The size hint of a long path would otherwise push the pane wider. An ignored hint with a
    // minimum of 1 lets the layout give the label whatever width is left, and the label cuts its
    // text to that.
    path_->setMinimumWidth(1);
    path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setInk(*path_, Studio::textSecondary);
    fileRow->addWidget(path_, 1);
    fileRow->addSpacing(8);
    reveal_ = new QPushButton(QStringLiteral("Show in Finder"));
    QObject::connect(reveal_, &QPushButton::clicked, this, [&model] { model.showSettingsFile(); });
    fileRow->addWidget(reveal_);
    file->content()->addLayout(fileRow);
    stack->addWidget(file);

    auto* removal = new HubSection("Uninstall", "Removes Velmot, its speech models, settings, caches and logs from this Mac.",
        environment);
    uninstall_ = new QPushButton(QStringLiteral("Uninstall Velmot…"));
    QObject::connect(uninstall_, &QPushButton::clicked, this, [&model] { model.startUninstall(); });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(uninstall_);
    buttonRow->addStretch(1);
    removal->content()->addLayout(buttonRow);
    stack->addWidget(removal);

    failure_ = new FailureLine;
    stack->addWidget(failure_);

    changes_ = model.onChange([this] { refresh(); });
    refresh();
}

// The subscription goes first, so that no change runs refresh() during the teardown. The dialog is
// a child of the window, not of this pane, so Qt would not delete it along with the pane.
GeneralPane::~GeneralPane()
{
    changes_ = {};
    delete dialog_;
}

void GeneralPane::refresh()
{
    login_->setEnabled(model_.loginSwitchEnabled());
    startupNote_->setText(QString::fromStdString(model_.startupNote()));
    // A theme id that is not in the list leaves this at -1, which clears the whole group.
    int theme = -1;
    for (size_t index = 0; index < Studio::Theme::all().size(); ++index)
        if (Studio::Theme::all()[index].id == model_.theme.get())
            theme = static_cast<int>(index);
    checkOnly(*themeGroup_, theme);
    for (size_t index = 0; index < kAppearanceModes.size(); ++index)
        if (kAppearanceModes[index] == model_.appearance())
            checkOnly(*appearanceGroup_, static_cast<int>(index));
    {
        QSignalBlocker quietCloses(closes_);
        QSignalBlocker quietQuits(quits_);
        (model_.commandQQuits ? quits_ : closes_)->setChecked(true);
    }
    auto path = QString::fromStdString(model_.settingsPath());
    path_->setToolTip(plainToolTip(path));
    static_cast<HeadElided*>(path_)->setWhole(path);
    failure_->setText(model_.failure());
    if (model_.sheet() && !dialog_)
        presentSheet();
    else if (!model_.sheet() && dialog_) {
        // dialog_ is cleared before the dialog is hidden, so a refresh() set off by hiding finds
        // no dialog to close again. It is deleteLater rather than delete because this can run
        // inside the dialog's own finished signal, by way of dismissSheet() and the model's change
        // callback.
        QDialog* dialog = dialog_;
        dialog_ = nullptr;
        sheet_ = nullptr;
        dialog->hide();
        dialog->deleteLater();
        // The keyboard goes back to the window, on the button that opened the sheet.
        if (isVisible()) {
            window()->activateWindow();
            uninstall_->setFocus(Qt::OtherFocusReason);
        }
    }
}

// Called by refresh() only when the model has a sheet and no dialog exists, so model_.sheet() can
// be dereferenced. open() returns at once and leaves the dialog window-modal; its end is reported
// later through finished.
void GeneralPane::presentSheet()
{
    dialog_ = new QDialog(window(), Qt::Sheet | Qt::Dialog);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setWindowTitle(QStringLiteral("Uninstall Velmot"));
    auto* layout = new QVBoxLayout(dialog_);
    layout->setContentsMargins(0, 0, 0, 0);
    followWindowLook(*dialog_, *window());
    sheet_ = new UninstallSheet(*model_.sheet(), environment_, nullptr, window());
    layout->addWidget(sheet_);
    // The sheet is as tall as what it shows now: the stuck state's few lines draw as one stack.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    edgeWithoutWindowManager(*sheet_);
    // Dismissed by any means (Escape, the window's end of its sheets): the plan goes.
    QObject::connect(dialog_, &QDialog::finished, this, [this] { model_.dismissSheet(); });
    dialog_->open();
}

PaneBuilder generalPaneBuilder(GeneralPaneModel::Facilities facilities)
{
    // Shared by the builder's copies and the callbacks it makes, so a failure reported by one
    // content is still there after that content is gone.
    auto carried = std::make_shared<std::optional<std::string>>();
    return [facilities, carried](const PaneContext& context) -> std::unique_ptr<PaneContent> {
        auto& navigation = context.navigation;
        // Stores first and raises second: content built in answer to the new theme generation must
        // find the failure already in place.
        auto changed = [carried, &navigation](const std::optional<std::string>& failure) {
            *carried = failure;
            navigation.raiseThemeGeneration();
        };
        // The exchange empties the slot as it reads, so a stored failure goes to one content
        // object and the next starts without it.
        return std::make_unique<GeneralContent>(facilities, context, std::move(changed), std::exchange(*carried, std::nullopt));
    };
}

} // namespace velmot::ui
