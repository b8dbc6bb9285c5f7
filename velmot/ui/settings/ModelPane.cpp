/*
 * Builds the Model settings pane and redraws it from its ModelPaneModel at each change the model
 * reports. Data goes round in one loop: clicks and typed text call the model, the model notifies
 * its subscriber, and `refresh` copies the model's state back into the widgets. The fixed controls
 * are made once in the constructor, while the model rows are thrown away and rebuilt whenever what
 * they show differs. `refresh` therefore needs the widgets built first, and the Tab order is set
 * after the rows because new rows bring new buttons. Without a menu bar, a notice and a failure
 * line take the place of the controls.
 */
#include "velmot/ui/settings/ModelPane.hpp"

#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/settings/HubSection.hpp"
#include "velmot/ui/settings/PaneParts.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/PlainLabel.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace velmot::ui {

namespace {

    using Action = ModelPaneModel::Action;
    using RowState = ModelPaneModel::RowState;

    // Shown in place of the models and the server controls when the model reports no menu bar.
    constexpr std::string_view kNotRunning = "The model belongs to the running Velmot, which is not this process. Open "
                                             "the settings from the menu bar icon.";
    constexpr std::string_view kModelsNote = "Parakeet is chosen for you and downloads the first time Velmot starts. "
                                             "These models run on this Mac: your audio is transcribed here and not "
                                             "uploaded. The network is used to download the weights, once per model.";
    // The model id a row widget stands for.
    constexpr const char* kRowId = "velmotModelRow";
    constexpr std::string_view kRemoveTip = "Deletes the weights from this Mac. Choosing it again downloads it again.";

    // A heading with its blurb, and the engine whose models are listed under it.
    struct Family {
        std::string_view title;
        std::string_view blurb;
        Engine engine;
    };
    // The order here is the order on screen and the index into `families_`: entry 1 fills
    // `families_[1]`. A model whose engine has no entry still gets a Row, but no widget.
    constexpr Family kFamilies[] = {
        { "Parakeet", "Fast, and the default. Built for Apple Silicon.", Engine::parakeet },
        { "Whisper", "Slower, and better on accents and mixed languages.", Engine::whisper },
    };

    // Owns the pane's model and tells it when the pane is on screen. The widget it makes keeps
    // only a reference to that model, so this object has to outlive the widget.
    class ModelContent final : public PaneContent {
    public:
        ModelContent(platform::Platform& platform, const PaneContext& context)
            : environment_(context.environment)
            , model_(std::make_unique<ModelPaneModel>(platform, context.menuBar))
        {
        }
        QWidget* makeWidget() override { return new ModelPane(*model_, environment_); }

    protected:
        void appeared() override { model_.setOnScreen(true); }
        void disappeared() override { model_.setOnScreen(false); }

    private:
        ViewEnvironment& environment_;
        ModelOnScreen<ModelPaneModel> model_;
    };

    // The object name of a row's button, the model id and the action's title joined by a slash: id
    // `a` with title `T` gives `a/T`. `button` looks buttons up by it, and `keepFocusIn` finds the
    // same button again after a rebuild, so both sides must form the name here.
    QString buttonName(const std::string& id, Action action)
    {
        return QString::fromStdString(id + "/" + ModelPaneModel::title(action));
    }

    // A row without margins of its own, so that it lines up with the texts above and below it.
    QHBoxLayout* bareRow(int spacing)
    {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(spacing);
        return row;
    }

} // namespace

// Without a menu bar only `notRunning_` and `failure_` are made and the other widget pointers stay
// null, which `refresh` relies on by returning early in that case.
ModelPane::ModelPane(ModelPaneModel& model, ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    auto* stack = paneStack(*this);
    if (!model.hasMenuBar()) {
        notRunning_ = notRunningSection(*stack, "Transcription model", kNotRunning, environment);
    } else {
        statusFailure_ = new SymbolLine("exclamationmark.triangle.fill", Studio::errorInk);
        stack->addWidget(statusFailure_);
        auto* models = new HubSection("Transcription model", std::string(kModelsNote), environment);
        buildFamilies(*models->content());
        stack->addWidget(models);
        buildOMLX(*stack, environment);
    }
    failure_ = new FailureLine;
    stack->addWidget(failure_);

    // Subscribed only once the widgets exist, since `refresh` writes to them without null checks.
    // The subscription reports later changes, so the first fill is a direct call.
    changes_ = model.onChange([this] { refresh(); });
    refresh();
}

