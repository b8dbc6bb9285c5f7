/*
 * Scopes that replace shared state for a check and put it back in their destructors, with the
 * names and options those checks start from. Each keeps the old value as a member, so scopes must
 * end in reverse order of their start.
 */
#include "velmot/selftest/kit/ScratchScopes.hpp"

#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/Uuid.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

#include <system_error>

namespace velmot {

std::filesystem::path SelfTest::scratchHome(std::string_view name)
{
    return scratchPath("velmot-r7-" + std::string(name) + "-");
}

namespace r7 {

platform::sim::SimOptions machineOptions()
{
    platform::sim::SimOptions options;
    options.temporaryHome = false;
    return options;
}

ScratchHome::ScratchHome(std::string_view name)
    : RemovedOnExit(SelfTest::scratchHome(name))
{
}

// The exchange raises the flag and fetches its old value in one step; an inner object nested in
// another keeps true and so leaves the flag raised.
UninstallUnderway::UninstallUnderway()
    : previous_(platform::StateWrites::stopped.exchange(true))
{
}

UninstallUnderway::~UninstallUnderway() { platform::StateWrites::stopped.store(previous_); }

ScratchBoard::ScratchBoard(TranscriptRecall& recall, platform::Pasteboards& boards)
    : recall_(recall)
    , boards_(boards)
    , keptBoard_(recall.board())
    , keptLedger_(recall.ledger())
    , name_("velmot-selftest-" + uuidString())
    , board_(boards.named(name_))
{
    recall_.setBoard(*board_);
}

ScratchBoard::~ScratchBoard()
{
    // The recall leaves the scratch board before its name is released. The ledger is assigned
    // after the switch, so the kept copy has the last word.
    recall_.setBoard(keptBoard_);
    recall_.ledger() = keptLedger_;
    boards_.release(name_);
}

} // namespace r7

} // namespace velmot
