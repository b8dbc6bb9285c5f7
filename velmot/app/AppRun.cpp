#include "velmot/app/AppMode.hpp"
#include "velmot/app/ApplicationChoice.hpp"
#include "velmot/app/Run.hpp"
#include "velmot/app/RunAgent.hpp"
#include "velmot/app/StartGuard.hpp"
#include "velmot/app/sim/FocusedTextFile.hpp"
#include "velmot/app/sim/Scenario.hpp"
#include "velmot/app/sim/ScenarioPerson.hpp"
#include "velmot/app/sim/ScenarioScript.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/UpdateFramework.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/TemporaryFolder.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include "velmot/ui/menu/QtMenuPresenter.hpp"
#include "velmot/ui/menu/QtStatusBar.hpp"
#include "velmot/ui/model/HubWindowFrame.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/onboarding/OnboardingWindowController.hpp"
#include "velmot/ui/platform/QtAlert.hpp"
#include "velmot/ui/platform/QtNotes.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/settings/AboutPane.hpp"
#include "velmot/ui/settings/DictationPane.hpp"
#include "velmot/ui/settings/GeneralPane.hpp"
#include "velmot/ui/settings/HubWindowController.hpp"
#include "velmot/ui/settings/ModelPane.hpp"
#include "velmot/ui/settings/VocabularyPane.hpp"
#include "velmot/ui/view/OverlayWindow.hpp"
#include "velmot/ui/view/ScreenSpace.hpp"
#include "velmot/ui/view/TextFocus.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <csignal>
#include <optional>
#include <unistd.h>