// Lays out the headings and one empty layout per family; `refreshRows` puts the rows in. The
// layouts are pushed in the order of `kFamilies`, which lets one index serve both.
void ModelPane::buildFamilies(QVBoxLayout& content)
{
    bool first = true;
    for (const auto& family : kFamilies) {
        // The divider goes between families, so two families get one.
        if (!first)
            content.addWidget(new Divider(4));
        first = false;
        auto* title = new PlainLabel(qtext(family.title));
        title->setFont(platform::qfont({ 15, platform::FontWeight::semibold }));
        setInk(*title, Studio::textPrimary);
        content.addWidget(title);
        content.addWidget(inkText(std::string(family.blurb), 12, Studio::textSecondary));
        auto* rows = new QVBoxLayout;
        rows->setSpacing(0);
        content.addLayout(rows);
        families_.push_back(rows);
    }
}

void ModelPane::buildOMLX(QVBoxLayout& stack, ViewEnvironment& environment)
{
    omlx_ = new HubSection("Custom models through oMLX", model_.sectionNote(), environment);
    auto* content = omlx_->content();
    servedList_ = new QVBoxLayout;
    servedList_->setSpacing(0);
    content->addLayout(servedList_);
    servedText_ = inkText("", 12, Studio::textSecondary);
    content->addWidget(servedText_);

    auto* server = new QVBoxLayout;
    server->setSpacing(4);
    auto* hostRow = bareRow(8);
    // The field and the Connect button end in the same `saveHost`, which takes no text: the
    // address reaches the model beforehand, through `setTypedHost`.
    host_ = entryField(QString::fromStdString(OMLX::defaultHost().absoluteString()), 240, QStringLiteral("oMLX server address"),
        [this](std::string text) { model_.setTypedHost(std::move(text)); }, [this] { model_.saveHost(); });
    hostRow->addWidget(host_, 1);
    connect_ = actionButton(QStringLiteral("Connect"), [this] { model_.saveHost(); });
    hostRow->addWidget(connect_);
    thisMac_ = actionButton(QStringLiteral("Use This Mac"), [this] { model_.useThisMac(); });
    hostRow->addWidget(thisMac_);
    hostRow->addStretch(1);
    server->addLayout(hostRow);
    hostWarning_ = inkText("", 12, Studio::errorInk);
    server->addWidget(hostWarning_);
    content->addLayout(server);

    // A widget rather than a bare layout, so that one `setVisible` hides the field, its buttons
    // and the note together.
    keyRow_ = new QWidget;
    auto* keyStack = new QVBoxLayout(keyRow_);
    keyStack->setContentsMargins(0, 0, 0, 0);
    keyStack->setSpacing(4);
    auto* keyRow = bareRow(8);
    // Unlike the address field, this one gets no second callback: here the key is saved through
    // the Save button alone.
    key_ = entryField(QStringLiteral("oMLX API key"), 240, QStringLiteral("oMLX API key"),
        [this](std::string text) { model_.setTypedKey(std::move(text)); });
    key_->setEchoMode(QLineEdit::Password);
    keyRow->addWidget(key_, 1);
    saveKey_ = actionButton(QStringLiteral("Save"), [this] { model_.saveKey(); });
    keyRow->addWidget(saveKey_);
    clearKey_ = actionButton(QStringLiteral("Clear"), [this] { model_.clearKey(); });
    keyRow->addWidget(clearKey_);
    keyRow->addStretch(1);
    keyStack->addLayout(keyRow);
    keyNote_ = inkText("", 12, Studio::textSecondary);
    keyStack->addWidget(keyNote_);
    content->addWidget(keyRow_);

    auto* links = bareRow(8);
    get_ = actionButton(QStringLiteral("Get oMLX"), [this] { model_.getOMLX(); });
    links->addWidget(get_);
    dashboard_ = actionButton(QStringLiteral("Open oMLX Dashboard"), [this] { model_.openDashboard(); });
    links->addWidget(dashboard_);
    links->addStretch(1);
    content->addLayout(links);
    stack.addWidget(omlx_);
}

