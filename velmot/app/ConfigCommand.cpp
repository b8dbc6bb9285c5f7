#include "velmot/app/ConfigCommand.hpp"

#include "velmot/app/sim/Scenario.hpp"
#include "velmot/core/Config.hpp"

#include <charconv>
#include <ostream>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <variant>
#include <vector>

namespace velmot {

namespace {

constexpr int32_t kKeyWidth = 18;
constexpr int32_t kValueWidth = 26;
constexpr std::string_view kClosing = "Command-line flags override both. Edit the file, then restart the daemon.";

using Row = std::variant<HotkeySetting, TextSetting, NumberSetting, FlagSetting, PhraseSetting>;

const Row kRows[] = {
    SettingsKey::hotkey,
    SettingsKey::model,
    SettingsKey::inputDevice,
    SettingsKey::micIdle,
    SettingsKey::micAlwaysOn,
    SettingsKey::overlay,
    SettingsKey::preview,
    SettingsKey::stopPhrase,
    SettingsKey::keepFillers,
    SettingsKey::logTranscripts,
    SettingsKey::clipboard,
    SettingsKey::transcriptRecall,
};

struct Shown {
    std::string value;
    bool fromFile;
};

// Exactly `width` UTF-16 units: cut or padded with blanks. A cut never splits a surrogate pair;
// the column is padded instead.
std::string column(std::string_view text, int32_t width)
{
    auto units = icu::UnicodeString::fromUTF8(text);
    if (units.length() > width) {
        int32_t keep = width;
        if (keep > 0 && U16_IS_LEAD(units.charAt(keep - 1)))
            --keep;
        units.truncate(keep);
    }
    std::string out;
    units.toUTF8String(out);
    out.append(static_cast<size_t>(width - units.length()), ' ');
    return out;
}

// The shortest decimal that reads back as the same number, with ".0" after whole numbers:
// 30 → "30.0", 2.5 → "2.5", 0.00001 → "1e-05".
std::string seconds(double value)
{
    char buffer[64];
    constexpr double kLargestPlain = 9007199254740992.0; // 2^53
    bool plain = value == 0 || (value >= 1e-4 && value < kLargestPlain);
    auto result = std::to_chars(std::begin(buffer), std::end(buffer), value,
        plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    if (plain && text.find('.') == std::string::npos)
        text += ".0";
    return text + "s";
}

std::string boolean(bool value) { return value ? "true" : "false"; }

} // namespace

ConfigCommand::ConfigCommand(FindInputName findInputName)
    : findInputName_(std::move(findInputName))
{
}

void ConfigCommand::run(CommandContext& context)
{
    // The scenario's machine is read as every command of the app reads it, before anything is
    // shown: its warning comes first, and one that cannot be carried out ends the command.
    try {
        auto scenarioFile = platform::sim::Scenario::path();
        if (auto scenario = platform::sim::Scenario::load(scenarioFile)) {
            scenario->warnOfUnknownKeys(scenarioFile, context.err);
            // Audio the machine cannot hear refuses it whatever the settings hold; a chosen
            // microphone's row sets the machine up anyway.
            if (scenario->hearsAudio() && findInputName_ && !Config::stringValue(SettingsKey::inputDevice.key))
                findInputName_({});
        }
        show(context.out);
    } catch (const platform::sim::Scenario::Refused& refused) {
        context.err << refused.what() << '\n' << std::flush;
        throw ExitCode(1);
    }
}

void ConfigCommand::show(std::ostream& out)
{
    auto shown = [this](const Row& row) -> Shown {
        return std::visit(
            [this](const auto& setting) -> Shown {
                using Setting = std::decay_t<decltype(setting)>;
                if constexpr (std::is_same_v<Setting, HotkeySetting>) {
                    // The key the agent really uses: a recorded key shows by its name, a stored
                    // name it cannot read shows the default it falls back to.
                    auto key = Config::hotkey();
                    return { key ? key->name : std::string(setting.fallback), key.has_value() };
                } else if constexpr (std::is_same_v<Setting, TextSetting>) {
                    auto text = Config::stringValue(setting.key);
                    if (!text)
                        return { std::string(setting.unset), false };
                    if (setting.key == SettingsKey::inputDevice.key && findInputName_)
                        return { findInputName_(*text).value_or(*text), true };
                    return { *text, true };
                } else if constexpr (std::is_same_v<Setting, NumberSetting>) {
                    auto number = Config::number(setting);
                    return { seconds(number.value_or(setting.fallback)), number.has_value() };
                } else if constexpr (std::is_same_v<Setting, FlagSetting>) {
                    auto flag = Config::boolValue(setting.key);
                    return { boolean(flag.value_or(setting.fallback)), flag.has_value() };
                } else {
                    auto file = Config::load();
                    bool stored = file && file->contains(setting.key);
                    return { Config::stopPhrase().value_or("off"), stored };
                }
            },
            row);
    };
    auto keyOf = [](const Row& row) { return std::visit([](const auto& setting) { return setting.key; }, row); };

    // Every row is worked out before the first line is printed: a machine that cannot be set up
    // for the microphone's row leaves no half table behind.
    std::string heading = "config: " + Config::path().string();
    if (!Config::load()) {
        auto problem = Config::readProblem();
        heading += problem ? "  (cannot be read: " + *problem + ")" : "  (not present)";
    }
    std::vector<std::pair<std::string, Shown>> rows;
    for (const auto& row : kRows)
        rows.emplace_back(keyOf(row), shown(row));

    out << heading << "\n\n";
    out << "  " << column("setting", kKeyWidth) << " " << column("value", kValueWidth) << " source\n";
    for (const auto& [key, value] : rows)
        out << "  " << column(key, kKeyWidth) << " " << column(value.value, kValueWidth) << " "
            << (value.fromFile ? "config" : "default") << "\n";
    out << "\n" << kClosing << "\n";
}

} // namespace velmot
