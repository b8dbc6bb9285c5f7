/*
 * Holds the state behind the Model pane and carries out its buttons. Row states are read from the
 * menu bar's ModelStatus on each call, while the address comes from Config and the key's source
 * from the keychain. An accepted address or key goes through settle(), which writes it and keeps
 * the failure, and then into refresh(). That queries the server in the background and hands an
 * Outcome to show() for the getters to read. Each change ends in changed(), so fields must be set
 * before it.
 */
#include "velmot/ui/model/ModelPaneModel.hpp"
#include "velmot/platform/Unicode.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/input/TextInjector.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/platform/Keychain.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/ui/model/PaneWrite.hpp"
#include "velmot/ui/model/MenuBarController.hpp"

#include <algorithm>
#include <stop_token>
#include <utility>

namespace velmot::ui {

namespace {

constexpr std::string_view kOmlxPrefix = "omlx:";

// Stored text that does not parse counts as no address, so callers fall back on the default host
// just as if nothing were saved.
std::optional<platform::Url> savedAddress()
{
    auto stored = Config::stringValue(SettingsKey::omlxHost.key);
    return stored ? OMLX::address(*stored) : std::nullopt;
}

// Whether `text` (UTF-8) ends a line anywhere: LF, CR and the rest of Unicode's line breaks.
bool holdsLineBreak(std::string_view text)
{
    // Decoded first because some breaks take several bytes: U+2028 is three in UTF-8, so a byte
    // search for CR and LF would miss it.
    auto units = unicode::fromUtf8(text);
    for (int32_t i = 0; i < units.length(); ++i)
        if (unicode::isLineBreak(units.charAt(i)))
            return true;
    return false;
}

} // namespace

// Only references are kept, so the Platform must outlive the pane.
ModelPaneModel::Facilities::Facilities(platform::Platform& platform)
    : Facilities(platform.http, platform.keychain, platform.workspace, platform.pool, platform.runLoop)
{
}

ModelPaneModel::ModelPaneModel(Facilities platform, MenuBarController* menuBar)
    : platform_(platform)
    , menuBar_(menuBar)
    , typedHost_(savedHost())
    , keySource_(OMLXKey::source(platform.keychain))
    , tasks_(platform.pool, platform.runLoop)
{
    if (menuBar_)
        status_ = menuBar_->model().onChange([this] { changed(); });
}

std::optional<std::string> ModelPaneModel::statusFailure() const
{
    return menuBar_ ? menuBar_->model().failure() : std::nullopt;
}

ModelPaneModel::RowState ModelPaneModel::state(const std::string& id) const
{
    if (!menuBar_)
        return RowState::idle;
    const auto& status = menuBar_->model();
    // Loading is tested first, so a model that is loading again shows its progress even if it is
    // also the active or the failed one. An empty optional equals no id.
    if (status.loading() == id)
        return status.downloading() ? RowState::downloading : RowState::loading;
    if (status.active() == id)
        return RowState::active;
    if (status.failed() == id)
        return RowState::failed;
    return RowState::idle;
}

std::string ModelPaneModel::stateText(const std::string& id) const
{
    switch (state(id)) {
    case RowState::active:
        return "In use";
    case RowState::failed:
        return "Did not load";
    case RowState::loading:
        return "Loading\u2026";
    case RowState::downloading:
        // The menu bar needs no null check here, since state() answers idle without one. Until a
        // fraction is known the text goes without a percentage.
        if (auto fraction = menuBar_->model().downloadFraction())
            return "Downloading \u00B7 " + ModelStatus::percent(*fraction);
        return "Downloading\u2026";
    case RowState::idle:
        break;
    }
    return {};
}

std::string ModelPaneModel::detail(const TranscriptionModel& model) const
{
    std::string text;
    if (model.technicalName)
        text = *model.technicalName + " \u00B7 ";
    text += ModelStatus::size(model) + " \u00B7 ";
    return text + (model.isDownloaded() ? "on this Mac" : "not downloaded");
}

std::vector<ModelPaneModel::Action> ModelPaneModel::actions(const TranscriptionModel& model) const
{
    switch (state(model.id)) {
    case RowState::idle:
        if (model.isDownloaded())
            return { Action::use, Action::remove };
        return { Action::downloadAndUse };
    case RowState::failed:
        return { Action::tryAgain };
    case RowState::active: {
        // A settings-file model the catalogue lacks: "Use" writes the one in use.
        auto stored = Config::stringValue(SettingsKey::model.key);
        if (stored && !ModelRegistry::find(*stored))
            return { Action::use };
        return {};
    }
    case RowState::loading:
    case RowState::downloading:
        break;
    }
    return {};
}

std::vector<ModelPaneModel::Action> ModelPaneModel::servedActions(const std::string& name) const
{
    // ModelStatus knows served models by a prefixed id: the name "abc" is looked up as "omlx:abc".
    // Without the prefix each row would look idle. Nothing is downloaded or removed here, so an
    // idle row offers just Use.
    switch (state(std::string(kOmlxPrefix) + name)) {
    case RowState::idle:
        return { Action::use };
    case RowState::failed:
        return { Action::tryAgain };
    default:
        return {};
    }
}

std::string ModelPaneModel::title(Action action)
{
    switch (action) {
    case Action::use:
        return "Use";
    case Action::downloadAndUse:
        return "Download & Use";
    case Action::remove:
        return "Remove";
    case Action::tryAgain:
        return "Try Again";
    }
    return {};
}

std::string ModelPaneModel::accessibilityLabel(Action action, const std::string& modelName)
{
    return title(action) + " " + modelName;
}

void ModelPaneModel::settle(const std::function<void()>& act)
{
    failure_ = failureOf(act);
    changed();
}

void ModelPaneModel::choose(const std::string& id)
{
    if (!menuBar_)
        return;
    // The true asks for the choice to be saved in the settings. A model that then fails to load is
    // told through statusFailure(), not failure_.
    menuBar_->chooseModel(id, true);
    failure_.reset();
    changed();
}

void ModelPaneModel::useActive(const std::string& id) { choose(id); }

void ModelPaneModel::remove(const TranscriptionModel& model)
{
    try {
        model.removeWeights();
        failure_.reset();
    } catch (const std::exception& error) {
        failure_ = model.displayName + " could not be removed: " + error.what();
    }
    changed();
}

std::string ModelPaneModel::servedText() const
{
    // Empty before the first answer and while there are rows. An empty list without trouble means
    // the server answered but has no speech model.
    if (!omlxLoaded_ || !served_.empty())
        return {};
    return omlxTrouble_.value_or(std::string(kNoSpeechModel));
}

std::string ModelPaneModel::savedHost()
{
    // Gives the parsed address written out again, not the stored text. canConnect() compares the
    // field with this form.
    auto address = savedAddress();
    return address ? address->absoluteString() : std::string();
}

bool ModelPaneModel::onThisMac() const
{
    // With nothing saved the default host decides. An address without a host counts as elsewhere,
    // and sectionNote() then says "that server".
    auto host = savedAddress().value_or(OMLX::defaultHost()).host;
    return host && OMLX::isLoopback(*host);
}

std::string ModelPaneModel::sectionNote() const
{
    if (onThisMac())
        return "oMLX is a local inference server for Apple Silicon. Velmot lists whatever speech models it is serving "
               "\u2014 a Whisper build for your language, or anything else you installed there. Models are added in "
               "oMLX's own dashboard, not here.";
    auto host = savedAddress().value_or(OMLX::defaultHost()).host;
    return "Dictation is transcribed by " + host.value_or("that server")
        + ", not on this Mac. Your recording is sent there, so it leaves this machine \u2014 where that server is, and "
          "who else can reach it, is down to you.";
}

// True for any saved address that parses, even one that points to this Mac, because useThisMac()
// removes the setting itself.
bool ModelPaneModel::offersThisMac() const { return savedAddress().has_value(); }

std::optional<std::string> ModelPaneModel::hostWarning() const
{
    auto address = savedAddress();
    return address ? OMLX::insecureWarning(*address) : std::nullopt;
}

bool ModelPaneModel::showsKeyRow() const
{
    // Hidden only while three things hold: the key comes from oMLX's own settings, nothing is
    // typed, and the last answer did not ask for a key. If the server then wants one, the row
    // appears so that another can be pasted.
    return !(keySource_ == OMLXKey::Source::omlxSettings && typedKey_.empty() && !omlxNeedsKey_);
}

std::optional<std::string> ModelPaneModel::keyStorageNote() const
{
    if (platform_.keychain.storage() == platform::KeychainStorage::memoryOnly)
        return std::string(platform::kMemoryOnlyNotice);
    return std::nullopt;
}

void ModelPaneModel::saveHost()
{
    auto text = std::string(unicode::trimmed(typedHost_, unicode::Spaces::blanks));
    // A pasted line break would split the refusal below over two lines: it is said in one.
    if (holdsLineBreak(text)) {
        failure_ = std::string(kAddressHasLineBreak);
        changed();
        return;
    }
    // Empty text passes, since it means removing the setting. A refusal returns before refresh(),
    // which would replace the typed text, so the person can still correct it.
    if (!text.empty() && !OMLX::address(text)) {
        // Repeated as typed, but with what would hide in it, or turn the sentence around, shown.
        failure_ = TextInjector::escaped(text) + " is not an address oMLX could be at";
        changed();
        return;
    }
    bool saved = false;
    settle([&] {
        if (text.empty())
            Config::remove({ SettingsKey::omlxHost.key });
        else
            Config::set(SettingsKey::omlxHost.key, text);
        // Set last, so a write that throws leaves it false. The refresh is then skipped and the
        // typed address stays in the field beside the failure.
        saved = true;
    });
    if (saved)
        refresh();
}

void ModelPaneModel::useThisMac()
{
    // An empty field sends saveHost() down its removal branch, which also queries the default
    // host.
    typedHost_.clear();
    saveHost();
}

// NUL is refused along with CR and LF. The length 3 is spelled out because a view made from the
// bare literal would end before its NUL.
void ModelPaneModel::saveKey()
{
    if (typedKey_.empty())
        return;
    // A line break cannot stand in a request's header: such a key would be kept and never sent.
    if (typedKey_.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        failure_ = std::string(kKeyHasLineBreak);
        changed();
        return;
    }
    settle([&] { OMLXKey::store(platform_.keychain, typedKey_); });
    // Read back rather than assumed, so a store that failed still shows the source really in
    // force.
    keySource_ = OMLXKey::source(platform_.keychain);
    refresh();
}

void ModelPaneModel::clearKey()
{
    settle([&] { OMLXKey::store(platform_.keychain, std::nullopt); });
    typedKey_.clear();
    keySource_ = OMLXKey::source(platform_.keychain);
    refresh();
}

void ModelPaneModel::openDashboard()
{
    auto address = savedAddress().value_or(OMLX::defaultHost());
    platform_.workspace.open(address.absoluteString() + "/admin");
}

void ModelPaneModel::getOMLX() { platform_.workspace.open(kGetOMLX); }

void ModelPaneModel::refresh()
{
    typedHost_ = savedHost();
    keySource_ = OMLXKey::source(platform_.keychain);
    changed();
    // The link is built here, before the task starts, so the background work touches nothing of
    // the pane. Only the two handlers that follow use this.
    tasks_.startLatest(
        [link = OMLX::link(platform_.http, platform_.keychain)](std::stop_token stop) {
            Outcome outcome;
            try {
                outcome.served = OMLX::speechModels(link, std::move(stop));
            } catch (const OMLX::Trouble& trouble) {
                using Kind = OMLX::Trouble::Kind;
                // Any trouble other than unreachable or timed out means that something replied.
                // For needsKey, answered and needsKey are both true and the text is kNeedsKey; for
                // timedOut both are false and the text is the trouble's own.
                outcome.answered = trouble.kind() != Kind::unreachable && trouble.kind() != Kind::timedOut;
                outcome.needsKey = trouble.kind() == Kind::needsKey;
                outcome.trouble = outcome.needsKey ? std::string(kNeedsKey) : trouble.what();
            }
            return outcome;
        },
        [this](Outcome outcome) { show(std::move(outcome)); },
        [this](const std::exception_ptr& failure) { show({ {}, ViewTasks::reason(failure) }); });
}

void ModelPaneModel::show(Outcome outcome)
{
    served_ = std::move(outcome.served);
    omlxTrouble_ = std::move(outcome.trouble);
    omlxAnswered_ = outcome.answered;
    omlxNeedsKey_ = outcome.needsKey;
    // Stays true from the first answer on, so a later refresh keeps the old rows on screen until
    // the new answer replaces them.
    omlxLoaded_ = true;
    changed();
}

} // namespace velmot::ui
