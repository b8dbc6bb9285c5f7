// The menu's problem rows: what stops a take, what they offer, and the recheck until it clears.
#include "velmot/ui/model/MenuBarController.hpp"

#include "velmot/audio/AudioDevices.hpp"
#include "velmot/health/DoctorReport.hpp"
#include "velmot/input/SecureInput.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Url.hpp"

#include <algorithm>

namespace velmot {

using platform::MenuItem;

// --- Problem rows ------------------------------------------------------------------------------

std::vector<MenuProblem> MenuBarController::problems() const
{
    // Push order decides two things in MenuProblem::ordered(): the first row with a given id wins,
    // and rows of equal rank stay as pushed. A blocked microphone yields "doctor.microphone" here,
    // so a health problem with the same id, pushed after it, is dropped.
    std::vector<MenuProblem> rows;
    if (blocked_) {
        std::string name(label(*blocked_));
        // Without wording for this permission no row is added here, though blocked_ stays set.
        if (auto wording = DoctorReport::appWording(name))
            rows.push_back({ "doctor." + name, sentenceCase(wording->title), wording->detail, MenuProblem::Action::permission(*blocked_) });
    }
    for (const auto& problem : healthProblems_)
        rows.push_back(MenuProblem::fromHealth(problem));
    // deviceItems() sets this flag, so the row reflects the device list as of its last run, while
    // the input named in the detail is looked up now.
    if (deviceMissing_) {
        auto input = AudioDevices(platform_.audio).defaultInput();
        rows.push_back({ "mic.missing", sentenceCase(rememberedName().value_or("Your chosen microphone") + " is not connected"),
            "Recording through " + (input ? input->name : std::string("the system default")) + " until it is back.",
            MenuProblem::Action::micCheck() });
    }
    if (auto fn = MenuProblem::fnUsage(settings_.hotkey, fnUsage_))
        rows.push_back(*fn);
    if (failedUpdate_)
        rows.push_back(MenuProblem::failedUpdate(*failedUpdate_));
    return MenuProblem::ordered(rows);
}

void MenuBarController::refreshProblems()
{
    // Rows are found by identity because each removal shifts the indexes of the items after it.
    for (const auto& shown : problemItems_)
        if (auto index = menu_->indexOf(*shown))
            menu_->remove(*index);
    problemItems_.clear();
    shownProblems_ = problems();
    for (const auto& row : shownProblems_) {
        auto made = item(row.title, std::string(row.symbol()));
        made->setSubtitle(row.detail);
        made->setToolTip(row.detail);
        made->setSymbolDescription(row.isQuiet() ? "" : "Problem");
        // The action is captured by value, since shownProblems_ is replaced on the next refresh
        // while the click can come at any time.
        made->setAction(weakly([action = row.action](MenuBarController& self) { self.problemClicked(action); }));
        problemItems_.push_back(std::move(made));
    }
    if (problemItems_.empty())
        return;
    // The separator is kept among the problem items so that the next refresh removes it along with
    // them.
    problemItems_.push_back(MenuItem::separator());
    // Index 0 keeps its item. Two problems land at 1 and 2 and their separator at 3, pushing the
    // rest of the menu down.
    size_t at = 1;
    for (const auto& entry : problemItems_)
        menu_->insert(entry, at++);
}

void MenuBarController::problemClicked(const MenuProblem::Action& action)
{
    using A = MenuProblem::Action;
    auto& workspace = platform_.workspace;
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, A::Permission>) {
                workspace.open(settingsURL(kind.blocked));
                // A permission row can also come from healthProblems_, with blocked_ empty or
                // different. Polling starts only for the permission that blocks now, because
                // recheckNow() looks at nothing else.
                if (blocked_ == kind.blocked)
                    startRecheckPolling();
            } else if constexpr (std::is_same_v<Kind, A::Hub>) {
                openHub(kind.pane);
            } else if constexpr (std::is_same_v<Kind, A::KeyboardSettings>) {
                workspace.open(MenuProblem::keyboardSettings);
            } else if constexpr (std::is_same_v<Kind, A::FailedUpdate>) {
                takeFailedUpdate();
            } else if constexpr (std::is_same_v<Kind, A::MicCheck>) {
                openMicCheck();
            } else if constexpr (std::is_same_v<Kind, A::SecureInput>) {
                // The process is looked up at the click, not when the row was built, so a holder
                // that has since let go or quit is not activated.
                auto holder = SecureInput::holderPID(platform_.session);
                if (holder && workspace.app(*holder))
                    workspace.activate(*holder);
            }
        },
        action.kind);
}

