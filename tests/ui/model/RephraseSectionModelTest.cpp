// The Rephrase section: what it loads from the settings file, what each control writes, the
// modifier and model pickers with their notes, the time-out choices, and the served list fetched
// from a real stand-in server. Temporary HOME, virtual time.

#include "velmot/core/Config.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/RephraseSectionModel.hpp"

#include "FakeOMLX.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"
#include "FileHelpers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmot {
namespace {

using platform::sim::SimEnvironment;
using ui::RephraseSectionModel;
using Entry = RephraseSectionModel::Entry;
using NoteLine = RephraseSectionModel::NoteLine;

// Each test writes a settings file, builds the section, works its controls and then looks at the
// file or at what the section shows. The file has to be written before the section loads, because
// the section takes its values from it at that moment.
struct RephraseSectionTest : ::testing::Test {
    SimEnvironment env;
    Hotkey fn = Hotkey::fn();
    std::optional<LatchKey> shift = LatchKey::named("shift");

    void settings(std::string_view text) { testing::writeFile(Config::path(), text); }
    // Parses the file anew at each call and throws if it isn't JSON, so the test with a broken
    // file compares the raw text instead.
    nlohmann::json file() { return nlohmann::json::parse(PrivateFile::read(Config::path())); }
    // The default preset is present but empty: no problem with the Apple model and no served
    // models, so no server is needed. The tests of the fetch build the model without a preset.
    std::unique_ptr<RephraseSectionModel> section(
        std::optional<LatchKey> latch = std::nullopt, std::optional<RephraseSectionModel::Preset> preset = { { {}, {} } })
    {
        auto made = std::make_unique<RephraseSectionModel>(env.platform(), fn, latch, preset);
        // Called by hand because nothing puts the section on screen here; in the fetch tests the
        // host does that.
        made->load();
        return made;
    }
};

TEST_F(RephraseSectionTest, loadsEachKeyOrItsDefault)
{
    struct Case {
        std::string name, file;
        bool on;
        std::string shorter, modifier, model;
        double timeout;
    };
    // Words equal to the default list, in the same order, come back as empty text so that the
    // placeholder shows. In another order they count as the person's own and are joined with
    // commas. Values that can't be used are replaced rather than refused: 500 seconds becomes 120,
    // and the unknown modifier becomes shift.
    const Case cases[] = {
        { "no rephrase keys", "{}", true, "", "shift", "apple", 15 },
        { "defaults written out show the placeholder", R"({"rephrase_words_shorter":["shorter","kürzer"]})", true, "",
            "shift", "apple", 15 },
        { "the same words the other way round are text", R"({"rephrase_words_shorter":["kürzer","shorter"]})", true,
            "kürzer, shorter", "shift", "apple", 15 },
        { "every key set", R"({"rephrase":false,"rephrase_modifier":"control","rephrase_model":"omlx:qwen3-8b","rephrase_timeout":25})",
            false, "", "control", "omlx:qwen3-8b", 25 },
        { "omlx: alone is the on-device model", R"({"rephrase_model":"omlx:"})", true, "", "shift", "apple", 15 },
        { "a time-out out of range is clamped", R"({"rephrase_timeout":500})", true, "", "shift", "apple", 120 },
        { "an unknown modifier shows the first offered", R"({"rephrase_modifier":"hyper"})", true, "", "shift", "apple", 15 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings(c.file);
        auto s = section();
        EXPECT_EQ(s->on(), c.on);
        EXPECT_EQ(s->words(RephraseStyle::shorter), c.shorter);
        EXPECT_EQ(s->modifierShown(), c.modifier);
        EXPECT_EQ(s->model(), c.model);
        EXPECT_EQ(s->timeout(), c.timeout);
    }
    EXPECT_EQ(RephraseSectionModel::placeholder(RephraseStyle::email), "as email, als E-Mail");
}

TEST_F(RephraseSectionTest, eachControlWritesItsKeyAndKeepsTheRest)
{
    // A key that this section doesn't handle; it has to survive all the writes below.
    settings(R"({"overlay":false})");
    auto s = section();
    s->setOn(false);
    s->setModel("omlx:qwen3-8b");
    s->setTimeout(30);
    s->setModifier("off");
    // Untidy on purpose: the blanks around words are trimmed and the empty parts between commas
    // dropped, which leaves two words.
    s->setWords(RephraseStyle::shorter, "  shorter ,, kürzer ,");
    EXPECT_FALSE(file().contains("rephrase_words_shorter")) << "typing alone saves nothing";
    // The words are saved on submitting or on leaving the field, unlike the controls above, which
    // write at once.
    s->editing().gained(RephraseStyle::shorter);
    s->editing().submitted(RephraseStyle::shorter);
    EXPECT_EQ(file(), nlohmann::json::parse(R"({"overlay":false,"rephrase":false,"rephrase_model":"omlx:qwen3-8b",
        "rephrase_timeout":30,"rephrase_modifier":"off","rephrase_words_shorter":["shorter","kürzer"]})"));

    // Emptied and left: the key goes, so the defaults apply again.
    s->setWords(RephraseStyle::shorter, "");
    // Focus moving to the email field means that the shorter field was left, and that is what
    // saves it.
    s->editing().gained(RephraseStyle::email);
    EXPECT_FALSE(file().contains("rephrase_words_shorter"));

    // Typed, then the pane left with the field focused.
    s->setWords(RephraseStyle::email, "mail it");
    s->editing().disappeared();
    EXPECT_EQ(file()["rephrase_words_email"], nlohmann::json::array({ "mail it" }));
}

TEST_F(RephraseSectionTest, aBrokenSettingsFileIsNeverWrittenAndTheControlKeepsItsValue)
{
    settings("{ not json");
    auto s = section();
    // The write is refused because the old contents can't be read and would be lost. The control
    // still moves to off, and failure() tells why nothing was saved.
    s->setOn(false);
    EXPECT_FALSE(s->on());
    ASSERT_TRUE(s->failure());
    EXPECT_TRUE(s->failure()->starts_with("Velmot can't read its settings file, so it didn't change it."));
    EXPECT_EQ(testing::contents(Config::path()), "{ not json");

    settings("{}");
    s->setOn(true);
    // The next write that succeeds clears the message.
    EXPECT_FALSE(s->failure());

    platform::FaultPlan plan;
    // Both creating and writing fail in the settings folder, so the save can't get through by
    // making a new file there either.
    plan.fail(Config::path().parent_path(), platform::FileOp::create, EIO);
    plan.fail(Config::path().parent_path(), platform::FileOp::write, EIO);
    platform::FileFaults::Scope scope(plan);
    // Typing alone would not touch the disk, so the save is asked for directly to meet the fault.
    s->setWords(RephraseStyle::email, "mail it");
    s->saveWords(RephraseStyle::email);
    EXPECT_TRUE(s->failure());
}

TEST_F(RephraseSectionTest, theModifierPickerFollowsTheKeys)
{
    settings(R"({"rephrase_modifier":"shift"})");
    auto rightOption = *Hotkey::named("right-option");
    // The hotkey uses Option and the latch uses Shift, so neither is offered as the modifier, and
    // Control is left beside Off.
    auto s = std::make_unique<RephraseSectionModel>(env.platform(), rightOption, shift, RephraseSectionModel::Preset {});
    s->load();
    EXPECT_EQ(s->modifierEntries(), (std::vector<Entry> { { "Off", "off" }, { "\u2303 Control", "control" } }));
    // The saved shift is not on offer, so the picker shows the first real modifier and not Off.
    EXPECT_EQ(s->modifierShown(), "control");
    EXPECT_EQ(file()["rephrase_modifier"], "shift") << "kept until the person picks again";

    // With both keys free again there are Off and three modifiers, and the saved shift reappears
    // because the file was never changed.
    s->setKeys(fn, std::nullopt);
    EXPECT_EQ(s->modifierEntries().size(), 4u);
    EXPECT_EQ(s->modifierShown(), "shift");
    s->setKeys(fn, shift);
    // Shift is taken once more, and option is the first of those left.
    EXPECT_EQ(s->modifierShown(), "option");
}

TEST_F(RephraseSectionTest, modelEntriesAndNotesPerServer)
{
    struct Case {
        std::string name, file;
        std::vector<std::string> served;
        std::optional<AppleRephrase::Problem> apple;
        std::vector<std::string> entries;
        std::vector<NoteLine> note;
    };
    // Expected ahead of the line on where the text goes, with its flag set. The flag is true on
    // lines that warn and false on those that merely inform.
    const std::string notServing = "oMLX at 127.0.0.1 isn\u2019t serving this model now, so a take you rephrase is typed as spoken.";
    const std::string here = "The text of each take you rephrase goes to oMLX on this Mac, and stays on it.";
    // A chosen model that isn't served is added after the served ones, so the picker can still
    // show the choice. A host reached over plain HTTP gets two lines: where the text goes, then
    // that it travels unencrypted.
    const Case cases[] = {
        { "on-device", "{}", { "qwen3-8b" }, std::nullopt, { "apple", "omlx:qwen3-8b" },
            { { false, "Apple\u2019s on-device model: nothing you say leaves this Mac." } } },
        { "on-device, switched off", "{}", {}, AppleRephrase::Problem { AppleRephrase::Problem::Kind::off, "" }, { "apple" },
            { { true, AppleRephrase::Problem { AppleRephrase::Problem::Kind::off, "" }.detail() } } },
        { "served here", R"({"rephrase_model":"omlx:qwen3-8b"})", { "qwen3-8b", "llama" }, std::nullopt,
            { "apple", "omlx:qwen3-8b", "omlx:llama" }, { { false, here } } },
        { "chosen but not served", R"({"rephrase_model":"omlx:gone"})", { "qwen3-8b" }, std::nullopt,
            { "apple", "omlx:qwen3-8b", "omlx:gone" }, { { true, notServing }, { false, here } } },
        { "plain HTTP elsewhere", R"({"rephrase_model":"omlx:m","omlx_host":"http://studio.lan:8000"})", { "m" }, std::nullopt,
            { "apple", "omlx:m" },
            { { false, "The text of each take you rephrase is sent to studio.lan, so it leaves this Mac. Without Rephrase "
                       "only audio goes there, and only when an oMLX speech model transcribes." },
                { true, "studio.lan is plain HTTP, so the text travels to it unencrypted." } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings(c.file);
        // The preset stands in for the server's answer and the state of the Apple model.
        auto s = section(std::nullopt, RephraseSectionModel::Preset { c.apple, c.served });
        std::vector<std::string> values;
        for (const auto& entry : s->modelEntries())
            values.push_back(entry.value);
        EXPECT_EQ(values, c.entries);
        EXPECT_EQ(s->modelNote(), c.note);
    }
    EXPECT_EQ(section()->modelEntries().front().title, "Apple Intelligence, on this Mac");
}

TEST_F(RephraseSectionTest, timeoutChoices)
{
    struct Case {
        double current;
        std::vector<double> expected;
    };
    // A current value outside the five usual ones is put in at its place by size, such as 25
    // between 20 and 30; 15 is there already and isn't doubled.
    const Case cases[] = {
        { 15, { 10, 15, 20, 30, 60 } },
        { 25, { 10, 15, 20, 25, 30, 60 } },
        { 120, { 10, 15, 20, 30, 60, 120 } },
        { 3, { 3, 10, 15, 20, 30, 60 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RephraseSectionModel::timeouts(c.current), c.expected) << c.current;
    // The title carries the unit, while the value is the bare number without decimals.
    EXPECT_EQ(RephraseSectionModel::timeoutEntries(15)[1], (Entry { "15 seconds", "15" }));
}

TEST_F(RephraseSectionTest, theFetchOnAppearingFillsTheServedListOrEmptiesIt)
{
    // Declared before the server, whose handler refers to it, so it outlives the server.
    test::FakeOMLX omlx;
    loopback::LoopbackServer server([&](const loopback::SeenRequest& request) { return omlx.answer(request); });
    settings(R"({"rephrase_model":"omlx:gone","omlx_host":")" + server.url() + R"("})");
    // No preset is given, so appearing on screen makes the model really ask the server.
    ui::KeyedContent<int, RephraseSectionModel> host(
        [&](int) { return std::make_unique<RephraseSectionModel>(env.platform(), fn, std::nullopt); });
    host.identify(1);
    host.setOnScreen(true);
    auto& s = *host.content();
    // The answer can't have arrived yet: it is taken in when the environment runs.
    EXPECT_FALSE(s.asked());
    env.runUntilIdle();
    EXPECT_TRUE(s.asked());
    EXPECT_EQ(s.served(), std::vector<std::string> { "qwen3-8b" });
    // The served model comes first, then the chosen one that the server doesn't list.
    EXPECT_EQ(s.omlxChoices(), (std::vector<std::string> { "qwen3-8b", "gone" }));

    // No server: an empty list, the error not shown.
    host.setOnScreen(false);
    // The new address is written while the section is off screen, so that appearing again reads
    // it. Nothing listens on that port, so the fetch fails.
    settings(R"({"rephrase_model":"omlx:gone","omlx_host":"http://127.0.0.1:)" + std::to_string(loopback::closedPort()) + R"("})");
    host.setOnScreen(true);
    env.runUntilIdle();
    // The earlier list is dropped rather than kept, since those models can't be reached now.
    EXPECT_TRUE(s.served().empty());
    EXPECT_FALSE(s.failure());
}

TEST_F(RephraseSectionTest, leavingTheScreenDropsAFetchUnderWay)
{
    test::FakeOMLX omlx;
    std::atomic<int> asked = 0;
    loopback::LoopbackServer server([&](const loopback::SeenRequest& request) {
        ++asked;
        return omlx.answer(request);
    });
    settings(R"({"omlx_host":")" + server.url() + R"("})");
    ui::KeyedContent<int, RephraseSectionModel> host(
        [&](int) { return std::make_unique<RephraseSectionModel>(env.platform(), fn, std::nullopt); });
    host.identify(1);
    host.setOnScreen(true);
    // Leaves before the environment has run at all, so the fetch is still under way.
    host.setOnScreen(false);
    env.runUntilIdle();
    // An answer to the dropped fetch must not count: asked() stays false even after all pending
    // work has run.
    EXPECT_FALSE(host.content()->asked());
}

} // namespace
} // namespace velmot
