/*
 * Describes the problems the menu can list and decides their order. Health problems, the Fn key's
 * system setting and a failed update are each turned into a MenuProblem with an id, texts and the
 * action a click takes. The id does more than name a row: ordered() drops repeats by it, rank()
 * reads its prefix, and symbol() picks the icon from it. Changing an id can therefore change which
 * rows appear and where.
 */
#include "velmot/ui/model/MenuProblem.hpp"

#include "velmot/health/DoctorReport.hpp"
#include "velmot/platform/Unicode.hpp"

#include <algorithm>
#include <set>

namespace velmot {

std::string sentenceCase(const std::string& text)
{
    auto bounds = unicode::characterBounds(std::string_view(text));
    if (bounds.size() < 2)
        return text;
    // Uppercasing can change the number of bytes, so the rest is taken from the original text at
    // the first character's end.
    auto first = unicode::uppercased(unicode::fromUtf8(std::string_view(text).substr(0, bounds[1])));
    return unicode::toUtf8(first) + text.substr(bounds[1]);
}

std::string_view label(Blocked blocked)
{
    // These names also form ids: problems() puts "doctor." before them, and fromHealth() compares
    // against the same spelling. A change on one side would let one permission appear twice.
    switch (blocked) {
    case Blocked::inputMonitoring:
        return "input monitoring";
    case Blocked::accessibility:
        return "accessibility";
    case Blocked::microphone:
        return "microphone";
    }
    return {};
}

std::string_view settingsURL(Blocked blocked)
{
    switch (blocked) {
    case Blocked::inputMonitoring:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
    case Blocked::accessibility:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    case Blocked::microphone:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    }
    return {};
}

std::optional<Blocked> MenuProblem::Action::blocked() const
{
    if (auto permission = std::get_if<Permission>(&kind))
        return permission->blocked;
    return std::nullopt;
}

std::string blockedLabel(Blocked blocked)
{
    // Falls back to the plain label when the report has no wording for it.
    if (auto wording = DoctorReport::appWording(label(blocked)))
        return wording->title;
    return std::string(label(blocked));
}

MenuProblem MenuProblem::fromHealth(const Health::Problem& problem)
{
    using A = Action;
    // Opening the general pane is the default, kept for ids not matched below.
    MenuProblem row { problem.id, sentenceCase(problem.text), problem.detail, A::hub(HubPane::general) };
    if (problem.id == "doctor.input monitoring")
        row.action = A::permission(Blocked::inputMonitoring);
    else if (problem.id == "doctor.accessibility")
        row.action = A::permission(Blocked::accessibility);
    else if (problem.id == "doctor.microphone")
        row.action = A::permission(Blocked::microphone);
    else if (problem.id == "doctor.secure input" || problem.id == "take.secureInput") {
        // Two different ids report secure input. Giving both the same one lets ordered() merge
        // them into a single row.
        row.id = "secure input";
        row.action = A::secureInput();
    } else if (problem.id == "take.failed" || problem.id == "take.standIn")
        row.action = A::micCheck();
    else if (problem.id == "model.unknown")
        row.action = A::hub(HubPane::model);
    return row;
}

std::optional<MenuProblem> MenuProblem::fnUsage(const Hotkey& hotkey, std::optional<int64_t> usage)
{
    if (hotkey.flag != ModifierFlag::fn)
        return std::nullopt;
    // Kept when the setting could not be read or has a value not listed below, hence the "may".
    // Zero means there is nothing to warn about, so no row is made.
    std::string title = "Fn may also open emoji or switch keyboards";
    if (usage == 0)
        return std::nullopt;
    if (usage == 1)
        title = "Fn also switches the input source";
    else if (usage == 2)
        title = "Fn also opens Emoji & Symbols";
    else if (usage == 3)
        title = "Fn also starts macOS dictation";
    return MenuProblem { "fn.usage", sentenceCase(title),
        "Set \u201cPress \U0001F310 key to\u201d to Do Nothing in Keyboard settings, so holding Fn only dictates.",
        Action::keyboardSettings() };
}

MenuProblem MenuProblem::failedUpdate(const UpdateAttempt& attempt)
{
    std::string detail = attempt.download
        ? "Something on this Mac stopped the update. Click to download it, then drag Velmot into Applications."
        : "Something on this Mac stopped the update. Click to try again.";
    return { "update.failed", sentenceCase("Velmot couldn't install " + attempt.version), detail, Action::failedUpdate() };
}

namespace {

    // Lower ranks come first. A microphone check ranks 1 when a take went wrong and 3 when the
    // chosen device is merely missing, which only the id's "take." prefix tells apart. Hub rows
    // and the failed update share the last rank.
    int rank(const MenuProblem& row)
    {
        const auto& kind = row.action.kind;
        if (std::holds_alternative<MenuProblem::Action::Permission>(kind))
            return 0;
        if (std::holds_alternative<MenuProblem::Action::MicCheck>(kind))
            return row.id.starts_with("take.") ? 1 : 3;
        if (std::holds_alternative<MenuProblem::Action::SecureInput>(kind))
            return 2;
        if (std::holds_alternative<MenuProblem::Action::KeyboardSettings>(kind))
            return 3;
        return 4;
    }

} // namespace

std::vector<MenuProblem> MenuProblem::ordered(const std::vector<MenuProblem>& rows)
{
    std::vector<MenuProblem> kept;
    std::set<std::string> seen;
    // The first row with an id is kept, so a caller pushes the version it prefers first.
    for (const auto& row : rows)
        if (seen.insert(row.id).second)
            kept.push_back(row);
    // The sort must be stable to keep rows of equal rank in the order given. "mic.missing",
    // "fn.usage", "update.failed" and "doctor.microphone" rank 3, 3, 4 and 0, so the last moves to
    // the top and the others keep their order.
    std::stable_sort(kept.begin(), kept.end(), [](const MenuProblem& a, const MenuProblem& b) { return rank(a) < rank(b); });
    return kept;
}

std::string_view MenuProblem::symbol() const
{
    if (id == "mic.missing")
        return "mic.slash";
    if (id == "model.unknown")
        return "info.circle";
    return "exclamationmark.triangle.fill";
}

} // namespace velmot