void MenuBarController::startRecheckPolling()
{
    // A second click replaces the running timer, which leaves one timer with a fresh deadline.
    if (recheckTimer_)
        recheckTimer_->invalidate();
    auto deadline = platform_.clock.uptime() + kRecheckDeadline;
    recheckTimer_ = platform_.runLoop.repeating(platform::Seconds(1.0), platform::Seconds(0.1),
        weakly([deadline](MenuBarController& self) {
            // The permission is tested before the deadline, so a grant seen on the last tick still
            // counts. Past the deadline only the polling ends; blocked_ and its row stay.
            bool done = self.recheckNow() || self.platform_.clock.uptime() > deadline;
            if (!done)
                return;
            // After a successful recheck clearBlocked() has already dropped the timer, so this
            // applies to the deadline and to a tick that finds blocked_ empty.
            if (self.recheckTimer_) {
                self.recheckTimer_->invalidate();
                self.recheckTimer_.reset();
            }
            self.refreshStateLabel();
        }));
    refreshStateLabel();
}

bool MenuBarController::recheckNow()
{
    // Nothing blocked counts as done, which lets a polling tick stop its timer.
    if (!blocked_)
        return true;
    auto& permissions = platform_.permissions;
    switch (*blocked_) {
    case Blocked::microphone:
        if (permissions.microphone() != platform::MicAuth::authorized)
            return false;
        break;
    case Blocked::accessibility:
        // The grant alone is not enough here: onRecheck must also succeed, and it runs only once
        // the permission is there. With no onRecheck set, this case stays blocked.
        if (!permissions.accessibilityTrusted(false) || !(actions_.onRecheck && actions_.onRecheck()))
            return false;
        break;
    case Blocked::inputMonitoring:
        if (permissions.inputMonitoring() != platform::HidAccess::granted || !(actions_.onRecheck && actions_.onRecheck()))
            return false;
        break;
    }
    clearBlocked();
    return true;
}

void MenuBarController::clearBlocked()
{
    if (!blocked_)
        return;
    // Reset before refresh(), so that whatever it redraws sees the cleared state.
    blocked_.reset();
    if (recheckTimer_) {
        recheckTimer_->invalidate();
        recheckTimer_.reset();
    }
    refresh();
}

void MenuBarController::takeFailedUpdate()
{
    // The attempt in memory comes first, and the stored one is read only when memory holds no
    // download address.
    auto file = UpdateAttempt::url(platform::Environment::home());
    std::optional<std::string> address;
    if (failedUpdate_ && failedUpdate_->download)
        address = failedUpdate_->download;
    else if (auto stored = UpdateAttempt::read(file))
        address = stored->download;
    auto url = address ? platform::Url::parse(*address) : std::nullopt;
    std::string scheme = url ? url->scheme : std::string();
    // The scheme is lowered so that "HTTPS" matches too. The unsigned char parameter matters,
    // because std::tolower is undefined for negative values other than EOF.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A missing address, one that does not parse and one with another scheme all end in the
    // ordinary update check.
    if (scheme == "https")
        platform_.workspace.open(*address);
    else
        checkForUpdatesClicked();
    // File and member are cleared together whichever way was taken, so one click uses up the
    // problem and its row.
    UpdateAttempt::clear(file);
    failedUpdate_.reset();
    refresh();
}

} // namespace velmot
