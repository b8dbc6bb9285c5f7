/*
 * Runs the menu bar item: builds its menu once, then retitles, hides and enables the rows as the
 * take, the settings, the model and the problems change. The setters store what they are told and
 * refresh what depends on it, and opening the main menu reads the outside state again before it
 * shows. Clicks go out through optional callbacks, so a missing one makes its click do nothing.
 * Work that may run later goes through a weak reference to alive_, so that it does nothing once
 * the controller is gone.
 */
#include "velmot/ui/model/MenuBarController.hpp"

#include "velmot/audio/AudioDevices.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/health/DoctorReport.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/Url.hpp"
#include "velmot/ui/model/OnboardingView.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmot {

namespace {

using platform::MenuItem;

// Added to a message's length so that its redraw comes after the deadline, when
// MessageSlot::current() no longer gives the text.
constexpr platform::Seconds kFlashFollowUp { 0.05 };
constexpr double kGlyphHeight = 18;

std::optional<int64_t> readFnUsage(platform::Platform& platform)
{
    return DoctorReport(DoctorSystem { platform, {} }).fnUsage();
}

} // namespace

MenuBarController::MenuBarController(Settings initial, platform::Platform& platform, platform::StatusBar* statusBar,
    double glyphWidth, Windows windows, Actions actions)
    : platform_(platform)
    , statusBar_(statusBar)
    , windows_(std::move(windows))
    , actions_(std::move(actions))
    , settings_(std::move(initial))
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
    // Read before build(), which ends in a full refresh.
    fnUsage_ = readFnUsage(platform_);
    build(glyphWidth);
}

// With empty Actions the menu is still built, but Start Dictation stays disabled, and notices are
// flashed in the header and logged nowhere else.
MenuBarController::MenuBarController(
    Settings settings, platform::Platform& platform, platform::StatusBar* statusBar, double glyphWidth, Windows windows)
    : MenuBarController(std::move(settings), platform, statusBar, glyphWidth, std::move(windows), Actions {})
{
}

std::shared_ptr<MenuItem> MenuBarController::item(std::string title, std::string symbol)
{
    auto made = std::make_shared<MenuItem>(std::move(title));
    made->setSymbol(std::move(symbol));
    return made;
}

MenuBarController::~MenuBarController()
{
    // The menus may outlive the controller in a presenter's hands: they stop calling it now.
    menu_->setDelegate({});
    // The delegates made in build() capture a bare `this` with no check of alive_, so they have to
    // be taken off here.
    soundCheckMenu_->setDelegate({});
    if (micCheckPopup_)
        micCheckPopup_->setDelegate({});
    header_.onRow = nullptr;
    for (auto* menu : { menu_.get(), deviceMenu_.get(), soundCheckMenu_.get() })
        for (const auto& entry : menu->items())
            entry->setAction(nullptr);
}

// Wraps a task for later: it holds only a weak reference, so a waiting task does not keep alive_
// from expiring, and once it has expired the task is skipped.
std::function<void()> MenuBarController::weakly(std::function<void(MenuBarController&)> task)
{
    return [alive = std::weak_ptr<int>(alive_), self = this, task = std::move(task)] {
        if (alive.lock())
            task(*self);
    };
}

