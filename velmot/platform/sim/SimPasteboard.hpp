#pragma once

#include "velmot/platform/Pasteboard.hpp"
#include "velmot/platform/sim/Faults.hpp"

#include <chrono>
#include <filesystem>
#include <map>

namespace velmot::platform::sim {

// A clipboard of the simulated machine. In memory by default; made over a folder it is shared
// by every process that opens the same folder: the content lives in "pasteboard.json" there and
// each operation holds an flock on "pasteboard.lock" while it reads and writes, so `velmot last
// --copy` and a running agent see one clipboard. An operation that cannot have the lock within
// `patience` fails (a write answers false, a read finds an empty board). Main sequence only.
class SimPasteboard final : public Pasteboard {
public:
    enum class Op { prepare, write };

    SimPasteboard() = default;
    explicit SimPasteboard(std::filesystem::path sharedFolder, std::chrono::milliseconds patience = std::chrono::seconds(5));

    int64_t changeCount() override;
    int64_t prepareForNewContents(bool currentHostOnly) override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;
    std::vector<PasteboardItem> items() override;
    std::vector<std::string> types() override;
    std::optional<std::string> string(std::string_view type) override;
    AccessBehavior accessBehavior() override { return behavior_; }

    // The person's choice for this program's clipboard access.
    void setBehavior(AccessBehavior behavior) { behavior_ = behavior; }
    // Another application copies: the board is emptied and written as that app would.
    void personCopies(std::string_view text);
    void personCopies(const std::vector<PasteboardItem>& items);

    // What another application reading the board finds under `type` in the first item (not a read
    // by this program, so no paste alert).
    std::optional<std::string> peek(std::string_view type);

    // The option of the latest prepareForNewContents.
    std::optional<bool> lastCurrentHostOnly() const { return lastCurrentHostOnly_; }
    // Every successful write by the program, in order.
    const std::vector<std::vector<PasteboardItem>>& writesLog() const { return writes_; }
    // Content reads made while reading would show the paste alert.
    int alertReads() const { return alertReads_; }
    Faults<Op>& faults() { return faults_; }

private:
    struct State {
        int64_t changeCount = 1;
        std::vector<PasteboardItem> items;
    };
    // Runs `use` on the current state; `use` answers whether it changed it, and a shared board
    // then stores it. False when the shared state could not be locked or stored.
    bool update(const std::function<bool(State&)>& use);
    State read();
    void noteRead();

    std::optional<std::filesystem::path> shared_;
    std::chrono::milliseconds patience_ = std::chrono::seconds(5);
    State state_;
    AccessBehavior behavior_ = AccessBehavior::defaultBehavior;
    std::optional<bool> lastCurrentHostOnly_;
    std::vector<std::vector<PasteboardItem>> writes_;
    int alertReads_ = 0;
    Faults<Op> faults_;
};

// The general pasteboard and the named ones.
class SimPasteboards final : public Pasteboards {
public:
    SimPasteboards() = default;
    // The general board shared through `sharedFolder` (app mode); named boards stay in memory.
    explicit SimPasteboards(std::filesystem::path sharedFolder);

    Pasteboard& general() override { return general_; }
    std::shared_ptr<Pasteboard> named(std::string name) override;
    void release(std::string name) override;

    SimPasteboard& generalBoard() { return general_; }

private:
    SimPasteboard general_;
    std::map<std::string, std::shared_ptr<SimPasteboard>> named_;
};

} // namespace velmot::platform::sim
