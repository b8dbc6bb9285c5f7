#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace velmot {

// Declares the options of `velmot selftest` on its parser, filling the three.
void addSelfTestOptions(CLI::App& app, std::optional<std::string>& only, bool& keychain, bool& model);

} // namespace velmot
