#pragma once

#include "velmot/ui/model/HubPane.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmot {

// The permission that keeps dictation from working.
enum class Blocked { inputMonitoring, accessibility, microphone };

// The doctor's check name ("input monitoring"), also the tail of the problem id.
std::string_view label(Blocked blocked);
// The permission's page of System Settings.
std::string_view settingsURL(Blocked blocked);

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
};

} // namespace velmot
