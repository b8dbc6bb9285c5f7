#include "velmot/text/RephraseSettings.hpp"

#include "FileHelpers.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmot {
namespace {

using testing::contents;
using testing::writeFile;

class RephraseSettingsTest : public ::testing::Test {
protected:
    std::filesystem::path settings() const { return home_.path() / ".config/velmot/config.json"; }
    platform::sim::TemporaryHome home_;
};

TEST_F(RephraseSettingsTest, noKeysReadAsTheDefaults)
{
    for (std::string_view file : { "", "{}", "{\"hotkey\": \"fn\"}", "not json", "[1, 2]" }) {
        SCOPED_TRACE(file);
        if (!file.empty())
            writeFile(settings(), file);
        const auto read = RephraseSettings::fromFile();
        EXPECT_TRUE(read.on);
        EXPECT_EQ(read.words.at(RephraseStyle::rephrase), (std::vector<std::string> { "rephrase", "umformulieren" }));
        EXPECT_EQ(read.words.at(RephraseStyle::email), (std::vector<std::string> { "as email", "als E-Mail" }));
        EXPECT_EQ(read.words.at(RephraseStyle::shorter), (std::vector<std::string> { "shorter", "kürzer" }));
        EXPECT_EQ(read.modifier, std::nullopt);
        EXPECT_EQ(read.model, RephraseModel::apple());
        EXPECT_EQ(read.timeout, 15);
        EXPECT_EQ(read, RephraseSettings());
    }
}

TEST_F(RephraseSettingsTest, eachKeyReadsOnItsOwnAndBadValuesKeepTheDefault)
{
    struct Case {
        const char* json;
        RephraseSettings expected;
    };
    const auto with = [](auto change) {
        RephraseSettings settings;
        change(settings);
        return settings;
    };
    const Case cases[] = {
        { R"({"rephrase": false})", with([](auto& s) { s.on = false; }) },
        { R"({"rephrase": 0})", RephraseSettings() },
        { R"({"rephrase": "false"})", RephraseSettings() },
        { R"({"rephrase_timeout": 1})", with([](auto& s) { s.timeout = 3; }) },
        { R"({"rephrase_timeout": 3})", with([](auto& s) { s.timeout = 3; }) },
        { R"({"rephrase_timeout": 42.5})", with([](auto& s) { s.timeout = 42.5; }) },
        { R"({"rephrase_timeout": 500})", with([](auto& s) { s.timeout = 120; }) },
        { R"({"rephrase_timeout": "30"})", RephraseSettings() },
        { R"({"rephrase_timeout": true})", RephraseSettings() },
        { R"({"rephrase_model": "omlx:"})", RephraseSettings() },
        { R"({"rephrase_model": "apple"})", RephraseSettings() },
        { R"({"rephrase_model": "OMLX:qwen"})", RephraseSettings() },
        { R"({"rephrase_model": 7})", RephraseSettings() },
        { R"({"rephrase_model": "omlx:qwen3-4b"})", with([](auto& s) { s.model = RephraseModel::omlx("qwen3-4b"); }) },
        { R"({"rephrase_modifier": "option"})", with([](auto& s) { s.modifier = "option"; }) },
        { R"({"rephrase_modifier": "hyper"})", with([](auto& s) { s.modifier = "hyper"; }) },
        { R"({"rephrase_modifier": false})", RephraseSettings() },
        { R"({"rephrase_words_shorter": []})", with([](auto& s) { s.words[RephraseStyle::shorter] = {}; }) },
        { R"({"rephrase_words_email": ["mail it", "als Mail"]})",
            with([](auto& s) { s.words[RephraseStyle::email] = { "mail it", "als Mail" }; }) },
        { R"({"rephrase_words_email": ["mail it", 3]})", RephraseSettings() },
        { R"({"rephrase_words_email": "mail it"})", RephraseSettings() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        writeFile(settings(), c.json);
        EXPECT_EQ(RephraseSettings::fromFile(), c.expected);
    }
}

TEST(RephraseSettingsWordsTest, fieldsSplitAtCommasAndTrim)
{
    EXPECT_EQ(RephraseSettings::wordsFrom(" tl;dr ,  kurz,, "), (std::vector<std::string> { "tl;dr", "kurz" }));
    EXPECT_EQ(RephraseSettings::wordsFrom("a,\n b \t,a"), (std::vector<std::string> { "a", "b", "a" }));
    EXPECT_TRUE(RephraseSettings::wordsFrom("").empty());
    EXPECT_TRUE(RephraseSettings::wordsFrom(" , ,,").empty());
}

TEST_F(RephraseSettingsTest, saveWritesOneStyleAndKeepsEverythingElse)
{
    writeFile(settings(), R"({"hotkey": "fn", "rephrase_words_email": ["mail it"]})");
    RephraseSettings::save(" tl;dr ,  kurz,, ", RephraseStyle::shorter);
    EXPECT_EQ(contents(settings()),
        "{\n  \"hotkey\" : \"fn\",\n  \"rephrase_words_email\" : [\n    \"mail it\"\n  ],\n"
        "  \"rephrase_words_shorter\" : [\n    \"tl;dr\",\n    \"kurz\"\n  ]\n}");
    const auto read = RephraseSettings::fromFile();
    EXPECT_EQ(read.words.at(RephraseStyle::shorter), (std::vector<std::string> { "tl;dr", "kurz" }));
    EXPECT_EQ(read.words.at(RephraseStyle::email), (std::vector<std::string> { "mail it" }));

    // Nothing left in the field brings the default words back.
    RephraseSettings::save(" ,, ", RephraseStyle::shorter);
    EXPECT_EQ(contents(settings()), "{\n  \"hotkey\" : \"fn\",\n  \"rephrase_words_email\" : [\n    \"mail it\"\n  ]\n}");
    EXPECT_EQ(RephraseSettings::fromFile().words.at(RephraseStyle::shorter), defaultWords(RephraseStyle::shorter));
}

TEST_F(RephraseSettingsTest, saveOverAnUnreadableFileThrowsAndLeavesIt)
{
    writeFile(settings(), "{ broken");
    EXPECT_EQ(RephraseSettings::fromFile(), RephraseSettings());
    EXPECT_THROW(RephraseSettings::save("kurz", RephraseStyle::shorter), Config::Unreadable);
    EXPECT_EQ(contents(settings()), "{ broken");
}

TEST(RephraseModifierTest, optionsAndResolve)
{
    const auto latch = [](std::string_view name) { return *LatchKey::named(name); };
    const Hotkey fn = Hotkey::fn();
    const Hotkey shiftKey = Hotkey::captured(56, ModifierFlag::shift);
    const Hotkey optionKey = Hotkey::captured(58, ModifierFlag::option);
    const Hotkey controlKey = Hotkey::captured(59, ModifierFlag::control);
    const Hotkey commandKey = Hotkey::captured(55, ModifierFlag::command);
    const LatchKey shift = latch("shift");
    const LatchKey control = latch("control");

    using M = RephraseModifier;
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        Hotkey hotkey;
        const LatchKey* latch;
        std::optional<M> expected;
    };
    const Case cases[] = {
        { "fn, nothing stored", std::nullopt, fn, nullptr, M::shift },
        { "fn with shift latch", std::nullopt, fn, &shift, M::option },
        { "shift key, control latch", std::nullopt, shiftKey, &control, M::option },
        { "option key, shift latch", std::nullopt, optionKey, &shift, M::control },
        { "control key, shift latch", std::nullopt, controlKey, &shift, M::option },
        { "command key, shift latch", std::nullopt, commandKey, &shift, M::option },
        { "option stored beside fn", "option", fn, nullptr, M::option },
        { "option stored beside option key", "option", optionKey, nullptr, M::shift },
        { "unknown name", "hyper", fn, nullptr, M::shift },
        { "off", "off", fn, nullptr, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RephraseModifiers::resolve(c.stored, c.hotkey, c.latch), c.expected);
        for (M offered : RephraseModifiers::options(c.hotkey, c.latch)) {
            EXPECT_NE(flag(offered), c.hotkey.flag);
            if (c.latch) {
                EXPECT_NE(flag(offered), c.latch->flag);
            }
        }
    }
    EXPECT_EQ(RephraseModifiers::options(fn, nullptr), (std::vector<M> { M::shift, M::option, M::control }));
    EXPECT_EQ(flag(M::shift), 0x20000u);
    EXPECT_EQ(flag(M::option), 0x80000u);
    EXPECT_EQ(flag(M::control), 0x40000u);
}

} // namespace
} // namespace velmot
