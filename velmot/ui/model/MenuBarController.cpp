#include "velmot/ui/model/MenuBarController.hpp"

#include "velmot/audio/AudioDevices.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/health/DoctorReport.hpp"
#include "velmot/input/PrivateFile.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/text/Unicode.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmot {

namespace {

using platform::MenuItem;

constexpr platform::Seconds kFlashFollowUp { 0.05 };
constexpr double kGlyphHeight = 18;

std::optional<int64_t> readFnUsage(platform::Platform& platform)
{
    return DoctorReport(DoctorSystem { platform, {} }).fnUsage();
}

// The first character upper-cased, the rest unchanged.
std::string capitalized(const std::string& text)
{
    auto bounds = unicode::characterBounds(std::string_view(text));
    if (bounds.size() < 2)
        return text;
    auto first = unicode::uppercased(unicode::fromUtf8(std::string_view(text).substr(0, bounds[1])));
    return unicode::toUtf8(first) + text.substr(bounds[1]);
}

std::shared_ptr<MenuItem> item(std::string title, std::string symbol = {})
{
    auto made = std::make_shared<MenuItem>(std::move(title));
    made->setSymbol(std::move(symbol));
    return made;
}

} // namespace

MenuBarController::MenuBarController(Settings initial, platform::Platform& platform, platform::StatusBar* statusBar,
    double glyphWidth, Windows windows)
    : settings(std::move(initial))
    , platform_(platform)
    , statusBar_(statusBar)
    , windows_(std::move(windows))
    , menu_(std::make_shared<platform::Menu>())
    , headerItem_(item({}))
    , dictationItem_(item("Start Dictation"))
    , lastTakeItem_(item({}, "text.quote"))
    , copyLastItem_(item("Copy Last Transcript"))
    , modelLabel_(item({}))
    , updateItem_(item("Check for Updates…"))
    , setupItem_(item("Finish Setting Up Velmot…", "checklist"))
    , stickyHint_(item({}))
    , previewItem_(item("Live Preview"))
    , fillersItem_(item("Clean Up Fillers"))
    , deviceMenu_(std::make_shared<platform::Menu>())
    , soundCheckMenu_(std::make_shared<platform::Menu>())
{
    fnUsage_ = readFnUsage(platform_);
    build(glyphWidth);
}

MenuBarController::~MenuBarController()
{
    // The menus may outlive the controller in a presenter's hands: they stop calling it now.
    menu_->setDelegate({});
    soundCheckMenu_->setDelegate({});
    if (micCheckPopup_)
        micCheckPopup_->setDelegate({});
    header_.onRow = nullptr;
    for (auto* menu : { menu_.get(), deviceMenu_.get(), soundCheckMenu_.get() })
        for (const auto& entry : menu->items())
            entry->setAction(nullptr);
}

std::function<void()> MenuBarController::weakly(std::function<void(MenuBarController&)> task)
{
    return [alive = std::weak_ptr<int>(alive_), self = this, task = std::move(task)] {
        if (alive.lock())
            task(*self);
    };
}

void MenuBarController::build(double glyphWidth)
{
    if (statusBar_ && statusBar_->statusBarAvailable())
        statusItem_ = statusBar_->statusItem(glyphWidth);
    menu_->setAutoenablesItems(false);
    deviceMenu_->setAutoenablesItems(false);
    soundCheckMenu_->setAutoenablesItems(false);

    headerItem_->setCustomView("header");
    std::weak_ptr<int> alive = alive_;
    header_.onRow = [alive, this](MenuHeaderRow row) {
        if (!alive.lock())
            return;
        pendingRow_ = row;
        menu_->cancelTracking();
    };

    auto act = [this](void (MenuBarController::*action)()) { return weakly([action](MenuBarController& self) { (self.*action)(); }); };
    setupItem_->setAction(act(&MenuBarController::setupClicked));
    setupItem_->setHidden(true);
    dictationItem_->setAction(act(&MenuBarController::dictationClicked));
    lastTakeItem_->setHidden(true);
    modelLabel_->setAction(act(&MenuBarController::modelClicked));
    stickyHint_->setEnabled(false);

    auto microphone = item("Microphone");
    microphone->setSubmenu(deviceMenu_);
    auto micCheck = item("Mic Check");
    micCheck->setSubmenu(soundCheckMenu_);
    auto addSelection = item("Add Selection to Vocabulary");
    auto settingsItem = item("Settings…");
    settingsItem->setKeyEquivalent({ ",", MenuItem::KeyModifier::command });
    settingsItem->setAction(act(&MenuBarController::settingsClicked));
    auto quit = item("Quit Velmot");
    quit->setKeyEquivalent({ "q", MenuItem::KeyModifier::command });

    for (auto entry : { headerItem_, setupItem_, dictationItem_, lastTakeItem_, modelLabel_, MenuItem::separator(),
             microphone, micCheck, previewItem_, fillersItem_, stickyHint_, MenuItem::separator(), copyLastItem_,
             addSelection, MenuItem::separator(), updateItem_, settingsItem, MenuItem::separator(), quit })
        menu_->add(entry);

    auto meter = item({});
    meter->setCustomView("soundCheck");
    soundCheckMenu_->add(meter);
    platform::Menu::Delegate delegate {
        [this](platform::Menu& menu) { menuWillOpen(menu); },
        [this](platform::Menu& menu) { menuDidClose(menu); },
    };
    soundCheckMenu_->setDelegate(delegate);
    if (statusItem_)
        statusItem_->setMenu(menu_);
    menu_->setDelegate(delegate);

    rebuildSubmenus();
    refresh();
    refreshToggles();
    setHeaderFrame(false);
}

