#pragma once

#include "velmot/lifecycle/Uninstall.hpp"
#include "velmot/platform/Observable.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmot::ui {

// The text of a byte count as the system writes file sizes: decimal units ("Zero KB", "1 byte",
// "512 bytes", "2 KB", "1.5 MB", "1.23 GB"), kilobytes whole, megabytes to one place, larger
// units to two, trailing zeros dropped.
std::string fileSizeText(int64_t bytes);

// The confirmation sheet of the uninstaller: what will go and its size, the two opt-in rows,
// then the removal's progress, a refusal, or the one failure that needs the person's hand. It
// never touches the plan: its owner wires the callbacks. Main sequence only.
class UninstallSheetModel : public platform::Observable {
public:
    // Told the attempt's outcome, once.
    using Finished = std::function<void(Uninstall::Outcome)>;
    struct Callbacks {
        std::function<void()> onCancel;
        std::function<void(std::set<std::string> ticked, Finished finished)> onUninstall;
        std::function<void()> onQuit;
    };
    enum class State { ready, working, refused, stuck, done };

    UninstallSheetModel(std::vector<Uninstall::SheetRow> rows, Callbacks callbacks);

    State state() const;
    // "Drag Velmot to the Trash" once stuck, else "Uninstall Velmot?".
    std::string title() const;
    // The rows always removed, and those the person may tick, in plan order.
    std::vector<Uninstall::SheetRow> plainRows() const;
    std::vector<Uninstall::SheetRow> optInRows() const;

    bool working() const { return working_; }
    bool stuck() const { return stuck_; }
    const std::optional<std::string>& refused() const { return refused_; }
    const std::set<std::string>& ticked() const { return ticked_; }

    bool isTicked(const std::string& title) const { return ticked_.contains(title); }
    // Ignored while a removal runs (the checkboxes are disabled).
    void setTicked(const std::string& title, bool ticked);
    bool canTick() const { return !working_; }
    // Cancel and Uninstall: shown unless stuck, enabled unless working.
    bool canAct() const { return !working_ && !stuck_ && !ended_; }

    void cancel();
    void uninstall();
    // "Quit Velmot", shown only once stuck.
    void quit();
    // Return answers only "Quit Velmot"; it never starts the removal. Escape cancels while
    // Cancel can be pressed.
    void pressReturn();
    void pressEscape();

private:
    void finished(const Uninstall::Outcome& outcome);
    // The removal is over: the sheet asks to quit, once.
    void end();

    std::vector<Uninstall::SheetRow> rows_;
    Callbacks callbacks_;
    bool stuck_ = false;
    bool working_ = false;
    bool ended_ = false;
    std::optional<std::string> refused_;
    std::set<std::string> ticked_;
    // Completions handed out hold it weakly, so one that arrives after the sheet went does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace velmot::ui