void MenuBarController::build(double glyphWidth)
{
    // Without a status bar statusItem_ stays null; the menu is built and refreshed all the same,
    // and only the image, the tooltip and the attachment are left out.
    if (statusBar_ && statusBar_->statusBarAvailable())
        statusItem_ = statusBar_->statusItem(glyphWidth);
    // Enabled states are set by hand, as in refreshDictationItem(); automatic enabling would
    // decide them instead.
    menu_->setAutoenablesItems(false);
    deviceMenu_->setAutoenablesItems(false);
    soundCheckMenu_->setAutoenablesItems(false);

    headerItem_->setCustomView("header");
    std::weak_ptr<int> alive = alive_;
    header_.onRow = [alive, this](MenuHeaderRow row) {
        if (!alive.lock())
            return;
        // The row is noted before tracking is cancelled, because menuDidClose() looks for it and
        // may be called from within the cancel. Nothing is opened here while the menu is still up.
        pendingRow_ = row;
        menu_->cancelTracking();
    };

    // Turns a member function into an item's action that is skipped after the controller has gone.
    auto act = [this](void (MenuBarController::*action)()) { return weakly([action](MenuBarController& self) { (self.*action)(); }); };
    setupItem_->setAction(act(&MenuBarController::setupClicked));
    // Stays hidden until menuWillOpen() finds that setup is needed.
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
    addSelection->setAction(act(&MenuBarController::addSelectionClicked));
    lastTakeItem_->setAction(act(&MenuBarController::copyLastClicked));
    copyLastItem_->setAction(act(&MenuBarController::copyLastClicked));
    previewItem_->setAction(act(&MenuBarController::previewClicked));
    fillersItem_->setAction(act(&MenuBarController::fillersClicked));
    updateItem_->setAction(act(&MenuBarController::checkForUpdatesClicked));
    auto settingsItem = item("Settings…");
    settingsItem->setKeyEquivalent({ ",", MenuItem::KeyModifier::command });
    settingsItem->setAction(act(&MenuBarController::settingsClicked));
    auto quit = item("Quit Velmot");
    quit->setKeyEquivalent({ "q", MenuItem::KeyModifier::command });
    quit->setAction(act(&MenuBarController::quitClicked));

    // The order here is the order in the menu. Rows such as setupItem_ and lastTakeItem_ are added
    // even while hidden, so showing them later needs no insertion.
    for (auto entry : { headerItem_, setupItem_, dictationItem_, lastTakeItem_, modelLabel_, MenuItem::separator(),
             microphone, micCheck, previewItem_, fillersItem_, stickyHint_, MenuItem::separator(), copyLastItem_,
             addSelection, MenuItem::separator(), updateItem_, settingsItem, MenuItem::separator(), quit })
        menu_->add(entry);

    auto meter = item({});
    meter->setCustomView("soundCheck");
    soundCheckMenu_->add(meter);
    // One delegate serves both menus; menuWillOpen() and menuDidClose() tell them apart by
    // address.
    platform::Menu::Delegate delegate {
        [this](platform::Menu& menu) { menuWillOpen(menu); },
        [this](platform::Menu& menu) { menuDidClose(menu); },
    };
    soundCheckMenu_->setDelegate(delegate);
    if (statusItem_)
        statusItem_->setMenu(menu_);
    menu_->setDelegate(delegate);

    // Fills the rows now, so that the menu has its content and the status item its glyph before
    // the first opening.
    rebuildSubmenus();
    refresh();
    refreshToggles();
    setHeaderFrame(false);
}

// --- What others tell the controller ----------------------------------------------------------

void MenuBarController::setTakeState(TakeState state)
{
    // A take changes the state line, the dictation row and the glyph, so the full refresh() is not
    // needed; refreshStateLabel() takes care of the dictation row.
    take_ = state;
    refreshStateLabel();
    refreshGlyph();
}

void MenuBarController::setBlocked(std::optional<Blocked> blocked)
{
    blocked_ = blocked;
    refresh();
}

void MenuBarController::setHealthProblems(std::vector<Health::Problem> problems)
{
    healthProblems_ = std::move(problems);
    refresh();
}

void MenuBarController::setFailedUpdate(std::optional<UpdateAttempt> attempt)
{
    failedUpdate_ = std::move(attempt);
    refresh();
}

void MenuBarController::setFnUsage(std::optional<int64_t> usage)
{
    fnUsage_ = usage;
    refresh();
}

void MenuBarController::setSettings(Settings settings)
{
    settings_ = std::move(settings);
    refresh();
}

// --- Refreshing ------------------------------------------------------------------------------

void MenuBarController::refresh()
{
    // Problems come first: the state line, the dictation row and the glyph are all worked out from
    // shownProblems_.
    refreshProblems();
    refreshStateLabel();
    refreshModelLabel();
    refreshGlyph();
    refreshHeaderSettings();
}

void MenuBarController::rebuildSubmenus()
{
    refreshStickyHint();
    // The same menu object is emptied and refilled, because the Microphone row holds it as its
    // submenu.
    deviceMenu_->removeAll();
    for (auto& row : deviceItems())
        deviceMenu_->add(std::move(row));
}

// --- Telling and saving -------------------------------------------------------------------------

void MenuBarController::sayLine(std::string_view line)
{
    if (actions_.say)
        actions_.say(line);
    else
        logLine(line);
}

