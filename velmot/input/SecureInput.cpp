/*
 * Finds who holds secure keyboard input: the pid comes from the session dictionary, and the
 * workspace then turns it into a name.
 */
#include "velmot/input/SecureInput.hpp"

#include "velmot/platform/PropertyValues.hpp"

#include <fmt/format.h>
#include <limits>

namespace velmot::SecureInput {

std::optional<platform::Pid> holderPID(const platform::SessionState& session)
{
    auto dictionary = session.sessionDictionary();
    if (!dictionary)
        return std::nullopt;
    auto pid = platform::valueOf<int64_t>(*dictionary, platform::kSecureInputPidKey);
    // The range is tested before the cast, so a 64-bit value too large for Pid counts as no holder
    // instead of being cut down to some other number.
    if (!pid || *pid == 0 || *pid < std::numeric_limits<platform::Pid>::min()
        || *pid > std::numeric_limits<platform::Pid>::max())
        return std::nullopt;
    return static_cast<platform::Pid>(*pid);
}

std::optional<std::string> holderName(const platform::SessionState& session, platform::Workspace& workspace)
{
    auto pid = holderPID(session);
    if (!pid)
        return std::nullopt;
    auto app = workspace.app(*pid);
    if (app && !app->terminated) {
        if (app->localizedName)
            return app->localizedName;
        if (app->bundleId)
            return app->bundleId;
    }
    // A pid without a running, named app still gives a text such as "pid 412", so nullopt keeps
    // meaning no holder.
    return fmt::format("pid {}", *pid);
}

} // namespace velmot::SecureInput
