/*
 * Builds the pane that shows the app's name and version, two update switches, a button for a
 * manual check, the acknowledgements button and the privacy text. The builder at the end makes one
 * content object per call, which owns the model and creates the widget over it. Clicks go straight
 * from the buttons to the model, and the two checkboxes are tied to model values by bindToggle.
 * Other changes come back through one subscription that runs refresh(), so the widgets must exist
 * before the first refresh.
 */
#include "velmot/ui/settings/AboutPane.hpp"

#include "velmot/ui/menu/BrandTile.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/settings/HubSection.hpp"
#include "velmot/ui/view/Bindings.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/PlainLabel.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmot::ui {

using platform::FontWeight;

namespace {

    class AboutContent final : public PaneContent {
    public:
        AboutContent(AboutPaneModel::Facilities facilities, ViewEnvironment& environment)
            : environment_(environment)
            , model_(std::move(facilities))
        {
        }
        // The pane keeps a reference to model_, so this content has to live at least as long as
        // the widget it hands out.
        QWidget* makeWidget() override { return new AboutPane(model_, environment_); }

    private:
        ViewEnvironment& environment_;
        AboutPaneModel model_;
    };

    QPushButton* symbolButton(const QString& title, std::string_view symbol, QWidget* parent)
    {
        auto* button = new QPushButton(title, parent);
        setSymbolIcon(*button, std::string(symbol), 13);
        return button;
    }

} // namespace

AboutPane::AboutPane(AboutPaneModel& model, ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(24);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new BrandTile(32), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = new PlainLabel(QStringLiteral("Velmot"));
    auto nameFont = platform::qfont({ 22, FontWeight::semibold });
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    name->setFont(nameFont);
    setInk(*name, Studio::textPrimary);
    names->addWidget(name);
    // The version is read once, while the pane is built; refresh() leaves this line alone.
    version_ = new PlainLabel(QStringLiteral("Version ") + QString::fromStdString(model.version()));
    version_->setFont(platform::qfont({ 12 }));
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setInk(*version_, Studio::textSecondary);
    names->addWidget(version_);
    header->addLayout(names);
    header->addStretch(1);
    stack->addLayout(header);

    updates_ = new HubSection("Updates", std::nullopt, environment);
    checks_ = new QCheckBox(QStringLiteral("Check for updates automatically"));
    bindToggle(*checks_, model, model.checks);
    updates_->content()->addWidget(checks_);
    updates_->content()->addWidget(hubNote(model.feedNote(), true));
    installs_ = new QCheckBox(QStringLiteral("Download and install updates automatically"));
    bindToggle(*installs_, model, model.installs);
    updates_->content()->addWidget(installs_);
    updates_->content()->addWidget(hubNote(std::string(AboutPaneModel::kInstallNote), true));
    check_ = symbolButton(QStringLiteral("Check for Updates…"), "arrow.down.circle", this);
    QObject::connect(check_, &QPushButton::clicked, this, [&model] { model.checkForUpdates(); });
    // The stretch after the button takes the spare width, so the button keeps its natural size at
    // the left edge.
    auto* checkRow = new QHBoxLayout;
    checkRow->addWidget(check_);
    checkRow->addStretch(1);
    updates_->content()->addLayout(checkRow);
    for (auto* box : { checks_, installs_ })
        box->setFont(platform::qfont({ 13 }));
    stack->addWidget(updates_);

    auto* notices = new HubSection(
        "Acknowledgements", "What Velmot is built from, and the obligations that come with it.", environment);
    acknowledgements_ = symbolButton(QStringLiteral("Open Acknowledgements"), "doc.text", this);
    QObject::connect(acknowledgements_, &QPushButton::clicked, this, [&model] { model.openAcknowledgements(); });
    auto* noticeRow = new QHBoxLayout;
    noticeRow->addWidget(acknowledgements_);
    noticeRow->addStretch(1);
    notices->content()->addLayout(noticeRow);
    stack->addWidget(notices);

    privacy_ = new PlainLabel;
    privacy_->setFont(platform::qfont({ 12 }));
    privacy_->setWordWrap(true);
    setInk(*privacy_, Studio::textSecondary);
    stack->addWidget(privacy_);

    // refresh() uses updates_, installs_ and privacy_ without null checks, so both lines come
    // after the last widget is made; the direct call fills the pane before any change arrives.
    changes_ = model.onChange([this] { refresh(); });
    refresh();
}

void AboutPane::refresh()
{
    // Disabling a widget in Qt also disables its children, so the install switch is usable only if
    // this condition and the next one both hold.
    updates_->setEnabled(model_.hasController());
    installs_->setEnabled(model_.installsEnabled());
    privacy_->setText(QString::fromStdString(AboutPaneModel::privacy()));
}

PaneBuilder aboutPaneBuilder(AboutPaneModel::Facilities facilities)
{
    // The facilities are copied into the closure and passed on to each content, so one builder can
    // be called again and each pane gets a model of its own.
    return [facilities](const PaneContext& context) -> std::unique_ptr<PaneContent> {
        return std::make_unique<AboutContent>(facilities, context.environment);
    };
}

} // namespace velmot::ui
