#pragma once

#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/PrintedForm.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/MenuProblem.hpp"
#include "velmot/ui/model/VocabularyAddition.hpp"

#include <memory>
#include <optional>
#include <string>

namespace velmot {

// "added(\"Canton\", text: \"Canton\\n\")", "alreadyThere(\"canton\")", "notATerm".
template <> struct PrintedType<VocabularyAddition::Added> {
    static constexpr std::string_view name = "added";
    static auto fields(const VocabularyAddition::Added& a) { return std::tuple { printed::field("", a.term), printed::field("text", a.text) }; }
};
template <> struct PrintedType<VocabularyAddition::AlreadyThere> {
    static constexpr std::string_view name = "alreadyThere";
    static auto fields(const VocabularyAddition::AlreadyThere& a) { return std::tuple { printed::field("", a.term) }; }
};
template <> struct PrintedType<VocabularyAddition::NotATerm> {
    static constexpr std::string_view name = "notATerm";
    static auto fields(const VocabularyAddition::NotATerm&) { return std::tuple {}; }
};
template <> struct PrintedType<VocabularyAddition::Verdict> {
    static constexpr std::string_view type = "VocabularyAddition";
};

} // namespace velmot

// What the shell rounds share: a simulated machine of their own, a menu bar that writes only a
// scratch settings file, and the words the rows print for the program's values.
namespace velmot::uxshell {

// A machine in memory on the caller's HOME: keyboard, preferences, pasteboards and menus go with it.
std::unique_ptr<platform::sim::SimEnvironment> simulatedMac();

// A menu bar without a status item on a machine of its own, whose settings, last transcript and
// home (where it asks whether models are downloaded) are scratch ones for its life;
// VELMOT_CONFIG, VELMOT_LAST_TRANSCRIPT and HOME are put back afterwards. Throws when the scratch
// folder cannot be made.
class ScratchMenuBar {
public:
    explicit ScratchMenuBar(Hotkey key = Hotkey::fn(), std::string modelID = "parakeet-tdt-0.6b");
    MenuBarController& operator*() { return *menuBar_; }
    MenuBarController* operator->() { return menuBar_.get(); }
    platform::sim::SimEnvironment& env() { return *env_; }
    std::filesystem::path transcript() const { return folder_.path() / "last-transcript.txt"; }

private:
    ScratchFolder folder_;
    platform::ScopedEnv config_;
    platform::ScopedEnv transcript_;
    platform::ScopedEnv home_;
    std::unique_ptr<platform::sim::SimEnvironment> env_;
    std::unique_ptr<MenuBarController> menuBar_;
};

// "warning", "refused" or "fine".
std::string fitWord(const Hotkey::Fit& fit);
// "micCheck", "permission(inputMonitoring)", "hub(Model)"...
std::string actionName(const MenuProblem::Action& action);

} // namespace velmot::uxshell
