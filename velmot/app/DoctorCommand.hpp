#pragma once

#include "velmot/health/DoctorReport.hpp"
#include "velmot/platform/Command.hpp"

#include <functional>
#include <optional>
#include <string>

namespace velmot {

// `velmot doctor`: the checks the agent also runs, printed, status 1 when one failed.
// `doctor --mic`: four seconds of live level meter and a verdict on what the microphone heard.
class DoctorCommand : public Command {
public:
    // The machine the checks run on, made for the span of one run.
    struct Machine {
        DoctorSystem system;
        // Says whether passwords survive a restart.
        const platform::Keychain& keychain;
    };
    // Makes the machine for `body`; may end the command (ExitCode) with a line on `context`.
    using Provide = std::function<void(CommandContext& context, const std::function<void(Machine&)>& body)>;

    // The command line.
    struct Options {
        std::optional<std::string> hotkey;
        bool mic = false;
        std::optional<std::string> inputDevice;
    };

    explicit DoctorCommand(Provide provide);

    // Declares the options on the command's parser, filling `options`.
    static void addOptions(CLI::App& app, Options& options);
    void configure(CLI::App& app) override;
    void run(CommandContext& context) override;

    static constexpr int kMeterSteps = 40;
    static constexpr double kMeterStep = 0.1;
    // 40 cells: full blocks for the level (capped at 0.5, times 80), dots for the rest.
    static std::string meterBar(float level);

private:
    void report(Machine& machine, CommandContext& context);
    void micCheck(Machine& machine, CommandContext& context);

    Provide provide_;
    Options options_;
};

} // namespace velmot
