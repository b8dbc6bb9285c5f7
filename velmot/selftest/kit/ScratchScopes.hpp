#pragma once

#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/platform/Pasteboard.hpp"
#include "velmot/platform/TemporaryFolder.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmot::r7 {

// The simulated machine the checks drive: clipboards, keyboard, clock and run loop of their own,
// on the caller's HOME; nothing of it reaches the person's clipboard.
using Machine = platform::sim::SimEnvironment;

// A machine of the section's own, on the caller's HOME.
platform::sim::SimOptions machineOptions();

// A scratch home named by SelfTest::scratchHome: not made here (the code under test makes what it
// writes), removed with everything in it when the scope ends; a removal that fails is left alone.
class ScratchHome : public platform::RemovedOnExit {
public:
    explicit ScratchHome(std::string_view name);
};

// The uninstaller's flag raised for the life of the object, then set back to what it was, also
// when the step under it throws.
class UninstallUnderway {
public:
    UninstallUnderway();
    ~UninstallUnderway();
    UninstallUnderway(const UninstallUnderway&) = delete;
    UninstallUnderway& operator=(const UninstallUnderway&) = delete;

private:
    bool previous_;
};

// A private pasteboard "velmot-selftest-<UUID>" standing in for a recall's board while the scope
// lives. The recall's board and ledger are kept aside and put back, and the scratch board
// released, when the scope ends, however it ends. Main sequence.
class ScratchBoard {
public:
    ScratchBoard(TranscriptRecall& recall, platform::Pasteboards& boards);
    ~ScratchBoard();
    ScratchBoard(const ScratchBoard&) = delete;
    ScratchBoard& operator=(const ScratchBoard&) = delete;

    platform::Pasteboard& board() { return *board_; }
    const std::string& name() const { return name_; }

private:
    TranscriptRecall& recall_;
    platform::Pasteboards& boards_;
    platform::Pasteboard& keptBoard_;
    TranscriptRecall::Ledger keptLedger_;
    std::string name_;
    std::shared_ptr<platform::Pasteboard> board_;
};

} // namespace velmot::r7