// --- Refreshing ------------------------------------------------------------------------------

void MenuBarController::refresh()
{
    refreshProblems();
    refreshStateLabel();
    refreshModelLabel();
    refreshGlyph();
    refreshHeaderSettings();
}

void MenuBarController::rebuildSubmenus()
{
    refreshStickyHint();
    deviceMenu_->removeAll();
}

// The problem rows, the model rows, the sticky hint and the toggles are drawn by the menu's
// actions; here their rows keep what those wrote.
void MenuBarController::refreshProblems() { }
void MenuBarController::refreshModelLabel() { }
void MenuBarController::refreshStickyHint() { }
void MenuBarController::refreshToggles() { }

bool MenuBarController::messageShows() const
{
    return message_.text && platform_.clock.wallNow() < message_.until;
}

void MenuBarController::flash(std::string text, double seconds)
{
    auto duration = std::chrono::duration_cast<std::chrono::system_clock::duration>(platform::Seconds(seconds));
    message_ = { std::move(text), platform_.clock.wallNow() + duration };
    refreshStateLabel();
    // A newer flash leaves this follow-up in place: it only redraws.
    platform_.runLoop.postDelayed(platform::Seconds(seconds) + kFlashFollowUp, platform::ClockKind::uptime,
        weakly([](MenuBarController& self) { self.refreshStateLabel(); }));
}

std::pair<std::string, bool> MenuBarController::stateLine() const
{
    std::string key = settings.hotkey.label();
    std::string verb = stickyKeys && stickyKeys() ? "tap" : "hold";
    if (isTranscribing)
        return { "Transcribing…", false };
    if (isRecording && isHandsFree)
        return { "Hands-free · tap " + key + " to finish", false };
    if (isRecording)
        return { "Listening · release " + key + " to finish", false };
    if (messageShows())
        return { *message_.text, false };
    if (recheckTimer_)
        return { "Waiting for permission…", false };
    for (const auto& problem : shownProblems)
        if (problem.action.blocked() || problem.action.isSecureInput())
            return { "Not ready · " + problem.title, true };
    auto phase = headerModel();
    using Phase = HeaderLine::Model::Phase;
    switch (phase.phase) {
    case Phase::downloading:
        if (phase.fraction)
            return { "Downloading the speech model · " + ModelStatus::percent(*phase.fraction), false };
        return { "Downloading the speech model · " + verb + " " + key + " to dictate", false };
    case Phase::loading:
        return { "Getting ready · " + verb + " " + key + " to dictate", false };
    case Phase::failed:
        return { "Not ready · the model did not load", true };
    case Phase::ready:
        break;
    }
    return { "Ready · " + verb + " " + key + " to dictate", false };
}

void MenuBarController::refreshStateLabel()
{
    auto [text, attention] = stateLine();
    header_.setState(text);
    header_.setAttention(attention);
    headerItem_->setTitle("Velmot, " + HeaderLine::spoken(text));
    refreshDictationItem();
    setHeaderFrame(false);
}

void MenuBarController::setHeaderFrame(bool exact)
{
    headerWidth_ = exact ? kHeaderWidth : std::max(kHeaderWidth, headerWidth_);
}

HeaderLine::Model MenuBarController::headerModel() const
{
    using Phase = HeaderLine::Model::Phase;
    if (model_.active())
        return { Phase::ready, std::nullopt };
    if (model_.loading()) {
        if (model_.downloading())
            return { Phase::downloading, model_.downloadFraction() };
        return { Phase::loading, std::nullopt };
    }
    if (model_.failure())
        return { Phase::failed, std::nullopt };
    return { Phase::ready, std::nullopt };
}

