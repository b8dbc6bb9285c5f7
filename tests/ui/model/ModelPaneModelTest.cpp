// The Model pane's model: row states, texts and buttons from the menu bar's ModelStatus, the
// server address saved or refused, the key row, and refreshes against a real stand-in oMLX
// server on 127.0.0.1, a slow one overtaken by a newer one. Temporary HOME, virtual time.

#include "velmot/core/Config.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/Keychain.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/ModelPaneModel.hpp"

#include "FakeOMLX.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"
#include "FileHelpers.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmot {
namespace {

using platform::sim::SimEnvironment;
using ui::ModelPaneModel;
using PaneAction = ModelPaneModel::Action;
using RowState = ModelPaneModel::RowState;

// A fresh simulated system, menu bar controller and pane for every test. The order of the members
// matters: the controller uses env and the pane holds a plain pointer to the controller, so they
// are built in this order and destroyed in reverse.
struct ModelPaneTest : ::testing::Test {
    SimEnvironment env;
    // The two window callbacks are stubs: one does nothing, the other answers false.
    std::unique_ptr<MenuBarController> menu = std::make_unique<MenuBarController>(
        MenuBarController::Settings { Hotkey::fn(), std::nullopt, 300, false, "parakeet-tdt-0.6b" }, env.platform(),
        &env.statusBar(), 26, MenuBarController::Windows { [](std::optional<HubPane>) { }, [] { return false; } });
    ModelPaneModel pane { env.platform(), menu.get() };