// Builds one row, texts on the left and buttons on the right. The widget has no parent until the
// caller adds it to a layout, which also decides where it appears.
QWidget* ModelPane::rowWidget(const Row& row, const std::string& secondLine)
{
    auto* widget = new QWidget;
    widget->setProperty(kRowId, QString::fromStdString(row.id));
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* label = bareRow(8);
    auto* name = new PlainLabel(QString::fromStdString(row.name));
    name->setFont(platform::qfont({ 13, platform::FontWeight::medium }));
    setInk(*name, Studio::textPrimary);
    label->addWidget(name);
    // The state picks the look, while the words come from `row.state`. An idle row shows neither,
    // active and failed get a badge, and the remaining states are work under way, with a spinner.
    auto state = model_.state(row.id);
    if (state == RowState::active)
        label->addWidget(new Badge(row.state, Studio::current().ink()));
    else if (state == RowState::failed)
        label->addWidget(new Badge(row.state, Studio::errorInk));
    else if (state != RowState::idle) {
        label->addWidget(new Spinner);
        label->addWidget(inkText(row.state, 11, Studio::textSecondary, false));
    }
    label->addStretch(1);
    texts->addLayout(label);
    texts->addWidget(inkText(secondLine, 12, Studio::textSecondary));
    line->addLayout(texts, 1);
    for (auto action : row.actions) {
        auto* button = new QPushButton(plainTitle(QString::fromStdString(ModelPaneModel::title(action))));
        button->setObjectName(buttonName(row.id, action));
        button->setAccessibleName(QString::fromStdString(ModelPaneModel::accessibilityLabel(action, row.name)));
        if (action == Action::remove)
            button->setToolTip(qtext(kRemoveTip));
        // The id is captured by value because the Row it came from is replaced at the next
        // rebuild. With the pane as context object, the connection ends when the pane is
        // destroyed.
        QObject::connect(button, &QPushButton::clicked, this, [this, id = row.id, action] {
            switch (action) {
            case Action::remove:
                // An id the registry does not find removes nothing.
                if (auto found = ModelRegistry::find(id))
                    model_.remove(*found);
                return;
            case Action::use:
                // Use on the model already active goes to `useActive` and stops here; on another
                // model it leaves the switch and is a plain choice.
                if (model_.state(id) == RowState::active) {
                    model_.useActive(id);
                    return;
                }
                break;
            case Action::downloadAndUse:
            case Action::tryAgain:
                break;
            }
            // Reached by the download and retry actions, and by Use on a model that is not active.
            model_.choose(id);
        });
        line->addWidget(button, 0, Qt::AlignVCenter);
    }
    return widget;
}

// Rebuilds the rows when their contents changed, in this order: compare, note the focus, make the
// new rows, hand the focus over, retire the old ones.
void ModelPane::refreshRows()
{
    std::vector<Row> builtIn;
    for (const auto& model : ModelRegistry::shared())
        builtIn.push_back({ model.id, model.displayName, model_.stateText(model.id), model_.detail(model), model_.actions(model) });
    std::vector<Row> served;
    for (const auto& name : model_.served()) {
        auto id = ModelRegistry::omlxID(name);
        served.push_back({ id, name, model_.stateText(id), "served by oMLX", model_.servedActions(name) });
    }
    // Equal rows keep their widgets, and with them the focus and a press in progress. Only Row's
    // fields are compared, so anything new that a row displays has to become a field of Row to be
    // redrawn.
    if (builtIn == builtIn_ && served == served_)
        return;
    // The control with the keyboard (the button just clicked, often) may go with its row.
    QWidget* focus = QApplication::focusWidget();
    // Kept as names, not pointers, because the focused widget goes away with its row. Both stay
    // empty when the keyboard is outside the rows.
    QString focusedRow, focusedControl;
    for (auto* widget : rowWidgets_)
        if (focus && (widget == focus || widget->isAncestorOf(focus))) {
            focusedRow = widget->property(kRowId).toString();
            focusedControl = focus->objectName();
        }
    // Empties the member at once, so that `keepFocusIn` and `button` find new rows only, never the
    // ones about to go.
    auto old = std::exchange(rowWidgets_, {});
    builtIn_ = std::move(builtIn);
    served_ = std::move(served);
    // `builtIn_` was filled in the registry's order, so `models[index]` is the model behind
    // `builtIn_[index]`. If row 2 has the engine of `kFamilies[1]`, it goes into `families_[1]`.
    auto models = ModelRegistry::shared();
    for (size_t index = 0; index < builtIn_.size(); ++index) {
        for (size_t family = 0; family < std::size(kFamilies); ++family) {
            if (models[index].engine != kFamilies[family].engine)
                continue;
            auto* widget = rowWidget(builtIn_[index], builtIn_[index].detail);
            families_[family]->addWidget(widget);
            widget->show();
            rowWidgets_.push_back(widget);
        }
    }
    for (const auto& row : served_) {
        auto* widget = rowWidget(row, row.detail);
        servedList_->addWidget(widget);
        widget->show();
        rowWidgets_.push_back(widget);
    }
    if (!served_.empty()) {
        // Listed among the row widgets so that the next rebuild removes it too. It carries no
        // model id, so the search for a focused row passes it by.
        auto* divider = new Divider(4);
        servedList_->addWidget(divider);
        divider->show();
        rowWidgets_.push_back(divider);
    }
    // Done before the old rows are hidden, since Qt moves the focus by itself when the widget
    // holding it is hidden.
    if (!focusedRow.isEmpty())
        keepFocusIn(focusedRow, focusedControl);
    // A row's button may be the one being clicked now: the old rows go at the next turn. The new
    // ones were shown at once (Qt would show them only at its next turn), so the list never blinks.
    for (auto* widget : old) {
        // A hidden widget takes no room in its layout, so the old rows leave no gap while they
        // wait to be deleted.
        widget->hide();
        widget->deleteLater();
    }
}

