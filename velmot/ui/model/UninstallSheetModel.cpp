/*
 * Formats byte counts and runs the uninstall sheet as a small state machine over a few flags.
 * Uninstalling hands the ticked titles to the owner's callback; the outcome then ends the sheet,
 * shows a refusal that allows another try, or leaves it stuck until quit. Observers are notified
 * after the flags are set.
 */
#include "velmot/ui/model/UninstallSheetModel.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace velmot::ui {

std::string fileSizeText(int64_t bytes)
{
    if (bytes == 0)
        return "Zero KB";
    if (bytes > -1000 && bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 || bytes == -1 ? " byte" : " bytes");
    struct Unit {
        const char* name;
        int places;
    };
    constexpr std::array<Unit, 6> units { { { "KB", 0 }, { "MB", 1 }, { "GB", 2 }, { "TB", 2 }, { "PB", 2 }, { "EB", 2 } } };
    double value = static_cast<double>(bytes) / 1000;
    // For 999600 bytes, 999.6 rounds to 1000 KB, so the loop moves on to 0.9996 and gives "1 MB".
    for (size_t i = 0; i < units.size(); ++i) {
        double scale = std::pow(10.0, units[i].places);
        double rounded = std::round(value * scale) / scale;
        // A count that rounds up to a thousand reads in the next unit.
        if (std::fabs(rounded) >= 1000 && i + 1 < units.size()) {
            // Divides the unrounded value, so rounding errors don't add up across units.
            value /= 1000;
            continue;
        }
        auto text = fmt::format("{:.{}f}", rounded, units[i].places);
        // Without a decimal point the zeros are significant: "100" must not become "1".
        if (text.find('.') != std::string::npos) {
            while (text.ends_with('0'))
                text.pop_back();
            if (text.ends_with('.'))
                text.pop_back();
        }
        return text + " " + units[i].name;
    }
    return {};
}

UninstallSheetModel::UninstallSheetModel(std::vector<Uninstall::SheetRow> rows, Callbacks callbacks)
    : rows_(std::move(rows))
    , callbacks_(std::move(callbacks))
{
}

UninstallSheetModel::State UninstallSheetModel::state() const
{
    // Checked first because quitting leaves stuck_ set.
    if (ended_)
        return State::done;
    if (stuck_)
        return State::stuck;
    if (working_)
        return State::working;
    return refused_ ? State::refused : State::ready;
}

std::string UninstallSheetModel::title() const { return stuck_ ? "Drag Velmot to the Trash" : "Uninstall Velmot?"; }

std::vector<Uninstall::SheetRow> UninstallSheetModel::plainRows() const
{
    std::vector<Uninstall::SheetRow> plain;
    for (const auto& row : rows_)
        if (!row.optIn)
            plain.push_back(row);
    return plain;
}

std::vector<Uninstall::SheetRow> UninstallSheetModel::optInRows() const
{
    std::vector<Uninstall::SheetRow> optIn;
    for (const auto& row : rows_)
        if (row.optIn)
            optIn.push_back(row);
    return optIn;
}

void UninstallSheetModel::setTicked(const std::string& title, bool ticked)
{
    if (!canTick())
        return;
    auto changedNow = ticked ? ticked_.insert(title).second : ticked_.erase(title) > 0;
    if (changedNow)
        changed();
}

void UninstallSheetModel::cancel()
{
    if (canAct() && callbacks_.onCancel)
        callbacks_.onCancel();
}

void UninstallSheetModel::uninstall()
{
    if (!canAct())
        return;
    // Set before the callback, which may answer before it returns; finished() then has the last
    // word.
    working_ = true;
    refused_.reset();
    changed();
    // Shared by all copies of the completion, so only the first call counts.
    auto once = std::make_shared<bool>(false);
    callbacks_.onUninstall(ticked_, [this, alive = std::weak_ptr(alive_), once](const Uninstall::Outcome& outcome) {
        // Expiry is tested before `this` is touched, as the sheet may be gone by then.
        if (alive.expired() || std::exchange(*once, true))
            return;
        finished(outcome);
    });
}

void UninstallSheetModel::finished(const Uninstall::Outcome& outcome)
{
    working_ = false;
    if (outcome.trashed) {
        end();
        return;
    }
    // A refusal leaves stuck_ false, so uninstall() can run again.
    if (outcome.refused)
        refused_ = outcome.refused;
    else
        stuck_ = true;
    changed();
}

void UninstallSheetModel::quit()
{
    if (stuck_)
        end();
}

void UninstallSheetModel::end()
{
    if (ended_)
        return;
    // Set first, so a call back into end() from an observer or onQuit returns early.
    ended_ = true;
    changed();
    if (callbacks_.onQuit)
        callbacks_.onQuit();
}

void UninstallSheetModel::pressReturn() { quit(); }

void UninstallSheetModel::pressEscape() { cancel(); }

} // namespace velmot::ui
