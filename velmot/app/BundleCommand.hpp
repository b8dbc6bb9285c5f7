#pragma once

#include "velmot/lifecycle/InstallCommand.hpp"
#include "velmot/platform/Command.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmot {

// `velmot bundle --output DIR [--identity ID]`: builds a signed velmot.app for distribution in
// DIR with the install road's builder. Holds a release to a Developer ID identity and to an
// asset-catalogue icon; reports the bundle on standard output. Main thread.
class BundleCommand : public Command {
public:
    // The command line.
    struct Options {
        std::string output;
        std::optional<std::string> identity;
    };

    explicit BundleCommand(InstallCommand::Machine machine);

    // Declares the options on the command's parser, filling `options`.
    static void addOptions(CLI::App& app, Options& options);
    void configure(CLI::App& app) override;
    void run(CommandContext& context) override;

    // The two refusal lines for an identity a release cannot be notarized with ("-" or "*-dev");
    // nothing for any other.
    static std::optional<std::string> releaseBlocker(std::string_view identity);

private:
    InstallCommand::Machine machine_;
    Options options_;
};

} // namespace velmot
