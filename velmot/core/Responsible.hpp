#pragma once

#include "velmot/platform/ProcessInfo.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmot::Responsible {

// The app (a terminal or an editor) the system holds responsible for this process: the first
// ancestor, among at most twelve, whose executable lies inside an app bundle. Nothing when the
// chain holds none. Any thread.
std::optional<std::string> appName(const platform::ProcessInfo& process);

// "Terminal.app" for ".../Terminal.app/Contents/MacOS/Terminal": the outermost component ending in
// ".app" of a path that holds ".app/Contents/MacOS/"; nothing for any other path.
std::optional<std::string> appName(std::string_view executablePath);

} // namespace velmot::Responsible
