// The Dictation pane's model: the key recorded through the menu bar (taken, refused, cancelled
// by leaving), the idle presets, the direct writes with their failure line, the stop phrase and
// the last transcript deleted when recall goes off. Temporary HOME, virtual time.

#include "velmot/core/Config.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/DictationPaneModel.hpp"
#include "velmot/ui/model/MenuBarController.hpp"

#include "FileHelpers.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace velmot {
namespace {

using platform::sim::SimEnvironment;
using ui::DictationPaneModel;

// The members are built in the order they are declared, and the menu's initialiser uses env and
// calls actions(), whose lambdas hold this fixture. The menu therefore has to stay below env,
// capture and cancels; it is also destroyed before them, so its callbacks do not outlive what they
// write to.
struct DictationPaneTest : ::testing::Test {
    SimEnvironment env;
    // The callback the menu bar hands over when recording starts. A test plays the key listener by
    // calling it with a key or a chord.
    std::function<void(const HotkeyCaptured&)> capture;
    int cancels = 0;
    // Shared by the panes that pane() makes, so a pane built later can find a recording that
    // another pane began.
    bool recording = false;
    std::ostringstream err;
    std::unique_ptr<MenuBarController> menu = std::make_unique<MenuBarController>(
        MenuBarController::Settings { Hotkey::fn(), std::nullopt, 30, false, "parakeet-tdt-0.6b" }, env.platform(),
        &env.statusBar(), 26, MenuBarController::Windows { [](std::optional<HubPane>) { }, [] { return false; } }, actions());