GlyphState MenuBarController::glyphState() const
{
    if (isTranscribing)
        return GlyphState::transcribing;
    if (isRecording)
        return isHandsFree ? GlyphState::handsFree : GlyphState::listening;
    if (std::any_of(shownProblems.begin(), shownProblems.end(), [](const MenuProblem& p) { return !p.isQuiet(); }))
        return GlyphState::attention;
    if (model_.loading())
        return GlyphState::loading;
    return GlyphState::idle;
}

std::string MenuBarController::glyphDescription(GlyphState state, const std::vector<std::string>& problems)
{
    switch (state) {
    case GlyphState::idle:
        return "Velmot";
    case GlyphState::listening:
        return "Velmot, listening";
    case GlyphState::handsFree:
        return "Velmot, hands-free";
    case GlyphState::transcribing:
        return "Velmot, transcribing";
    case GlyphState::loading:
        return "Velmot, model loading";
    case GlyphState::attention:
        break;
    }
    if (problems.empty())
        return "Velmot, needs attention";
    if (problems.size() == 1)
        return "Velmot, needs attention: " + problems.front();
    return fmt::format("Velmot, needs attention: {} (+{} more)", problems.front(), problems.size() - 1);
}

std::string_view MenuBarController::glyphImageName(GlyphState state)
{
    switch (state) {
    case GlyphState::idle:
        return "glyph.idle";
    case GlyphState::listening:
        return "glyph.listening";
    case GlyphState::handsFree:
        return "glyph.handsFree";
    case GlyphState::transcribing:
        return "glyph.transcribing";
    case GlyphState::loading:
        return "glyph.loading";
    case GlyphState::attention:
        return "glyph.attention";
    }
    return {};
}

void MenuBarController::refreshGlyph()
{
    auto state = glyphState();
    std::vector<std::string> titles;
    for (const auto& problem : shownProblems)
        if (!problem.isQuiet())
            titles.push_back(problem.title);
    glyphText_ = glyphDescription(state, titles);
    if (!statusItem_)
        return;
    statusItem_->setImage({ std::string(glyphImageName(state)), statusItem_->width(), kGlyphHeight, glyphText_, true });
    statusItem_->setToolTip(glyphText_);
}

void MenuBarController::refreshLastTake(const std::optional<std::string>& text)
{
    copyLastItem_->setEnabled(text.has_value());
    lastTakeItem_->setHidden(!text);
    if (!text)
        return;
    lastTakeItem_->setTitle(LastTakeRow::title(*text, 42));
    lastTakeItem_->setSubtitle(LastTakeRow::outcome(LastTake::outcome()) + " · click to copy");
}

void MenuBarController::refreshDictationItem()
{
    if (isRecording && !isTranscribing) {
        dictationItem_->setTitle("Stop Dictation");
        dictationItem_->setSymbol("stop.circle");
        dictationItem_->setSubtitle(std::nullopt);
        dictationItem_->setEnabled(static_cast<bool>(onDictation));
        return;
    }
    dictationItem_->setTitle("Start Dictation");
    dictationItem_->setSymbol("mic");
    // A take started from the menu needs no key: Input Monitoring does not block it.
    const MenuProblem* blocking = nullptr;
    for (const auto& problem : shownProblems) {
        auto permission = problem.action.blocked();
        if ((permission && *permission != Blocked::inputMonitoring) || problem.action.isSecureInput()) {
            blocking = &problem;
            break;
        }
    }
    dictationItem_->setSubtitle(blocking ? std::optional(blocking->title) : std::nullopt);
    dictationItem_->setEnabled(!blocking && onDictation);
}

void MenuBarController::refreshHeaderSettings()
{
    header_.setKey(capitalized(settings.hotkey.label()));
    if (settings.deviceUID) {
        header_.setMicrophone(rememberedName().value_or("Chosen microphone"));
    } else {
        auto input = AudioDevices(platform_.audio).defaultInput();
        header_.setMicrophone(input ? input->name : "System default");
    }
    header_.setMicrophoneNote(settings.deviceUID && deviceMissing ? std::optional<std::string>("Not connected") : std::nullopt);
}

std::optional<std::string> MenuBarController::rememberedName() const
{
    if (settings.deviceUID) {
        AudioDevices devices(platform_.audio);
        auto inputs = devices.inputs();
        auto found = std::find_if(inputs.begin(), inputs.end(), [&](const auto& d) { return d.uid == *settings.deviceUID; });
        if (found != inputs.end())
            return found->name;
    }
    return Config::stringValue("input_device_name");
}

// --- Menu delegate ---------------------------------------------------------------------------

