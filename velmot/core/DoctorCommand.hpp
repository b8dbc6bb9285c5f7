#pragma once

#include "velmot/core/Command.hpp"
#include "velmot/health/DoctorReport.hpp"

#include <functional>
#include <optional>
#include <string>

namespace velmot {

// `velmot doctor`: the checks the agent also runs, printed, status 1 when one failed.
// `doctor --mic`: four seconds of live level meter and a verdict on what the microphone heard.
class DoctorCommand : public Command {
public:
    // `requestMicrophone` shows the system's prompt and answers whether access was granted.
    // `keychain` says whether passwords survive a restart.
    DoctorCommand(DoctorSystem system, const platform::Keychain& keychain, std::function<bool()> requestMicrophone);

    void configure(CLI::App& app) override;
    void run(CommandContext& context) override;

    static constexpr int kMeterSteps = 40;
    static constexpr double kMeterStep = 0.1;
    // 40 cells: full blocks for the level (capped at 0.5, times 80), dots for the rest.
    static std::string meterBar(float level);

private:
    void report(CommandContext& context);
    void micCheck(CommandContext& context);

    DoctorSystem system_;
    const platform::Keychain& keychain_;
    std::function<bool()> requestMicrophone_;
    std::optional<std::string> hotkey_;
    bool mic_ = false;
    std::optional<std::string> inputDevice_;
};

} // namespace velmot