    MenuBarController::Actions actions()
    {
        MenuBarController::Actions made;
        made.onRecordHotkey = [this](std::function<void(const HotkeyCaptured&)> done) { capture = std::move(done); };
        made.onCancelRecordHotkey = [this] { ++cancels; };
        made.onApply = [](const MenuBarController::Settings&) { };
        return made;
    }
    std::unique_ptr<DictationPaneModel> pane(MenuBarController* menuBar)
    {
        return std::make_unique<DictationPaneModel>(env.platform(), menuBar, recording, err);
    }
    void settings(std::string_view text) { testing::writeFile(Config::path(), text); }
    std::vector<std::string> announced()
    {
        std::vector<std::string> texts;
        for (const auto& announcement : env.workspace().announcements())
            texts.push_back(announcement.text);
        return texts;
    }
};

TEST_F(DictationPaneTest, aKeyRecordedRefusedAndCancelled)
{
    // The latch is stored on Option on purpose: once Right Option becomes the dictation key, that
    // latch can no longer stand.
    settings(R"({"sticky_hold":true,"latch_key":"option"})");
    auto p = pane(menu.get());
    EXPECT_EQ(p->keyText(), "Fn");
    EXPECT_EQ(p->latch(), "option");

    // A chord is refused: the key and the file stay.
    p->toggleRecording();
    EXPECT_TRUE(recording);
    EXPECT_EQ(p->keyText(), "Press a key, then let go\u2026");
    capture(HotkeyChord {});
    EXPECT_FALSE(recording);
    EXPECT_EQ(p->keyWarning(), std::string(DictationPaneModel::kChord));
    EXPECT_EQ(menu->settings().hotkey, Hotkey::fn());

    // Right Option taken: the menu bar writes it, and the hands-free key on Option moves on.
    auto rightOption = *Hotkey::named("right-option");
    p->toggleRecording();
    // Starting over clears the refusal left by the chord, before a new key has arrived.
    EXPECT_FALSE(p->refusal());
    capture(rightOption);
    EXPECT_EQ(p->key(), rightOption);
    EXPECT_EQ(menu->settings().hotkey, rightOption);
    // The latch falls to the first option the new key allows, and the next line checks that the
    // file was given the same name.
    EXPECT_EQ(p->latch(), rightOption.latchOptions().front().name);
    EXPECT_EQ(Config::stringValue("latch_key"), p->latch());
    EXPECT_EQ(announced().front(), DictationPaneModel::kRecordingAnnouncement);

    // Leaving the pane while recording cancels it.
    p->toggleRecording();
    // The host builds its own pane, which has not been toggled itself. It learns of the running
    // recording through the shared flag, so leaving the screen has something to cancel.
    ui::KeyedContent<int, DictationPaneModel> host([&](int) { return pane(menu.get()); });
    host.identify(1);
    host.setOnScreen(true);
    host.setOnScreen(false);
    EXPECT_FALSE(recording);
    EXPECT_EQ(cancels, 1);

    // A pane can be made without a menu bar; it then has to report that it has none.
    auto away = pane(nullptr);
    EXPECT_FALSE(away->hasMenuBar());
}

TEST_F(DictationPaneTest, aNewKeyLeavesTheHandsFreeSettingsAloneWhileItsLatchStaysTheSame)
{
    settings("{}");
    auto p = pane(menu.get());
    auto before = p->latch();
    auto rightOption = *Hotkey::named("right-option");
    p->toggleRecording();
    capture(rightOption);
    // The two asserts are preconditions. If the key had not been taken, or its latch had moved,
    // the missing keys below would prove nothing.
    ASSERT_EQ(menu->settings().hotkey, rightOption);
    ASSERT_EQ(p->latch(), before);
    EXPECT_EQ(Config::boolValue("sticky_hold"), std::nullopt);
    EXPECT_EQ(Config::stringValue("latch_key"), std::nullopt);
}

TEST_F(DictationPaneTest, idlePresetsMatchOnlyExactly)
{
    struct Case {
        double idle;
        bool alwaysOn;
        int row;
    };
    // Always on wins over the idle time, so 45 seconds gives row 3 with it and -1 without it: the
    // nearest preset is not picked.
    const Case cases[] = { { 0, false, 0 }, { 30, false, 1 }, { 120, false, 2 }, { 45, true, 3 }, { 45, false, -1 } };
    for (const auto& c : cases)
        EXPECT_EQ(MenuBarController::micPresetRow({ Hotkey::fn(), std::nullopt, c.idle, c.alwaysOn, "" }), c.row) << c.idle;

    auto settings = menu->settings();
    // 45 seconds matches no preset, so the pane starts with no row chosen and picking row 1 has to
    // change the value to 30.
    settings.idleSeconds = 45;
    menu->setSettings(settings);
    auto p = pane(menu.get());
    EXPECT_EQ(p->micPreset(), -1);
    p->setMicPreset(1);
    EXPECT_EQ(menu->settings().idleSeconds, 30);
}

TEST_F(DictationPaneTest, theStopPhrase)
{
    struct Case {
        std::string name;
        bool on;
        std::string typed, stored, shown;
    };
    // A CRLF counts as one break: "that is\r\nall\r\n" becomes "that is all" plus a trailing
    // space, which trimming removes. A phrase of blanks falls back to "over and out". Switching
    // off stores an empty string, whatever was typed.
    const Case cases[] = {
        { "trimmed", true, "  that's all  ", "that's all", "  that's all  " },
        { "emptied", true, "  ", "over and out", "over and out" },
        { "switched off", false, "done now", "", "done now" },
        // The one-line field shows a pasted line break as a space: that is what is stored.
        { "pasted with a line break", true, "that is\nall", "that is all", "that is\nall" },
        { "pasted with a CRLF at the end", true, "that is\r\nall\r\n", "that is all", "that is\r\nall\r\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings("{}");
        auto p = pane(menu.get());
        p->setPhrase(c.typed);
        if (c.on)
            p->savePhrase();
        else
            p->setPhraseOn(false);
        // Indexing parsed JSON gives null for a missing key, and null is not equal to "". The
        // switched-off case therefore needs the key to be written, not left out.
        EXPECT_EQ(nlohmann::json::parse(PrivateFile::read(Config::path()))["stop_phrase"], c.stored);
        EXPECT_EQ(p->phrase(), c.shown);
        // The text shown may differ from the stored text by blanks and line breaks, yet it must
        // count as saved, or the pane would go on offering to save it.
        EXPECT_FALSE(p->canSavePhrase());
    }
}

TEST_F(DictationPaneTest, directWritesAndTheirFailureLine)
{
    settings("{ not json");
    auto p = pane(menu.get());
    // The control says "remove" while the key says "keep", which is why the failure below names
    // keep_fillers. The choice stays in the control although nothing could be written.
    p->setRemoveFillers(false);
    EXPECT_FALSE(p->removeFillers());
    ASSERT_TRUE(p->failure());
    EXPECT_EQ(err.str(), "could not save keep_fillers: " + *p->failure() + "\n");
    EXPECT_EQ(testing::contents(Config::path()), "{ not json");

    // The same pane goes on with a mended file, so a write has to read the file afresh. The
    // success clears the failure line, and the earlier filler choice is not written along with the
    // new keys.
    settings("{}");
    p->setOverlay(false);
    p->setClipboard(true);
    EXPECT_FALSE(p->failure());
    EXPECT_EQ(nlohmann::json::parse(PrivateFile::read(Config::path())),
        nlohmann::json::parse(R"({"overlay":false,"clipboard":true})"));
}

TEST_F(DictationPaneTest, recallOffDeletesTheLastTranscript)
{
    TranscriptRecall::save("the last take");
    // Gives the menu a visible row first; otherwise finding it hidden at the end would prove
    // nothing.
    menu->refreshLastTake("the last take");
    ASSERT_TRUE(std::filesystem::exists(TranscriptRecall::fileURL()));
    auto p = pane(menu.get());
    p->setRecall(false);
    EXPECT_FALSE(std::filesystem::exists(TranscriptRecall::fileURL()));
    EXPECT_TRUE(menu->lastTakeItem().hidden());
    EXPECT_FALSE(p->failure());
}

TEST_F(DictationPaneTest, aLastTranscriptThatStaysIsOfferedAsTheMenuReadsIt)
{
    // The file cannot be deleted, so recall going off leaves it: the menu's row then follows the
    // same reading the menu itself makes, with the transcript's cap and the UTF-8 check.
    const struct {
        const char* name;
        std::string text;
        bool offered;
    } cases[] = {
        { "plain text", "the last take", true },
        { "not UTF-8", "caf\xE9", false },
        { "longer than a settings file may be", std::string((size_t(1) << 20) + 1, 'a'), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::writeFile(TranscriptRecall::fileURL(), c.text);
        // The row starts in the opposite state to the one expected: hidden where the text should
        // be offered, shown where it should not. A row left untouched then fails the check.
        menu->refreshLastTake(c.offered ? std::nullopt : std::optional<std::string>("before"));
        platform::FaultPlan plan;
        platform::FileFaults::Scope faults(plan);
        // The rule is added after the scope has opened, so the scope has to follow the plan
        // itself. Removal alone fails; reading the transcript still works, and the row depends on
        // that.
        plan.fail(TranscriptRecall::fileURL(), platform::FileOp::remove, EACCES);
        auto p = pane(menu.get());
        p->setRecall(false);
        EXPECT_TRUE(p->failure());
        EXPECT_EQ(menu->lastTakeItem().hidden(), !c.offered);
    }
}

} // namespace
} // namespace velmot