std::optional<std::string> MenuBarController::readLastTranscript() const
{
    try {
        auto text = PrivateFile::read(TranscriptRecall::fileURL());
        if (text.empty() || !unicode::isValidUtf8(text))
            return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MenuBarController::menuWillOpen(platform::Menu& opened)
{
    if (&opened == soundCheckMenu_.get() || &opened == micCheckPopup_.get()) {
        startSoundCheck();
        return;
    }
    if (&opened != menu_.get())
        return;
    frontBeforeMenu_ = platform_.workspace.frontmost();
    bool needed = Config::boolValue("onboarded") != true;
    bool welcomeVisible = windows_.welcomeVisible && windows_.welcomeVisible();
    setupItem_->setHidden(!(onFinishSetup && needed && !welcomeVisible));
    fnUsage_ = readFnUsage(platform_);
    refreshToggles();
    rebuildSubmenus();
    refresh();
    TranscriptRecall::expire(platform_.clock.wallNow());
    refreshLastTake(readLastTranscript());
    setHeaderFrame(true);
}

void MenuBarController::menuDidClose(platform::Menu& closed)
{
    if (&closed == soundCheckMenu_.get() || &closed == micCheckPopup_.get()) {
        stopSoundCheck();
        return;
    }
    if (&closed != menu_.get() || !pendingRow_)
        return;
    auto row = *std::exchange(pendingRow_, std::nullopt);
    platform_.runLoop.post(weakly([row](MenuBarController& self) {
        switch (row) {
        case MenuHeaderRow::key:
            self.openHub(HubPane::dictation);
            break;
        case MenuHeaderRow::microphone:
            self.openMicCheck();
            break;
        case MenuHeaderRow::model:
            self.openHub(HubPane::model);
            break;
        }
    }));
}

void MenuBarController::startSoundCheck()
{
    if (onSoundCheckStart) {
        try {
            onSoundCheckStart();
        } catch (const std::exception&) {
            return;
        }
    }
    soundCheckTimer_ = platform_.runLoop.repeating(platform::Seconds(0.05), platform::Seconds(0.005),
        weakly([](MenuBarController& self) {
            if (self.soundCheckLevel)
                self.soundCheckLevel();
        }));
}

void MenuBarController::stopSoundCheck()
{
    if (!soundCheckTimer_)
        return;
    soundCheckTimer_->invalidate();
    soundCheckTimer_.reset();
    if (onSoundCheckStop)
        onSoundCheckStop();
}

// --- Actions -----------------------------------------------------------------------------------

void MenuBarController::setupClicked()
{
    if (onFinishSetup)
        onFinishSetup();
}

void MenuBarController::dictationClicked()
{
    if (isRecording && !isTranscribing) {
        if (onDictation)
            onDictation(false);
        return;
    }
    auto& workspace = platform_.workspace;
    platform::Pid self = platform_.process.pid();
    auto front = workspace.frontmost();
    if (frontBeforeMenu_ && frontBeforeMenu_->pid != self && workspace.app(frontBeforeMenu_->pid) && front
        && front->pid == self) {
        workspace.activate(frontBeforeMenu_->pid);
        startDictation(frontBeforeMenu_, 10);
        return;
    }
    if (onDictation)
        onDictation(true);
}

void MenuBarController::startDictation(std::optional<platform::RunningApp> app, int tries)
{
    if (app && tries >= 1) {
        auto front = platform_.workspace.frontmost();
        if (!(front && front->pid == app->pid)) {
            platform_.runLoop.postDelayed(platform::Seconds(0.05), platform::ClockKind::uptime,
                weakly([app, tries](MenuBarController& self) { self.startDictation(app, tries - 1); }));
            return;
        }
    }
    if (onDictation)
        onDictation(true);
}

void MenuBarController::modelClicked()
{
    openHub(HubPane::model);
}

void MenuBarController::settingsClicked()
{
    openHub(std::nullopt);
}

void MenuBarController::openHub(std::optional<HubPane> pane)
{
    if (windows_.openHub)
        windows_.openHub(pane);
}

void MenuBarController::openMicCheck()
{
    platform_.runLoop.post(weakly([](MenuBarController& self) {
        if (!self.statusItem_ || self.soundCheckMenu_->size() == 0)
            return;
        auto popup = std::make_shared<platform::Menu>();
        popup->setAutoenablesItems(false);
        popup->add(self.soundCheckMenu_->item(0));
        popup->add(MenuItem::separator());
        // The meter goes back to its submenu and the status item to its menu once it closed.
        popup->setDelegate({
            [&self](platform::Menu& menu) { self.menuWillOpen(menu); },
            [&self](platform::Menu& menu) {
                self.menuDidClose(menu);
                if (auto meter = menu.item(0))
                    self.soundCheckMenu_->insert(meter, 0);
                self.statusItem_->setMenu(self.menu_);
                // The popup is still closing: it goes on the next turn.
                self.platform_.runLoop.post([gone = std::move(self.micCheckPopup_)] { });
            },
        });
        self.micCheckPopup_ = popup;
        self.statusItem_->setMenu(popup);
        self.statusItem_->performClick();
    }));
}

} // namespace velmot
