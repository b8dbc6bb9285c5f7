#pragma once

#include "velmot/health/Health.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/lifecycle/UpdateAttempt.hpp"
#include "velmot/ui/model/HubPane.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmot {

// The permission that keeps dictation from working.
enum class Blocked { inputMonitoring, accessibility, microphone };

// The doctor's check name ("input monitoring"), also the tail of the problem id.
std::string_view label(Blocked blocked);
// The permission's page of System Settings.
std::string_view settingsURL(Blocked blocked);
// The doctor's title for the permission ("Input Monitoring is off"), else its check name.
std::string blockedLabel(Blocked blocked);

// One problem row of the status menu.
struct MenuProblem {
    struct Action {
        struct Permission {
            Blocked blocked;
            bool operator==(const Permission&) const = default;
        };
        struct Hub {
            HubPane pane;
            bool operator==(const Hub&) const = default;
        };
        struct MicCheck {
            bool operator==(const MicCheck&) const = default;
        };
        struct SecureInput {
            bool operator==(const SecureInput&) const = default;
        };
        struct KeyboardSettings {
            bool operator==(const KeyboardSettings&) const = default;
        };
        struct FailedUpdate {
            bool operator==(const FailedUpdate&) const = default;
        };
        std::variant<Permission, Hub, MicCheck, SecureInput, KeyboardSettings, FailedUpdate> kind;
        bool operator==(const Action&) const = default;

        static Action permission(Blocked blocked) { return { Permission { blocked } }; }
        static Action hub(HubPane pane) { return { Hub { pane } }; }
        static Action micCheck() { return { MicCheck {} }; }
        static Action secureInput() { return { SecureInput {} }; }
        static Action keyboardSettings() { return { KeyboardSettings {} }; }
        static Action failedUpdate() { return { FailedUpdate {} }; }

        // The permission a click opens, if this is a permission row.
        std::optional<Blocked> blocked() const;
        bool isSecureInput() const { return std::holds_alternative<SecureInput>(kind); }
    };

    std::string id;
    std::string title;
    std::optional<std::string> detail;
    Action action;
    bool operator==(const MenuProblem&) const = default;

    // "mic.missing" and "model.unknown" inform without warning.
    bool isQuiet() const { return id == "mic.missing" || id == "model.unknown"; }

    static constexpr std::string_view keyboardSettings = "x-apple.systempreferences:com.apple.Keyboard-Settings.extension";

    // The row for a health problem: permissions open their page, both secure-input problems
    // share one row, failing takes offer Mic Check, the unknown model the Model pane, and any
    // other id the General pane.
    static MenuProblem fromHealth(const Health::Problem& problem);
    // The warning that the Fn key also does something else; only for a key with the Fn flag.
    static std::optional<MenuProblem> fnUsage(const Hotkey& hotkey, std::optional<int64_t> usage);
    static MenuProblem failedUpdate(const UpdateAttempt& attempt);
    // One row per id (the first one given), ranked permissions, failing takes, secure input,
    // keyboard and other Mic Check rows, the rest; equal ranks keep their order.
    static std::vector<MenuProblem> ordered(const std::vector<MenuProblem>& rows);
    // The system symbol of the row's image.
    std::string_view symbol() const;
};

// The first character upper-cased (possibly into more than one), the rest unchanged.
std::string sentenceCase(const std::string& text);

} // namespace velmot
