#pragma once

#include <exception>
#include <iosfwd>
#include <memory>

namespace CLI {
class App;
}

namespace velmot {

// Thrown by a command to end the process with `status` and no further text: the command wrote
// its own lines first. Nothing calls exit() directly.
class ExitCode : public std::exception {
public:
    explicit ExitCode(int status)
        : status_(status)
    {
    }
    int status() const { return status_; }
    const char* what() const noexcept override { return "exit code"; }

private:
    int status_;
};

// What a command gets to work with. Commands write results to `out` and diagnostics to `err`.
struct CommandContext {
    std::ostream& out;
    std::ostream& err;
};

// One subcommand: declares its own options on its parser, then runs. Created fresh per process.
class Command {
public:
    virtual ~Command() = default;
    virtual void configure(CLI::App&) { }
    virtual void run(CommandContext&) = 0;
};

} // namespace velmot
