#pragma once

#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/Platform.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

// The microphone's authorisation for audio as the doctor reads it.
enum class MicAccess { notDetermined, restricted, denied, authorized, other };

struct CheckStatus {
    enum class Kind { warn, fail, ok };
    Kind kind = Kind::ok;
    std::string text; // what was found; empty for ok

    static CheckStatus warn(std::string text) { return { Kind::warn, std::move(text) }; }
    static CheckStatus fail(std::string text) { return { Kind::fail, std::move(text) }; }
    static CheckStatus ok() { return {}; }
    bool operator==(const CheckStatus&) const = default;
};

struct Check {
    std::string name;
    CheckStatus status;
    std::optional<std::string> remediation;
    bool operator==(const Check&) const = default;
};

// What the checks read besides the platform's facilities.
struct DoctorSystem {
    platform::Platform& platform;
    std::function<MicAccess()> microphone;
    // The app (terminal, editor) this process was started from, if any.
    std::function<std::optional<std::string>()> responsibleApp;
    // Blocks the calling thread (the mic-level wait).
    std::function<void(platform::Seconds)> sleep;
};

// The permission and configuration checks, and every text that describes them.
class DoctorReport {
public:
    struct AppWording {
        std::string title;
        std::string detail;
        std::string resolved;
        bool operator==(const AppWording&) const = default;
    };
    struct SecureInputVerdict {
        enum class Kind { held, skip, clear };
        Kind kind = Kind::clear;
        std::string holder; // for held
        bool operator==(const SecureInputVerdict&) const = default;
    };

    static constexpr double kMicLevelSeconds = 1.2;

    explicit DoctorReport(DoctorSystem system);

    // All checks in order: the four always, the Fn mapping for the Fn key, the level when the
    // microphone check is ok.
    std::vector<Check> run(const Hotkey& hotkey, const std::optional<std::string>& deviceUID);
    void print(const std::vector<Check>& checks, std::ostream& out);

    Check checkMicrophone(const Hotkey& hotkey);
    Check checkAccessibility();
    Check checkInputMonitoring();
    Check checkSecureInput();
    Check checkFnKeyMapping();
    Check checkMicLevel(const std::optional<std::string>& deviceUID);

    std::optional<int64_t> fnUsage();
    static std::optional<std::string> fnConflict(std::optional<int64_t> usage);
    static std::optional<AppWording> appWording(std::string_view name);
    static SecureInputVerdict secureInputVerdict(
        const std::optional<std::string>& holder, const std::optional<platform::PropertyDict>& session);
    static AppWording secureInputWording(const std::string& holder);

    // Whether `hotkey` is the Fn key itself: name, key code and flag all three.
    static bool isFnKey(const Hotkey& hotkey);
    static bool anyFailed(const std::vector<Check>& checks);

private:
    std::string appOrTerminal();

    DoctorSystem system_;
};

} // namespace velmot
