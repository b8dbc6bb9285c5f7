/*
 * Builds the simulated machine and scratch menu bar that the shell checks work on, and turns fit
 * and action values into the words their rows compare. ScratchMenuBar points the environment
 * variables at its folder first, then makes the machine, then the controller on that machine's
 * platform.
 */
#include "velmot/selftest/shell/UxShellKit.hpp"

#include "velmot/ui/model/HubPane.hpp"

#include <variant>

namespace velmot::uxshell {

namespace {

constexpr const char* kConfigVariable = "VELMOT_CONFIG";
constexpr double kGlyphWidth = 22;

// Merges several lambdas into one visitor by inheriting each call operator. Without a catch-all
// lambda, an action kind that no lambda accepts fails to compile in actionName.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
// clang 14 deduces no aggregate's arguments by itself.
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

std::unique_ptr<platform::sim::SimEnvironment> simulatedMac()
{
    platform::sim::SimOptions options;
    options.temporaryHome = false;
    return std::make_unique<platform::sim::SimEnvironment>(options);
}

ScratchMenuBar::ScratchMenuBar(Hotkey key, std::string modelID)
    : folder_("velmot-ux-menu-")
    , config_(kConfigVariable, (folder_.path() / "config.json").string())
    , transcript_("VELMOT_LAST_TRANSCRIPT", transcript().string())
    , home_("HOME", folder_.path().string())
    , env_(simulatedMac())
{
    MenuBarController::Settings settings { std::move(key), std::nullopt, 30, false, std::move(modelID) };
    menuBar_ = std::make_unique<MenuBarController>(settings, env_->platform(), nullptr, kGlyphWidth);
}

std::string fitWord(const Hotkey::Fit& fit)
{
    switch (fit.kind) {
    case Hotkey::Fit::Kind::warning:
        return "warning";
    case Hotkey::Fit::Kind::blocking:
        return "refused";
    case Hotkey::Fit::Kind::fine:
        break;
    }
    return "fine";
}

std::string actionName(const MenuProblem::Action& action)
{
    using Action = MenuProblem::Action;
    return std::visit(Overloaded {
                          [](const Action::Permission& p) {
                              switch (p.blocked) {
                              case Blocked::inputMonitoring:
                                  return std::string("permission(inputMonitoring)");
                              case Blocked::accessibility:
                                  return std::string("permission(accessibility)");
                              case Blocked::microphone:
                                  // Leaves the inner switch for the microphone return below it,
                                  // which also gives the lambda a result on each path.
                                  break;
                              }
                              return std::string("permission(microphone)");
                          },
                          [](const Action::Hub& h) { return "hub(" + std::string(hubPaneName(h.pane)) + ")"; },
                          [](const Action::MicCheck&) { return std::string("micCheck"); },
                          [](const Action::SecureInput&) { return std::string("secureInput"); },
                          [](const Action::KeyboardSettings&) { return std::string("keyboardSettings"); },
                          [](const Action::FailedUpdate&) { return std::string("failedUpdate"); },
                      },
        action.kind);
}

} // namespace velmot::uxshell
