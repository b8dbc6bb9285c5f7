#pragma once

#include "velmot/platform/Command.hpp"
#include "velmot/platform/Pasteboard.hpp"

#include <functional>
#include <memory>

namespace velmot {

// `velmot last`: the most recent transcript, kept for 24 hours, printed, copied to the clipboard,
// or deleted. Needs no run loop.
class LastCommand : public Command {
public:
    // The general pasteboard to copy to, asked for only by --copy.
    using Board = std::function<platform::Pasteboard&()>;

    // Without a board: the general pasteboard the simulated machine shares between processes.
    explicit LastCommand(Board board = {});
    ~LastCommand() override;
    void configure(CLI::App& app) override;
    void run(CommandContext& context) override;

private:
    Board board_;
    std::unique_ptr<platform::Pasteboard> sharedBoard_;
    bool copy_ = false;
    bool clear_ = false;
};

} // namespace velmot
