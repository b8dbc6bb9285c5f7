// Built into the executable itself (with the command table), so that `selftest --help` and a
// refused command line are answered before the library that holds the checks is loaded.
#include "velmot/selftest/kit/SelfTestOptions.hpp"

#include <CLI/CLI.hpp>

namespace velmot {

void addSelfTestOptions(CLI::App& app, std::optional<std::string>& only, bool& keychain, bool& model)
{
    app.add_option("--only", only, "Run only sections whose name contains this (debug).")->option_text("only");
    app.add_flag("--keychain", keychain, "Also run the checks that touch the real keychain (debug).");
    app.add_flag("--model", model, "Also run Rephrase through Apple's on-device model (debug).");
}

} // namespace velmot
