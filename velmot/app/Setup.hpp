#pragma once

#include "velmot/platform/Command.hpp"
#include "velmot/platform/Permissions.hpp"
#include "velmot/platform/ProcessInfo.hpp"

#include <memory>

namespace velmot {

// `velmot setup`: explains why the permissions belong to velmot.app rather than to the terminal,
// then shows the grants as this process sees them. Asks for nothing; never fails.
class Setup : public Command {
public:
    Setup(platform::Permissions& permissions, const platform::ProcessInfo& process);
    void run(CommandContext& context) override;

private:
    void report(std::ostream& out, const std::string& holder);

    platform::Permissions& permissions_;
    const platform::ProcessInfo& process_;
};

// The command as the executable runs it, on this machine's process facts.
std::unique_ptr<Command> makeSetupCommand();

} // namespace velmot