void ModelPane::keepFocusIn(const QString& row, const QString& control)
{
    // Left to Qt, the focus would pass on to the next control that takes it (the server's address),
    // where the person never put the caret and a take would be typed: it stays with the row, on the
    // same button where the row still has it, else on its first, else on the row or the pane.
    auto made = std::ranges::find_if(rowWidgets_, [&row](QWidget* widget) { return widget->property(kRowId).toString() == row; });
    QWidget* target = this;
    if (made != rowWidgets_.end()) {
        // The buttons come in the order they were added, so the first is the leftmost. If `a/T`
        // had the keyboard and row `a` no longer offers T, that leftmost button gets it.
        auto buttons = (*made)->findChildren<QPushButton*>();
        auto same = std::ranges::find_if(buttons, [&control](QPushButton* button) { return button->objectName() == control; });
        target = same != buttons.end() ? *same : !buttons.isEmpty() ? buttons.front() : *made;
    }
    target->setFocus(Qt::OtherFocusReason);
}

// Searches the current rows, and gives null when the id has no row or its row does not offer the
// action.
QPushButton* ModelPane::button(const std::string& id, Action action) const
{
    for (auto* widget : rowWidgets_)
        if (auto* found = widget->findChild<QPushButton*>(buttonName(id, action)))
            return found;
    return nullptr;
}

// Copies the whole state of the model into the widgets, whatever it was that changed.
void ModelPane::refresh()
{
    failure_->setText(model_.failure());
    // The widgets used below exist only with a menu bar.
    if (!model_.hasMenuBar())
        return;
    statusFailure_->setText(model_.statusFailure());
    refreshRows();
    omlx_->note()->setText(breakable(QString::fromStdString(model_.sectionNote())));
    auto text = model_.servedText();
    servedText_->setText(breakable(QString::fromStdString(text)));
    // An empty label is hidden so that it does not hold a blank line open in the section; the
    // warning and the key's note are treated the same way.
    servedText_->setVisible(!text.empty());
    // The model holds the typed text and the field follows it, the return path of the callback
    // given in `buildOMLX`.
    textQuietly(*host_, model_.typedHost());
    connect_->setEnabled(model_.canConnect());
    thisMac_->setVisible(model_.offersThisMac());
    auto warning = model_.hostWarning();
    hostWarning_->setText(breakable(QString::fromStdString(warning.value_or(""))));
    hostWarning_->setVisible(warning.has_value());
    keyRow_->setVisible(model_.showsKeyRow());
    textQuietly(*key_, model_.typedKey());
    // Save needs some typed text, while Clear is offered only when the key in use is one that was
    // typed.
    saveKey_->setEnabled(!model_.typedKey().empty());
    clearKey_->setVisible(model_.keySource() == OMLXKey::Source::typed);
    auto storage = model_.keyStorageNote();
    keyNote_->setText(QString::fromStdString(storage.value_or("")));
    keyNote_->setVisible(storage.has_value());
    dashboard_->setEnabled(model_.omlxAnswered());
    // Last, once any new rows are in their layouts.
    orderTabs();
}

void ModelPane::orderTabs()
{
    // The rows are made after the oMLX section, and again at each change: Tab follows the
    // reading order instead, the models top to bottom, then the address, the key and the links.
    std::vector<QWidget*> chain;
    auto rowsOf = [&chain](QLayout* rows) {
        // Layout items that are not widgets are skipped, and a divider adds nothing because it has
        // no buttons.
        for (int i = 0; i < rows->count(); ++i)
            if (auto* row = rows->itemAt(i)->widget())
                for (auto* button : row->findChildren<QPushButton*>())
                    chain.push_back(button);
    };
    for (auto* family : families_)
        rowsOf(family);
    rowsOf(servedList_);
    // Hidden and disabled controls are chained as well: Qt passes over them on Tab, and they are
    // already in place when they come back.
    chain.insert(chain.end(), { host_, connect_, thisMac_, key_, saveKey_, clearKey_, get_, dashboard_ });
    // Each call puts one widget right after the one before it, so the pairs are linked front to
    // back: A, B, C takes A to B, then B to C.
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// The builder holds the platform by reference, so the platform must outlive it. Each call makes a
// new content object with its own model.
PaneBuilder modelPaneBuilder(platform::Platform& platform)
{
    return [&platform](const PaneContext& context) -> std::unique_ptr<PaneContent> {
        return std::make_unique<ModelContent>(platform, context);
    };
}

} // namespace velmot::ui