    // Takes raw text rather than keys and values, so that a test can also store a file that is not
    // valid JSON.
    void settings(std::string_view text) { testing::writeFile(Config::path(), text); }
    // Hands out a reference to the status the pane reads its rows from, so a setter called here
    // shows in the pane's next answer.
    ModelStatus& status() { return menu->model(); }
};

// State, text and buttons of one row, derived from the ModelStatus alone. The model being loaded
// and the downloading flag are separate facts: the id by itself reads as loading, both together as
// downloading.
TEST_F(ModelPaneTest, rowStatesTextsAndButtons)
{
    auto english = *ModelRegistry::find("parakeet-tdt-0.6b-v2");
    struct Case {
        std::string name;
        std::function<void(ModelStatus&)> set;
        RowState state;
        std::string text;
        std::vector<PaneAction> actions;
    };
    // A fraction of 0.999 reads 99%, since the percentage is cut rather than rounded; rounding
    // would claim 100% before the end. Without a fraction the text falls back to an ellipsis.
    const Case cases[] = {
        { "idle, not downloaded", [](ModelStatus&) { }, RowState::idle, "", { PaneAction::downloadAndUse } },
        { "loading", [&](ModelStatus& s) { s.setLoading(english.id); }, RowState::loading, "Loading\u2026", {} },
        { "downloading, fraction unknown", [&](ModelStatus& s) { s.setLoading(english.id); s.setDownloading(true); },
            RowState::downloading, "Downloading\u2026", {} },
        { "downloading", [&](ModelStatus& s) { s.setLoading(english.id); s.setDownloading(true); s.setDownloadFraction(0.999); },
            RowState::downloading, "Downloading \u00B7 99%", {} },
        { "active", [&](ModelStatus& s) { s.setActive(english.id); }, RowState::active, "In use", {} },
        { "failed", [&](ModelStatus& s) { s.setFailed(english.id); }, RowState::failed, "Did not load", { PaneAction::tryAgain } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one status, so each starts by clearing all five facts. Otherwise the
        // active model of one case would still be set in the failed case after it.
        status().setLoading(std::nullopt);
        status().setDownloading(false);
        status().setDownloadFraction(std::nullopt);
        status().setActive(std::nullopt);
        status().setFailed(std::nullopt);
        c.set(status());
        EXPECT_EQ(pane.state(english.id), c.state);
        EXPECT_EQ(pane.stateText(english.id), c.text);
        EXPECT_EQ(pane.actions(english), c.actions);
    }
    EXPECT_EQ(ModelPaneModel::accessibilityLabel(PaneAction::use, "Parakeet English"), "Use Parakeet English");
    EXPECT_TRUE(pane.detail(english).ends_with(" \u00B7 not downloaded")) << pane.detail(english);

    // The active row offers "Use" while the settings file names a model the catalogue lacks.
    status().setActive(english.id);
    settings(R"({"model":"retired-model"})");
    EXPECT_EQ(pane.actions(english), std::vector<PaneAction> { PaneAction::use });

    // The pane also works without a menu bar controller. With no status to read, the row is idle,
    // although the fixture's own controller has this model active.
    ModelPaneModel away(env.platform(), nullptr);
    EXPECT_EQ(away.state(english.id), RowState::idle);
}

// Walks saveHost through accepted, refused and blank input, then checks what the pane shows for a
// remote server, for this Mac and for a settings file it can't read.
TEST_F(ModelPaneTest, savingTheAddress)
{
    // This sentence leaves out the typed text, unlike the other refusals, which quote it.
    const std::string kLineBreak = "The address holds a line break, so oMLX could never be reached there. Paste it "
                                   "again without one.";
    struct Case {
        std::string typed;
        std::optional<std::string> stored; // nothing: key absent
        std::optional<std::string> failure;
    };
    // The order counts, because the cases share one settings file. The first one stores
    // "studio.lan" and the refused ones after it must leave that value alone. Blank input then
    // removes the key. Spaces at the ends are trimmed, but a line break at the end is refused. The
    // length 11 keeps the zero byte inside the string: six letters, the zero and ".lan".
    const Case cases[] = {
        { "  studio.lan  ", "studio.lan", std::nullopt },
        { "ftp://studio.lan", "studio.lan", "ftp://studio.lan is not an address oMLX could be at" },
        { "http://me:pw@studio.lan", "studio.lan", "http://me:pw@studio.lan is not an address oMLX could be at" },
        // A pasted line break is refused in one line, without the text that would break it.
        { "studio.lan\n", "studio.lan", kLineBreak },
        { "http://studio.lan:9000\r\n", "studio.lan", kLineBreak },
        { "studio\n.lan", "studio.lan", kLineBreak },
        { "studio.lan\u2028", "studio.lan", kLineBreak },
        // What would hide in the sentence or turn it around is shown escaped; the rest as typed.
        { std::string("studio\0.lan", 11), "studio.lan", "studio\\u{0}.lan is not an address oMLX could be at" },
        { "http://\u202Enal.oidut\u202Cs", "studio.lan",
            "http://\\u{202E}nal.oidut\\u{202C}s is not an address oMLX could be at" },
        { "\x1B[31mstudio\u2066.l\u00E4n", "studio.lan", "\\u{1B}[31mstudio\\u{2066}.l\u00E4n is not an address oMLX could be at" },
        { " \t ", std::nullopt, std::nullopt },
        { "http://studio.lan:8000", "http://studio.lan:8000", std::nullopt },
    };
    // An empty object gives the first save a readable file in which the key is absent.
    settings("{}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        pane.setTypedHost(c.typed);
        pane.saveHost();
        EXPECT_EQ(pane.failure(), c.failure);
        EXPECT_EQ(Config::stringValue("omlx_host"), c.stored);
    }
    // Saved: the field shows the normalised address, a plain-HTTP warning follows the saved one.
    EXPECT_EQ(pane.typedHost(), "http://studio.lan:8000");
    // Right after a save the field matches the stored address, so there is nothing to connect to.
    EXPECT_FALSE(pane.canConnect());
    EXPECT_TRUE(pane.hostWarning().has_value());
    EXPECT_FALSE(pane.onThisMac());
    // The note names the bare host, without scheme or port.
    EXPECT_TRUE(pane.sectionNote().starts_with("Dictation is transcribed by studio.lan, not on this Mac."));
    pane.openDashboard();
    EXPECT_EQ(env.workspace().opened().back(), "http://studio.lan:8000/admin");
    pane.getOMLX();
    EXPECT_EQ(env.workspace().opened().back(), "https://omlx.invalid/download") << "a name that never resolves";

    // Going back to this Mac removes the key instead of writing a local address.
    pane.useThisMac();
    EXPECT_FALSE(Config::stringValue("omlx_host"));
    EXPECT_FALSE(pane.offersThisMac());
    EXPECT_TRUE(pane.onThisMac());

    // With a file that can't be parsed the save has to fail and leave the text as it was; writing
    // a new file over it would lose whatever settings the person had there.
    settings("{ broken");
    pane.setTypedHost("studio.lan");
    pane.saveHost();
    ASSERT_TRUE(pane.failure());
    EXPECT_TRUE(pane.failure()->starts_with("Velmot can't read its settings file"));
    EXPECT_EQ(testing::contents(Config::path()), "{ broken");
}

// Three servers, three outcomes: one that lists its models, one that answers 401 to everything,
// and a port where nobody listens.
TEST_F(ModelPaneTest, refreshOutcomes)
{
    // Declared before the server because the handler holds it by reference and may be called as
    // long as the server lives.
    test::FakeOMLX omlx;
    loopback::LoopbackServer server([&](const loopback::SeenRequest& request) { return omlx.answer(request); });
    loopback::LoopbackServer locked([](const loopback::SeenRequest&) { return loopback::Answer { 401, "{}" }; });
    struct Case {
        std::string name, host;
        std::vector<std::string> served;
        // Empty means the text is not compared in the loop; the unreachable case is looked at
        // after it.
        std::string text;
        // A 401 is still an answer, so the locked server sets both flags, while the closed port
        // sets neither.
        bool answered, needsKey;
    };
    const Case cases[] = {
        { "serving", server.url(), { "parakeet-tdt", "whisper-large-v3" }, "", true, false },
        { "wants a key", locked.url(), {}, std::string(ModelPaneModel::kNeedsKey), true, true },
        { "nobody there", "http://127.0.0.1:" + std::to_string(loopback::closedPort()), {}, "", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings(R"({"omlx_host":")" + c.host + R"("})");
        // The address has to be in the file before this call. The reply arrives through the run
        // loop, so nothing can be checked until it is idle.
        pane.refresh();
        env.runUntilIdle();
        // True for a failed attempt as well: it says that a refresh has finished, not that it
        // worked.
        EXPECT_TRUE(pane.omlxLoaded());
        EXPECT_EQ(pane.served(), c.served);
        if (!c.text.empty()) {
            EXPECT_EQ(pane.servedText(), c.text);
        }
        EXPECT_EQ(pane.omlxAnswered(), c.answered);
        EXPECT_EQ(pane.omlxNeedsKey(), c.needsKey);
        EXPECT_EQ(pane.showsKeyRow(), true);
    }
    EXPECT_FALSE(pane.servedText().empty()) << "the unreachable sentence names the address";

    // The handler reads this object on each request, so the running server now lists a language
    // model only. The pane then says there is no speech model, although the server did answer.
    omlx.status = R"({"models":[{"id":"qwen3-8b","model_type":"llm"}]})";
    settings(R"({"omlx_host":")" + server.url() + R"("})");
    pane.refresh();
    env.runUntilIdle();
    EXPECT_EQ(pane.servedText(), ModelPaneModel::kNoSpeechModel);
}

// Two refreshes overlap and the older one is answered last. Its late reply must not replace the
// list of the newer one.
TEST_F(ModelPaneTest, aSlowRefreshOvertakenByANewerOneIsDropped)
{
    // The mutex guards the plain flag below, which the server's handler waits on and the change
    // callback sets; the two atomics are read without it.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> slowAsked = false;
    std::atomic<bool> slowAnswered = false;
    test::FakeOMLX slowOMLX;
    loopback::LoopbackServer slow([&](const loopback::SeenRequest& request) {
        slowAsked = true;
        std::unique_lock lock(mutex);
        // The predicate covers a wake-up without cause and a release that comes before the wait
        // begins.
        released.wait(lock, [&] { return release; });
        slowAnswered = true;
        return slowOMLX.answer(request);
    });
    test::FakeOMLX quickOMLX;
    quickOMLX.status = R"({"models":[{"id":"whisper-small","model_type":"audio_stt"}]})";
    loopback::LoopbackServer quick([&](const loopback::SeenRequest& request) { return quickOMLX.answer(request); });

    // The slow server answers only once the newer refresh has landed.
    auto watch = pane.onChange([&] {
        // The callback also runs for changes that are not the newer list, and releasing the slow
        // server on those would undo the overlap the test needs.
        if (pane.served() != std::vector<std::string> { "whisper-small" })
            return;
        std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    });
    settings(R"({"omlx_host":")" + slow.url() + R"("})");
    pane.refresh();
    // The server is read as the request goes out.
    while (!slowAsked)
        std::this_thread::yield();
    // The address changes only after the slow server has been asked. Any earlier, and both
    // refreshes could read the quick address.
    settings(R"({"omlx_host":")" + quick.url() + R"("})");
    pane.refresh();
    // Running the loop lets the quick reply land, which sets off the callback, which frees the
    // slow handler.
    env.runLoop().runUntil([&] { return slowAnswered.load(); });
    env.runUntilIdle();
    EXPECT_EQ(pane.served(), std::vector<std::string> { "whisper-small" });
    // A second drain gives a late reply another chance to land before the list is checked again.
    env.runUntilIdle();
    EXPECT_EQ(slow.seen().size(), 1u);
    EXPECT_EQ(pane.served(), std::vector<std::string> { "whisper-small" });
}

// A key is stored with its blanks, whereas an address is trimmed. Clearing twice is allowed, and
// the storage note follows the keychain's present state.
TEST_F(ModelPaneTest, theKeyRowAndAnInMemoryKeychain)
{
    pane.setTypedKey(" sk-1 ");
    pane.saveKey();
    EXPECT_EQ(OMLXKey::typed(env.keychain()), " sk-1 ") << "stored as typed";
    EXPECT_EQ(pane.keySource(), OMLXKey::Source::typed);
    EXPECT_EQ(pane.typedKey(), " sk-1 ");
    EXPECT_FALSE(pane.keyStorageNote());

    pane.clearKey();
    EXPECT_FALSE(OMLXKey::typed(env.keychain()));
    EXPECT_EQ(pane.keySource(), OMLXKey::Source::none);
    pane.clearKey();
    EXPECT_FALSE(pane.failure()) << "a missing item counts as cleared";

    env.keychain().setStorage(platform::KeychainStorage::memoryOnly);
    EXPECT_EQ(pane.keyStorageNote(), std::string(platform::kMemoryOnlyNotice));
    // Work queued by the key changes runs here, while the pane and the controller still exist.
    env.runUntilIdle();
}

// A key holding a line break could never be sent in a request: it is refused with a word, and the
// key stored before stays.
TEST_F(ModelPaneTest, aKeyWithALineBreakIsRefusedAndSaysWhy)
{
    pane.setTypedKey("sk-1");
    pane.saveKey();
    // A break at the end, the two-character form and a lone carriage return in the middle are all
    // refused.
    for (const auto* typed : { "sk-2\n", "sk-2\r\n", "sk\r2" }) {
        SCOPED_TRACE(typed);
        pane.setTypedKey(typed);
        pane.saveKey();
        EXPECT_EQ(OMLXKey::typed(env.keychain()), "sk-1");
        EXPECT_EQ(pane.failure(), std::string(ModelPaneModel::kKeyHasLineBreak));
        EXPECT_EQ(pane.typedKey(), typed) << "left in the field to mend";
    }
    // A good key replaces the old one and also takes away the message left by the last refusal.
    pane.setTypedKey("sk-2");
    pane.saveKey();
    EXPECT_EQ(OMLXKey::typed(env.keychain()), "sk-2");
    EXPECT_FALSE(pane.failure());
    env.runUntilIdle();
}

} // namespace
} // namespace velmot