// Tells the person of an outcome. With onNotice set, that callback gets the message and nothing
// else happens; otherwise it is flashed in the header for 4 seconds and also sent as a banner.
void MenuBarController::report(const std::string& message)
{
    if (actions_.onNotice) {
        actions_.onNotice(message);
        return;
    }
    flash(message, 4);
    BannerHold::Banner banner { "Velmot", message, std::nullopt, std::nullopt };
    // When wait() accepts the banner it must not be posted here too, or it could appear twice;
    // only a line is logged.
    if (actions_.banners && actions_.banners->wait(banner)) {
        std::string line = "notification held until the take's microphone closes: " + banner.title;
        if (actions_.stamp)
            actions_.stamp(line);
        else
            logStamped(line);
        return;
    }
    if (actions_.postBanner)
        actions_.postBanner(banner);
}

// Writes one setting, or removes its key when there is no value. A failure does not reach the
// caller: it is logged with the key and reported to the person, and whatever the caller already
// changed in memory stays changed.
void MenuBarController::persist(std::string_view key, std::optional<nlohmann::json> value)
{
    try {
        if (value)
            Config::set(key, std::move(*value));
        else
            Config::remove({ key });
    } catch (const std::exception& error) {
        sayLine("could not save " + std::string(key) + ": " + error.what());
        report(error.what());
    }
}

void MessageSlot::show(std::string message, double seconds, Date at)
{
    text = std::move(message);
    // A new message replaces both the text and the deadline, so a short one can end sooner than
    // the one it replaced.
    until = at + std::chrono::duration_cast<Date::duration>(platform::Seconds(seconds));
}

std::optional<std::string> MessageSlot::current(Date at) const
{
    // The deadline itself is excluded: a message shown at 10:00:00 for 4 seconds is gone at
    // exactly 10:00:04. The text is kept after that and merely no longer given.
    if (at < until)
        return text;
    return std::nullopt;
}

bool MenuBarController::messageShows() const { return message_.current(platform_.clock.wallNow()).has_value(); }

// Shows a message in the state line for a while. Flashed for 4 seconds at 0 and again at 2, the
// redraw at 4.05 still finds the second message, and the one at 6.05 clears it.
void MenuBarController::flash(std::string text, double seconds)
{
    message_.show(std::move(text), seconds, platform_.clock.wallNow());
    refreshStateLabel();
    // A newer flash leaves this follow-up in place: it only redraws.
    platform_.runLoop.postDelayed(platform::Seconds(seconds) + kFlashFollowUp, platform::ClockKind::uptime,
        weakly([](MenuBarController& self) { self.refreshStateLabel(); }));
}

