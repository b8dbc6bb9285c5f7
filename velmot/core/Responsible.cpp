/*
 * Finds the app bundle this process was started from by climbing its parent chain and testing each
 * ancestor's executable path.
 */
#include "velmot/core/Responsible.hpp"

namespace velmot::Responsible {

namespace {
constexpr int kMostProcesses = 12;
}

std::optional<std::string> appName(const platform::ProcessInfo& process)
{
    auto pid = process.parentOf(process.pid());
    // Stops at process 1, the root of the tree; an ancestor without a readable path or bundle is
    // passed over.
    for (int looked = 0; pid && *pid > 1 && looked < kMostProcesses; ++looked) {
        if (auto path = process.executablePathOf(*pid))
            if (auto name = appName(*path))
                return name;
        pid = process.parentOf(*pid);
        if (pid && *pid <= 0)
            break;
    }
    return std::nullopt;
}

std::optional<std::string> appName(std::string_view executablePath)
{
    if (executablePath.find(".app/Contents/MacOS/") == std::string_view::npos)
        return std::nullopt;
    // Scanning from the left makes the outer bundle win: "/A.app/Contents/B.app/Contents/MacOS/b"
    // gives "A.app".
    size_t start = 0;
    while (start <= executablePath.size()) {
        auto end = executablePath.find('/', start);
        if (end == std::string_view::npos)
            end = executablePath.size();
        auto component = executablePath.substr(start, end - start);
        if (component.ends_with(".app"))
            return std::string(component);
        // After the last component this is size + 1, which ends the loop.
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace velmot::Responsible
