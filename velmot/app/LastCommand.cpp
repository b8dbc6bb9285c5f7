/*
 * Deletes, copies or prints the stored transcript, in that order of precedence when both flags are
 * given. Expiry runs before the read, so an overdue transcript counts as none. Copying reports on
 * standard error, which leaves standard output empty.
 */
#include "velmot/app/LastCommand.hpp"

#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/sim/SimPasteboard.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"

#include <CLI/CLI.hpp>
#include <ostream>

namespace velmot {

namespace {

constexpr const char* kNothingStored = "no transcript stored yet";

} // namespace

LastCommand::LastCommand(Board board)
    : board_(std::move(board))
{
    if (!board_)
        board_ = [this]() -> platform::Pasteboard& {
            // Made on the first request and kept as a member, so the returned reference stays
            // valid for the command's life and later requests get the same board.
            if (!sharedBoard_)
                sharedBoard_ = std::make_unique<platform::sim::SimPasteboard>(platform::sim::ensureSimStateFolder());
            return *sharedBoard_;
        };
}

LastCommand::~LastCommand() = default;

void LastCommand::configure(CLI::App& app)
{
    app.add_flag("--copy", copy_, "Copy it to the clipboard instead of printing.");
    app.add_flag("--clear", clear_, "Delete the stored transcript.");
}

void LastCommand::run(CommandContext& context)
{
    if (clear_) {
        TranscriptRecall::clear();
        context.out << "cleared\n";
        return;
    }
    TranscriptRecall::expire(std::chrono::system_clock::now());
    auto text = TranscriptRecall::stored();
    if (!text) {
        context.err << kNothingStored << "\n";
        throw ExitCode(1);
    }
    if (copy_) {
        if (!TranscriptRecall::write(board_(), *text, TranscriptRecall::Copy::plain)) {
            context.err << "could not copy to the clipboard\n";
            throw ExitCode(1);
        }
        // A text of n characters has n + 1 bounds: "abc" has 4 and is reported as 3 chars.
        context.err << "copied " << unicode::characterBounds(std::string_view(*text)).size() - 1 << " chars\n";
        return;
    }
    context.out << *text << "\n";
}

} // namespace velmot
