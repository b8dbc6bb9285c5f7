#pragma once

#include "velmot/models/Transcriber.hpp"
#include "velmot/platform/Command.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmot {

namespace platform {
    class Clock;
    class RunLoop;
    class TaskPool;
}

// `velmot transcribe <path>`: one audio file through a model's engine, with the filler removal and
// the vocabulary of a take, the text on standard output. With --live the file is first streamed
// into the live preview, each hypothesis printed. Nothing is typed, copied or kept.
class TranscribeCommand : public Command {
public:
    struct Options {
        std::string path;
        std::optional<std::string> model;
        bool live = false;
    };
    // What the command runs on. The main sequence is pumped while the command waits, so the
    // preview's hypotheses print; the feeding of --live waits on `clock`.
    struct System {
        platform::RunLoop& mainLoop;
        const platform::Clock& clock;
        platform::TaskPool& pool;
        TranscriberEngines engines;
        // Whether the on-device engines have anything to hear (on the simulated machine, what its
        // scenario's "engine" scripts).
        bool scripted = true;
    };
    // Sets up the machine and runs `body` on it, handing back what the body throws. Called only
    // once the model is known.
    using Host = std::function<void(const std::function<void(System&)>& body)>;

    explicit TranscribeCommand(Host host);
    // Declares the options on the command's parser, filling `options`.
    static void addOptions(CLI::App& app, Options& options);
    void configure(CLI::App& app) override;
    void run(CommandContext& context) override;

private:
    Host host_;
    Options options_;
};

// `transcribe` as the executable runs it: on the Qt-hosted loop with the app's engines. Defined
// by the app library, which hosts the loop.
std::unique_ptr<Command> makeTranscribeCommand();

} // namespace velmot
