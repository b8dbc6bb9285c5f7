#pragma once

#include "velmot/platform/AudioHardware.hpp"
#include "velmot/platform/Command.hpp"

namespace velmot {

// `velmot devices`: the input devices the agent could record from, each with its name and uid,
// the system default marked. All output on standard output; never fails.
class DevicesCommand : public Command {
public:
    explicit DevicesCommand(platform::AudioHardware& hardware)
        : hardware_(hardware)
    {
    }
    void run(CommandContext& context) override;

private:
    platform::AudioHardware& hardware_;
};

} // namespace velmot
