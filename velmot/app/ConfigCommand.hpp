#pragma once

#include "velmot/platform/Command.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace velmot {

// `velmot config`: where the settings file is, and for each setting the value the agent would
// use and whether it comes from the file or is the built-in default. Reads only, never writes.
// It reads the scenario's machine first, as the other commands of the app do: a scenario that
// cannot be carried out ends it with one line and status 1, before anything is printed.
class ConfigCommand : public Command {
public:
    // Sets the scenario's machine up and gives the name of the present input device that `query`
    // finds, or nothing (an empty query finds none). Asked when the file names a device or the
    // scenario names audio; may throw Scenario::Refused.
    using FindInputName = std::function<std::optional<std::string>(std::string_view query)>;

    explicit ConfigCommand(FindInputName findInputName = {});
    void run(CommandContext& context) override;

private:
    void show(std::ostream& out);

    FindInputName findInputName_;
};

} // namespace velmot
