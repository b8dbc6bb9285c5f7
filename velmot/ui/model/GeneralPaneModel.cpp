/*
 * Drives the general settings: theme, start at login, the quit shortcut, appearance, and the
 * uninstall sheet. Each switch starts from what is stored or on disk, and its handler, attached
 * afterwards, carries out the change and records an error in failure_. A theme change may lead to
 * this model being replaced, so it hands its error on to the next one. Uninstalling keeps a plan
 * and a sheet that live and go together; the sheet works through callbacks that first check
 * whether this model still exists.
 */
#include "velmot/ui/model/GeneralPaneModel.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/core/Studio.hpp"
#include "velmot/health/StateRecords.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/models/UninstallModels.hpp"
#include "velmot/platform/Platform.hpp"

#include <filesystem>

namespace velmot::ui {

namespace fs = std::filesystem;

namespace {

    bool loginItemExists()
    {
        // With an error code, a path that cannot be examined counts as no login item instead of
        // throwing.
        std::error_code error;
        return fs::exists(LoginItem::plistURL(), error);
    }

    std::string savedTheme()
    {
        auto id = Config::stringValue(SettingsKey::theme.key);
        // With no stored id, the first theme in the list is used.
        return id ? *id : std::string(Studio::Theme::all().front().id);
    }

} // namespace

GeneralPaneModel::System::System(platform::Platform& platform)
    : bundle(platform.bundle)
    , workspace(platform.workspace)
    , process(platform.process)
    , fileSystem(platform.fileSystem)
    , runLoop(platform.runLoop)
    , tools(platform.tools)
    , application(platform.application)
    , appCenter(platform.appCenter)
    , pool(platform.pool)
    , defaults(platform.defaults)
{
}

GeneralPaneModel::GeneralPaneModel(
    Facilities facilities, HubNavigation& navigation, ThemeChanged onThemeChange, std::optional<std::string> failure)
    // A pane built after a theme that could not be saved shows the theme in force, not the file's.
    : theme(*this, failure ? std::string(Studio::current().id) : savedTheme())
    , launchAtLogin(*this, loginItemExists())
    , commandQQuits(*this, Config::value(SettingsKey::commandQQuits))
    , facilities_(std::move(facilities))
    , navigation_(navigation)
    , onThemeChange_(std::move(onThemeChange))
    , failure_(std::move(failure))
{
    launchAtLogin.onChange([this](bool, bool now) { setLoginItem(now); });
    theme.onChange([this](const std::string&, const std::string& now) {
        // The theme takes effect before the write, so a failed write still leaves the new one in
        // force. The pane built next receives that failure and starts from Studio::current().
        Studio::setCurrent(Studio::Theme::named(now));
        auto failed = write(SettingsKey::theme.key, now);
        // The panes are rebuilt from here on: this model may be gone once the call returns.
        if (onThemeChange_)
            onThemeChange_(failed);
    });
    commandQQuits.onChange([this](bool, bool now) { write(SettingsKey::commandQQuits.key, now); });
}

GeneralPaneModel::~GeneralPaneModel() { *alive_ = false; }

std::string GeneralPaneModel::startupNote() const
{
    // The order ranks the notes: one about the login item beats the one for a temporary copy, and
    // the menu bar note is what remains.
    if (auto note = LoginItem::startupNote(facilities_.loginItemAtLaunch(), facilities_.system.bundle.bundlePath()))
        return *note;
    if (facilities_.isTemporary())
        return std::string(kTemporaryNote);
    return std::string(kMenuBarNote);
}

// A temporary copy cannot turn the switch on, but a login item that already exists can still be
// turned off.
bool GeneralPaneModel::loginSwitchEnabled() const { return launchAtLogin || !facilities_.isTemporary(); }

void GeneralPaneModel::setLoginItem(bool enabled)
{
    try {
        LoginItem::set(enabled, facilities_.isTemporary(), facilities_.system.bundle.executablePath());
        // Reached only when the change went through, so it clears the message of an earlier
        // failure.
        update(failure_, std::optional<std::string>());
    } catch (const std::exception& error) {
        // Back to what is on disk, without trying the change again.
        launchAtLogin.revert(loginItemExists());
        update(failure_, std::optional<std::string>(error.what()));
    }
}

void GeneralPaneModel::pickAppearance(AppearanceMode mode)
{
    if (mode == navigation_.appearance())
        return;
    // Applied before it is written, so the new look does not depend on the write succeeding.
    navigation_.setAppearance(mode);
    write(SettingsKey::appearance.key, std::string(appearanceName(mode)));
}

std::optional<std::string> GeneralPaneModel::write(std::string_view key, nlohmann::json value)
{
    try {
        Config::set(key, std::move(value));
        return std::nullopt;
    } catch (const std::exception& error) {
        update(failure_, std::optional<std::string>(error.what()));
        // The error is returned as well as stored, because the theme handler must pass it on to a
        // pane that outlives this one.
        return failure_;
    }
}

std::string GeneralPaneModel::settingsPath() const { return Config::path().string(); }

void GeneralPaneModel::showSettingsFile() { facilities_.system.workspace.revealInFileViewer({ Config::path() }); }

void GeneralPaneModel::startUninstall()
{
    plan_ = Uninstall::live(facilities_.system.process, Uninstall::records());
    auto rows = Uninstall::present(*plan_, facilities_.system.fileSystem);
    // The sheet owns these callbacks and can outlast the model, since dismissSheet leaves its
    // destruction to the run loop. The weak pointer tells them whether `this` may still be used.
    std::weak_ptr<bool> alive = alive_;
    UninstallSheetModel::Callbacks callbacks;
    callbacks.onCancel = [this, alive] {
        if (!alive.expired())
            dismissSheet();
    };
    callbacks.onUninstall = [this, alive](std::set<std::string> ticked, UninstallSheetModel::Finished finished) {
        // Dismissing the sheet clears plan_, so a call that arrives after that does nothing.
        if (alive.expired() || !plan_)
            return;
        auto plan = *plan_;
        // The ticks go into a copy; plan_ stays as it was built.
        plan.ticked = std::move(ticked);
        Uninstall::perform(plan, facilities_.system.uninstall(), facilities_.take, std::move(finished));
    };
    callbacks.onQuit = [this, alive] {
        if (alive.expired() || !plan_)
            return;
        // Copied first, because dismissSheet empties plan_.
        auto plan = *plan_;
        dismissSheet();
        // The sheet goes first; the quit comes one turn later.
        auto& system = facilities_.system;
        // The closure carries its own plan and does not capture `this`, so it does not need the
        // model when its turn comes.
        system.runLoop.post([plan, &tools = system.tools, &loop = system.runLoop, &application = system.application] {
            Uninstall::quit(plan, tools, loop, application);
        });
    };
    sheet_ = std::make_unique<UninstallSheetModel>(std::move(rows), std::move(callbacks));
    changed();
}

void GeneralPaneModel::dismissSheet()
{
    // A repeated dismissal stops here and announces no change.
    if (!sheet_ && !plan_)
        return;
    // The plan can go at once, as the callbacks work on copies of it. The sheet is moved into a
    // shared_ptr because a closure holding a unique_ptr could not be copied.
    plan_.reset();
    // The sheet may be calling from inside one of its own methods: it goes at the next turn.
    if (sheet_)
        facilities_.system.runLoop.post([old = std::shared_ptr<UninstallSheetModel>(std::move(sheet_))] { });
    // sheet_ is already empty here, so observers see no sheet even though the old object lives
    // until the posted closure is gone.
    changed();
}

} // namespace velmot::ui
