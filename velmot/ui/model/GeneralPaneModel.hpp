#pragma once

#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/lifecycle/Uninstall.hpp"
#include "velmot/ui/model/HubNavigation.hpp"
#include "velmot/ui/model/UninstallSheetModel.hpp"
#include "velmot/platform/Watched.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmot::platform {
class Application;
class Bundle;
class FileSystem;
class NotificationCenter;
class ProcessInfo;
class RunLoop;
class TaskPool;
class ToolRunner;
class UserDefaults;
class Workspace;
struct Platform;
}

namespace velmot::ui {

// The General pane: open at login, the accent theme, the appearance, what ⌘Q does, where the
// settings file is, and the uninstaller's sheet. Every choice is written at once through the
// settings file's one-key write; a failed change shows its sentence under the sections. Built
// afresh whenever the host rebuilds its panes. Main sequence only.
class GeneralPaneModel : public platform::Observable {
public:
    // What the pane needs of the system.
    struct System {
        System(platform::Platform& platform);
        // The part an uninstall attempt uses.
        Uninstall::Facilities uninstall() const { return { bundle, workspace, runLoop, appCenter, pool, defaults }; }

        platform::Bundle& bundle;
        platform::Workspace& workspace;
        platform::ProcessInfo& process;
        platform::FileSystem& fileSystem;
        platform::RunLoop& runLoop;
        platform::ToolRunner& tools;
        platform::Application& application;
        platform::NotificationCenter& appCenter;
        platform::TaskPool& pool;
        platform::UserDefaults& defaults;
    };
    struct Facilities {
        System system;
        // Whether the app runs from a disk image or a translocated copy.
        std::function<bool()> isTemporary = [] { return false; };
        // What this run's launch found of the login item; fine by default.
        std::function<LoginItem::Repair()> loginItemAtLaunch = [] { return LoginItem::Repair::fine(); };
        // The take an uninstall waits for; none by default.
        Uninstall::TakeHooks take { [] { return false; }, [] { } };
    };
    // Told after a theme was picked, with the failure of its save (the panes are then rebuilt,
    // and the failure must show again in the new pane).
    using ThemeChanged = std::function<void(const std::optional<std::string>& failure)>;

    static constexpr std::string_view kTemporaryNote
        = "Velmot is running from its disk image. Move it to Applications first, then turn this on.";
    static constexpr std::string_view kMenuBarNote
        = "Velmot lives in the menu bar. Without this it only runs when you open it.";

    // `failure` is the sentence carried over from the pane this one replaces.
    GeneralPaneModel(Facilities facilities, HubNavigation& navigation, ThemeChanged onThemeChange,
        std::optional<std::string> failure = std::nullopt);
    ~GeneralPaneModel() override;

    platform::Watched<std::string> theme;
    platform::Watched<bool> launchAtLogin;
    platform::Watched<bool> commandQQuits;

    const std::optional<std::string>& failure() const { return failure_; }

    // The Startup section's note, and whether its switch can be flipped (off while running from
    // a temporary place, unless it is on: it can always be turned off).
    std::string startupNote() const;
    bool loginSwitchEnabled() const;

    AppearanceMode appearance() const { return navigation_.appearance(); }
    // The person picks an appearance: the window follows at once and the choice is written. A
    // value the window read from a hand edit is never written back.
    void pickAppearance(AppearanceMode mode);

    std::string settingsPath() const;
    // Shows the settings file in the file viewer, whether or not it exists yet.
    void showSettingsFile();

    // "Uninstall Velmot…": a fresh plan and its rows; the sheet shows while there is one.
    void startUninstall();
    UninstallSheetModel* sheet() const { return sheet_.get(); }
    const std::optional<Uninstall::Plan>& uninstallPlan() const { return plan_; }
    // The sheet went, by any means.
    void dismissSheet();

private:
    void setLoginItem(bool enabled);
    // The failure's sentence, which is also shown; nothing when written.
    std::optional<std::string> write(std::string_view key, nlohmann::json value);

    Facilities facilities_;
    HubNavigation& navigation_;
    ThemeChanged onThemeChange_;
    std::optional<std::string> failure_;
    std::optional<Uninstall::Plan> plan_;
    std::unique_ptr<UninstallSheetModel> sheet_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmot::ui