// Picks the header's sentence and whether it calls for attention. The first match wins, so the
// order is the priority: a running take, a flashed message, a wait for permission, a blocking
// problem, then the model.
std::pair<std::string, bool> MenuBarController::stateLine() const
{
    std::string key = settings_.hotkey.label();
    std::string verb = actions_.stickyKeys && actions_.stickyKeys() ? "tap" : "hold";
    if (take_.transcribing)
        return { "Transcribing…", false };
    if (take_.recording && take_.handsFree)
        return { "Hands-free · tap " + key + " to finish", false };
    if (take_.recording)
        return { "Listening · release " + key + " to finish", false };
    if (messageShows())
        return { *message_.text, false };
    if (recheckTimer_)
        return { "Waiting for permission…", false };
    // Only a blocked permission or secure input takes over the line. Other problems are passed
    // over here, though they can still change the glyph.
    for (const auto& problem : shownProblems_)
        if (problem.action.blocked() || problem.action.isSecureInput())
            return { "Not ready · " + problem.title, true };
    auto phase = headerModel();
    using Phase = HeaderLine::Model::Phase;
    switch (phase.phase) {
    case Phase::downloading:
        // Without a known fraction there is no percentage to show, so the line tells how to
        // dictate instead.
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
    // The header is drawn by a custom view, so the item's title carries the same line in its
    // spoken form.
    headerItem_->setTitle("Velmot, " + HeaderLine::spoken(text));
    refreshDictationItem();
    setHeaderFrame(false);
}

void MenuBarController::setHeaderFrame(bool exact)
{
    // An inexact call never narrows the header: a width above kHeaderWidth is kept until
    // menuWillOpen() asks for the exact one.
    headerWidth_ = exact ? kHeaderWidth : std::max(kHeaderWidth, headerWidth_);
}

HeaderLine::Model MenuBarController::headerModel() const
{
    using Phase = HeaderLine::Model::Phase;
    // An active model counts as ready even while loading() is also true. With nothing active,
    // loading or failed the answer is ready as well.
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

// Picks the glyph by priority: a take hides any problem, and a problem hides model loading. Quiet
// problems are left out, so they never change the glyph.
GlyphState MenuBarController::glyphState() const
{
    if (take_.transcribing)
        return GlyphState::transcribing;
    if (take_.recording)
        return take_.handsFree ? GlyphState::handsFree : GlyphState::listening;
    if (std::any_of(shownProblems_.begin(), shownProblems_.end(), [](const MenuProblem& p) { return !p.isQuiet(); }))
        return GlyphState::attention;
    // Unlike headerModel(), this does not ask for an active model first, so the glyph can show
    // loading while the line says ready.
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
    // The caller passes the titles of problems that are not quiet. Three titles A, B and C give
    // "Velmot, needs attention: A (+2 more)".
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
    for (const auto& problem : shownProblems_)
        if (!problem.isQuiet())
            titles.push_back(problem.title);
    // Set before the check for a status item, so the description is current even when there is no
    // glyph to draw.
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
    // Without a transcript the row keeps its old title, which does not show because the row was
    // just hidden.
    if (!text)
        return;
    lastTakeItem_->setTitle(LastTakeRow::title(*text, 42));
    lastTakeItem_->setSubtitle(LastTakeRow::outcome(LastTake::outcome()) + " · click to copy");
}

void MenuBarController::refreshDictationItem()
{
    // dictationClicked() tests the same condition; the two must stay alike, or the row would say
    // Stop while a click starts a take.
    if (take_.recording && !take_.transcribing) {
        dictationItem_->setTitle("Stop Dictation");
        dictationItem_->setSymbol("stop.circle");
        dictationItem_->setSubtitle(std::nullopt);
        dictationItem_->setEnabled(static_cast<bool>(actions_.onDictation));
        return;
    }
    dictationItem_->setTitle("Start Dictation");
    dictationItem_->setSymbol("mic");
    // A take started from the menu needs no key: Input Monitoring does not block it.
    const MenuProblem* blocking = nullptr;
    // Finds the first problem that stops a take started from the menu. If Input Monitoring is
    // listed before another blocked permission, the loop passes over it and the other one's title
    // becomes the subtitle, which tells why the row is disabled.
    for (const auto& problem : shownProblems_) {
        auto permission = problem.action.blocked();
        if ((permission && *permission != Blocked::inputMonitoring) || problem.action.isSecureInput()) {
            blocking = &problem;
            break;
        }
    }
    dictationItem_->setSubtitle(blocking ? std::optional(blocking->title) : std::nullopt);
    dictationItem_->setEnabled(!blocking && actions_.onDictation);
}

void MenuBarController::refreshHeaderSettings()
{
    header_.setKey(sentenceCase(settings_.hotkey.label()));
    // A chosen microphone shows its name even while unplugged, with the note below; with none
    // chosen, the system's present default input is named.
    if (settings_.deviceUID) {
        header_.setMicrophone(rememberedName().value_or("Chosen microphone"));
    } else {
        auto input = AudioDevices(platform_.audio).defaultInput();
        header_.setMicrophone(input ? input->name : "System default");
    }
    header_.setMicrophoneNote(settings_.deviceUID && deviceMissing_ ? std::optional<std::string>("Not connected") : std::nullopt);
}

// The name of the chosen microphone: the live one if its UID is among the connected inputs, else
// the one saved in the settings.
std::optional<std::string> MenuBarController::rememberedName() const
{
    if (settings_.deviceUID) {
        AudioDevices devices(platform_.audio);
        auto inputs = devices.inputs();
        auto found = std::find_if(inputs.begin(), inputs.end(), [&](const auto& d) { return d.uid == *settings_.deviceUID; });
        if (found != inputs.end())
            return found->name;
    }
    // This is reached with no device chosen too and may give an old name, so
    // refreshHeaderSettings() asks only when there is a deviceUID.
    return Config::stringValue(SettingsKey::inputDeviceName.key);
}

// --- Menu delegate ---------------------------------------------------------------------------

std::optional<std::string> MenuBarController::readLastTranscript() const
{
    return TranscriptRecall::stored();
}

void MenuBarController::menuWillOpen(platform::Menu& opened)
{
    // micCheckPopup_ may be null, which never equals the address of an opened menu.
    if (&opened == soundCheckMenu_.get() || &opened == micCheckPopup_.get()) {
        startSoundCheck();
        return;
    }
    if (&opened != menu_.get())
        return;
    // Kept for dictationClicked(), which brings this app back to the front before a take starts.
    frontBeforeMenu_ = platform_.workspace.frontmost();
    bool needed = ui::OnboardingView::isNeeded(ui::OnboardingView::Permissions::of(platform_.permissions));
    bool welcomeVisible = windows_.welcomeVisible && windows_.welcomeVisible();
    // The row shows only when setup is still needed, there is a callback to run it and the welcome
    // window is not already up.
    setupItem_->setHidden(!(actions_.onFinishSetup && needed && !welcomeVisible));
    recheckNow();
    // Read again at each opening, ahead of refresh(), since the system's setting can change while
    // the menu is closed.
    fnUsage_ = readFnUsage(platform_);
    refreshToggles();
    rebuildSubmenus();
    refresh();
    // Expiry runs before the read, so a transcript past its time is not offered.
    TranscriptRecall::expire(platform_.clock.wallNow());
    refreshLastTake(readLastTranscript());
    // Comes last because refresh() sets the header's frame inexactly, which would keep a wider
    // width.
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
    // Taking the row also clears it, so closing the menu next time without a choice opens nothing.
    auto row = *std::exchange(pendingRow_, std::nullopt);
    // Posted to the run loop so that the window or popup opens after this callback has returned.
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

// --- Actions -----------------------------------------------------------------------------------

void MenuBarController::setupClicked()
{
    if (actions_.onFinishSetup)
        actions_.onFinishSetup();
}

void MenuBarController::dictationClicked()
{
    if (take_.recording && !take_.transcribing) {
        if (actions_.onDictation)
            actions_.onDictation(false);
        return;
    }
    auto& workspace = platform_.workspace;
    platform::Pid self = platform_.process.pid();
    auto front = workspace.frontmost();
    // Looked up again by pid, since the app may have quit while the menu was open.
    auto before = frontBeforeMenu_ ? workspace.app(frontBeforeMenu_->pid) : std::nullopt;
    // The earlier app is activated only if Velmot itself is now in front. If another app is, the
    // take starts at once and the front is left alone.
    if (frontBeforeMenu_ && frontBeforeMenu_->pid != self && before && !before->terminated && front && front->pid == self) {
        workspace.activate(frontBeforeMenu_->pid);
        startDictation(frontBeforeMenu_, 10);
        return;
    }
    if (actions_.onDictation)
        actions_.onDictation(true);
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
    if (actions_.onDictation)
        actions_.onDictation(true);
}

void MenuBarController::modelClicked()
{
    openHub(HubPane::model);
}

void MenuBarController::settingsClicked()
{
    openHub(std::nullopt);
}

// An empty pane leaves the choice of pane to the window's callback.
void MenuBarController::openHub(std::optional<HubPane> pane)
{
    if (windows_.openHub)
        windows_.openHub(pane);
}

void MenuBarController::copyLastClicked()
{
    // The row was enabled when the menu opened, and the transcript may have run out since, so
    // expiry and the read are done again.
    TranscriptRecall::expire(platform_.clock.wallNow());
    auto text = readLastTranscript();
    if (!text) {
        report("No transcript stored yet");
        return;
    }
    // Goes through the recall object when there is one; otherwise the text is written straight to
    // the general pasteboard, where an empty result means failure.
    bool copied = actions_.recall ? actions_.recall->copy(*text, TranscriptRecall::Copy::plain)
                         : TranscriptRecall::write(platform_.pasteboards.general(), *text, TranscriptRecall::Copy::plain).has_value();
    report(copied ? "Last transcript copied \u00b7 \u2318V to paste" : "Couldn\u2019t copy the last transcript");
}

void MenuBarController::addSelectionClicked()
{
    if (!actions_.onAddSelection)
        return;
    // The outcome may arrive after the controller has gone, so alive_ is checked before report()
    // touches it.
    actions_.onAddSelection([alive = std::weak_ptr<int>(alive_), this](const std::string& outcome) {
        if (alive.lock())
            report(outcome);
    });
}

void MenuBarController::checkForUpdatesClicked()
{
    if (actions_.onCheckForUpdates)
        actions_.onCheckForUpdates();
}

void MenuBarController::quitClicked()
{
    if (actions_.onQuit)
        actions_.onQuit();
}

void MenuBarController::reopen()
{
    // A visible welcome window is brought up instead of the settings, but only with a callback to
    // show it; without one the settings open.
    if (windows_.welcomeVisible && windows_.welcomeVisible() && actions_.onShowWelcome) {
        actions_.onShowWelcome();
        return;
    }
    openHub(std::nullopt);
}

} // namespace velmot
