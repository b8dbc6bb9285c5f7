#pragma once

#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/Types.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

// The outcome of the login item's launch check.
struct LoginItemRepair {
    enum class Kind { fine, repaired, elsewhere };
    Kind kind = Kind::fine;
    // repaired: the executable the file named before; elsewhere: the one it names.
    std::string path;
    bool operator==(const LoginItemRepair&) const = default;

    static LoginItemRepair fine() { return {}; }
    static LoginItemRepair repaired(std::string from) { return { Kind::repaired, std::move(from) }; }
    static LoginItemRepair elsewhere(std::string path) { return { Kind::elsewhere, std::move(path) }; }
};

// Open at login: the per-user launchd agent file ~/Library/LaunchAgents/com.velmot.Velmot.plist
// that starts this copy with `run --skip-doctor`, its two logs, and the launch's check that the
// file still names this copy. Main sequence.
class LoginItem {
public:
    static constexpr std::string_view kLabel = "com.velmot.Velmot";

    using Repair = LoginItemRepair;

    // Turning open at login on from a disk image or a translocated copy.
    class MoveFirst : public Error {
    public:
        MoveFirst()
            : Error("Move Velmot to Applications first, then turn this on.")
        {
        }
    };

    struct LogPaths {
        std::string out;
        std::string err;
    };

    static std::filesystem::path plistURL();
    // The agent file of any label (a former name's too): ~/Library/LaunchAgents/<label>.plist.
    static std::filesystem::path plistURL(std::string_view label);
    // Makes ~/Library/Logs (throws when it cannot) and names the two logs in it.
    static LogPaths logPaths();
    // The agent dictionary: seven keys.
    static platform::PropertyDict plist(const std::string& executable, const std::string& outLog, const std::string& errLog);
    // Writes the agent file for `executable` atomically; launchd takes it at the next login.
    // Throws the first failing step's error.
    static void write(const std::string& executable);
    // Removes the agent file when there is one; throws when it cannot.
    static void remove();
    // The open-at-login switch. On: throws MoveFirst while `isTemporary`, CocoaError
    // kFileNoSuchFile without an executable, else writes the agent for it. Off: removes it.
    static void set(bool enabled, bool isTemporary, const std::optional<std::filesystem::path>& executable);

    // Keeps each log of `folder` ("velmot.err.log", then "velmot.out.log") at most `cap` bytes:
    // a longer one is copied to "<name>.1" and truncated in place. The names trimmed. Never throws.
    static std::vector<std::string> trimLogs(const std::filesystem::path& folder, uint64_t cap);
    // Whether two executable paths name the same file: equal once links are resolved, or equal
    // but for letter case on a volume that ignores case.
    static bool samePath(const std::filesystem::path& a, const std::filesystem::path& b, const platform::FileSystem& files);
    // Checks the agent file at `at` against this copy's `executable`, repointing it when the copy
    // it names is gone and this one is `installed`. Never throws.
    static Repair repair(const std::filesystem::path& at, const std::optional<std::filesystem::path>& executable,
        bool installed, const platform::FileSystem& files);

    // The General pane's note under the switch for this run's launch check `atLaunch`; nothing
    // when all is fine.
    static std::optional<std::string> startupNote(const Repair& atLaunch, const std::filesystem::path& mainBundlePath);
};

} // namespace velmot