namespace velmot {

namespace {

// `run` on this machine: the Qt-hosted loop on the real clocks with the app-mode platform (this
// process's bundle, defaults, process and file facts, the per-user agent lock, the simulated
// machine set up from its scenario), with the simulated launchd behind the login item and the
// hand-over. With a display the status item is the desktop's tray icon, the overlay a window of
// its own and the screens the real ones.
void runOnThisMachine(const Run::Options& options, CommandContext& context)
{
    // Before any thread starts: SIGINT and SIGTERM then reach only the loop's handlers, and the
    // display is tried in a child of this one process.
    platform::QtRunLoop::blockTerminationSignals();
    platform::QtNotesDropped quiet;
    auto display = DisplayFacts::ofThisProcess();
    auto choice = ApplicationChoice::choose(display, [] { return ApplicationChoice::probe(); }, !options.noOverlay);
    bool desktop = choice.kind == ApplicationChoice::Kind::desktop;
    StartGuard guard;
    static int argc = 1;
    static char name[] = "velmot";
    static char* argv[] = { name, nullptr };
    std::unique_ptr<QCoreApplication> application;
    if (desktop) {
        auto gui = std::make_unique<QApplication>(argc, argv);
        // The agent ends by its own quit, never because a window of its closed.
        gui->setQuitOnLastWindowClosed(false);
        application = std::move(gui);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    // A desktop without a tray host (or an offscreen one) keeps the simulated menu bar, so the
    // menu still exists for the scenario's person and the self-checks.
    std::optional<QtStatusBar> tray;
    if (desktop && QtStatusBar().statusBarAvailable())
        tray.emplace();

    auto mode = makeAppPlatform(tray ? &*tray : nullptr);
    auto& machine = mode->machine();
    std::optional<ui::DesktopScreens> screens;
    if (desktop)
        screens.emplace([&machine](std::vector<platform::Screen> real) { machine.screens().set(std::move(real)); });
    std::optional<platform::sim::SpokenTexts> spoken;
    std::optional<platform::sim::FocusedTextFile> writeBack;
    std::optional<platform::sim::ScenarioPerson> person;
    // Once the launch is this process's: a second agent leaves before the scenario is read. A
    // machine that cannot be set up as described, or a script that cannot be carried out, ends
    // the launch before the agent exists; a script is checked whole before anything is written.
    auto setUpMachine = [&] {
        try {
            auto file = platform::sim::Scenario::path();
            auto loaded = platform::sim::Scenario::load(file);
            auto scenario = loaded ? std::move(*loaded) : platform::sim::Scenario();
            auto script = platform::sim::readScenarioScript(scenario.root(), file);
            scenario.apply(machine);
            platform::sim::applyEngineScript(script.engine, machine.speech());
            bool speaks = std::ranges::any_of(
                script.person, [](const auto& act) { return act.verb == platform::sim::PersonAct::Verb::speak; });
            if (speaks && !script.engine.hears.empty())
                spoken.emplace(script.engine.hears, machine.speech());
            scenario.warnOfUnknownKeys(file, context.err);
            writeBack.emplace(machine.apps(), mode->loop(), file.parent_path() / "focused-text.txt");
            if (!script.person.empty()) {
                // The person's "quit" is the agent's own SIGTERM: the shutdown path, then status 0.
                auto reach = platform::sim::PersonReach::of(machine, mode->loop());
                if (tray)
                    reach.menuBarItem = [&tray]() -> platform::StatusItem* { return tray->newest(); };
                person.emplace(std::move(script.person), std::move(reach), [] { ::kill(::getpid(), SIGTERM); });
                if (spoken)
                    person->onSpeak([&spoken] { spoken->next(); });
            }
        } catch (const platform::sim::Scenario::Refused& refused) {
            context.err << refused.what() << '\n' << std::flush;
            throw ExitCode(1);
        } catch (const platform::sim::ScenarioScriptError& refused) {
            context.err << refused.what() << '\n' << std::flush;
            throw ExitCode(1);
        }
    };

    auto& platform = mode->platform();
    SystemLaunchSupport launch({ platform.tools, platform.process, platform.workspace, platform.distributedCenter,
        platform.fileSystem });
    AppLocation location(platform.bundle, platform.fileSystem);
    RunNeighbours neighbours;
    // The simulated system keeps a line for each time the settings window was asked for (with the
    // pane it shows, where there is a window), so a person or a test can see the agent come forward.
    auto record = [file = platform::sim::simStateFolder() / "windows.txt"](const std::string& line) {
        try {
            PrivateFile::append(line + "\n", file);
        } catch (const std::exception& error) {
            // The record is there to be watched; a line it misses changes nothing the agent does.
            logStamped(std::string("windows record not written: ") + error.what());
        }
    };
    neighbours.openHub = [record](MenuBarController&, std::optional<HubPane>) { record("settings window"); };
    neighbours.startLine = choice.line;
    // A signal the guard still catches is raised again, for the loop to read once it runs.
    neighbours.signalsTaken = [&guard] { guard.dismiss(); };
    // The launch's check of the login item, kept for the General pane's note.
    auto loginItem = LoginItem::Repair::fine();
    neighbours.loginItemChecked = [&loginItem](const LoginItem::Repair& found) { loginItem = found; };
    platform::QtTextMeasure fonts;
    ui::ViewEnvironment views(platform.workspace);
    // An alert waits for its answer: only a person at a display that shows it can give one.
    if (desktop && !display.qtPlatform.value_or("").starts_with("offscreen"))
        machine.application().setAlertPresenter(
            [&views](const platform::AlertSpec& alert) { return platform::showQtAlert(alert, &views); });
    // Where the keyboard is on the desktop decides where a take goes: any window of ours that has
    // it is key, and the display is asked again as a take begins and lands.
    std::optional<ui::KeyWindowsFollowed> keyWindows;
    if (desktop) {
        keyWindows.emplace(machine.application());
        machine.application().setKeyboardProbe(ui::keyboardLeftTheApplication);
    }
    if (desktop) {
        neighbours.overlayPanel = ui::OverlayWindow::factory(views, platform);
        neighbours.overlayMeasure = &fonts;
        neighbours.menuBarMade = [&fonts, &views](MenuBarController& menuBar) {
            if (auto* item = dynamic_cast<QtStatusItem*>(menuBar.statusItem()))
                item->setViews(menuBarViews(menuBar, fonts), &views);
        };
    }
    auto updates = RunAgent::updaterCallbacks(neighbours.reach);
    neighbours.updater = std::make_shared<Updater>(
        Updater::Facilities { platform, launch,
            [&platform](platform::UpdaterDelegate& delegate) { return platform::UpdateFramework(platform).start(delegate); },
            UpdateAttempt::url(platform::Environment::home()) },
        context.err, updates);
    // The settings window, where windows can be made; it goes before the agent's neighbours.
    std::optional<ui::DefaultsPaneStore> paneStore;
    std::optional<ui::HubNavigation> navigation;
    std::unique_ptr<ui::HubWindowController> hub;
    if (desktop) {
        paneStore.emplace(platform.defaults);
        navigation.emplace([&platform] { return ui::HubNavigation::Inputs::current(platform.workspace); });
        auto updater = neighbours.updater;
        Uninstall::TakeHooks take { updates.isBusy, updates.interruptTake };
        ui::PaneBuilders builders;
        builders[HubPane::general] = ui::generalPaneBuilder(
            { platform, [&location] { return location.isTemporary(); }, [&loginItem] { return loginItem; }, take });
        builders[HubPane::dictation] = ui::dictationPaneBuilder(platform, context.err);
        builders[HubPane::vocabulary] = ui::vocabularyPaneBuilder(platform, [] { return VocabularyCorrector::resolvedURL(); });
        builders[HubPane::model] = ui::modelPaneBuilder(platform);
        builders[HubPane::about] = ui::aboutPaneBuilder(
            { platform.bundle, platform.workspace, updater, [] { return platform::userTemporaryFolder(); } });
        hub = std::make_unique<ui::HubWindowController>(ui::HubWindowController::Facilities { platform, views, std::move(builders) },
            *paneStore, std::string(ui::HubWindowController::kFrameName), *navigation);
        neighbours.openHub = [&hub, record](MenuBarController& menuBar, std::optional<HubPane> pane) {
            hub->open(pane, &menuBar);
            record("settings window: " + hub->title());
        };
    }
    // The welcome window needs a display; without one the stand-in closes at once. It shares the
    // settings window's main menu.
    std::optional<ui::OnboardingWindowController> welcome;
    if (desktop) {
        welcome.emplace(ui::OnboardingWindowController::Facilities {
            platform, views, [&location] { return location.isTemporary(); }, [&hub] { hub->installMainMenu(); } });
        neighbours.welcome = &*welcome;
    }
    Run::System system {
        .runLoop = platform.runLoop,
        .bundle = platform.bundle,
        .defaults = platform.defaults,
        .process = platform.process,
        .fileSystem = platform.fileSystem,
        .agentLock = machine.agentLock(),
        .launch = launch,
        .appLocation = location,
        .workspace = platform.workspace,
        .audio = platform.audio,
        .platform = platform,
        .neighbours = &neighbours,
        .out = &context.out,
        .setUpMachine = setUpMachine,
    };
    Run(options, system, context.err).run();
}

} // namespace

std::unique_ptr<Command> makeRunCommand() { return std::make_unique<RunCommand>(runOnThisMachine); }

} // namespace velmot
