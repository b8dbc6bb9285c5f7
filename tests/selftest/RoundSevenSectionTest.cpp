#include "velmot/selftest/kit/SelfTest.hpp"

#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Keychain.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/posix/NetworkTransport.hpp"
#include "velmot/platform/posix/PosixFileSystem.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimKeychain.hpp"
#include "velmot/selftest/keys/R7Text.hpp"
#include "velmot/selftest/kit/ScratchScopes.hpp"
#include "velmot/selftest/lifecycle/R7Storage.hpp"
#include "selftest/kit/SectionFixture.hpp"
#include "selftest/kit/SectionReport.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::ScopedEnv;
using test::reportOf;

class RoundSevenSectionTest : public test::SectionFixture {
protected:
    ~RoundSevenSectionTest() override { platform::StateWrites::stopped = false; }

    // The runner's scratch last transcript, in the fixture's temporary folder.
    fs::path recallFolder() const { return temporary_ / "recall"; }
    ScopedEnv recall_ { "VELMOT_LAST_TRANSCRIPT", (temporary_ / "recall/last-transcript.txt").string() };
};

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

// Every row holds against the real recall, log, key and monitor code, under the section's group
// lines; the keychain is not asked without --keychain, and no scratch file stays.
TEST_F(RoundSevenSectionTest, textHoldsEveryRowInOrderAndSkipsTheKeychain)
{
    auto result = reportOf([](Checks& checks) { SelfTest::r7Text(checks, false); });
    EXPECT_EQ(result.failures, 0) << result.text;
    EXPECT_EQ(test::groupLines("\n" + result.text),
        (std::vector<std::string> { "TranscriptRecall: copies cleared, pastes settled", "TranscriptRecall.OnScreen",
            "TranscriptRecall: 24 hours", "TranscriptLog", "RefuseRedirects",
            "OMLXKey.store — skipped: needs --keychain", "HotkeyMonitor.wantsKeyDown", "hotkeyCallback, keyDown" }));
    EXPECT_TRUE(has(result.text, "\nRefuseRedirects\n✓ oMLX: the 307 is the answer\n✓ and neither take, key nor token went on to 127.0.0.1:"));
    EXPECT_TRUE(has(result.text, "✓ typing with nothing held is passed on unread\n"));
    EXPECT_TRUE(has(result.text, "✓ a key the keychain refuses is said in the pane, in the keychain's words\n"));
    EXPECT_FALSE(fs::exists(recallFolder() / "last-transcript.txt"));
    fs::remove_all(recallFolder());
    EXPECT_TRUE(nothingLeftBehind());
    EXPECT_FALSE(platform::StateWrites::stopped.load());
}

// With a keychain: the key is stored, replaced and cleared under a service of the check's own,
// which holds nothing afterwards, and the service variable is back to what it was.
TEST_F(RoundSevenSectionTest, theKeyRowsStoreAndClearUnderTheirOwnServiceAndPutTheVariableBack)
{
    const std::optional<std::string> earlier[] = { std::nullopt, "com.example.mine" };
    for (const auto& before : earlier) {
        SCOPED_TRACE(before.value_or("unset"));
        ScopedEnv service("VELMOT_OMLX_SERVICE", before);
        auto result = reportOf([&](Checks& checks) { r7::omlxKey(checks, &env_.keychain(), env_.keychain()); });
        EXPECT_EQ(result.failures, 0) << result.text;
        EXPECT_TRUE(has(result.text, "\nOMLXKey.store\n✓ a new key replaces the old one\n✓ and an empty one clears it\n"))
            << result.text;
        EXPECT_EQ(platform::Environment::get("VELMOT_OMLX_SERVICE"), before);
        EXPECT_TRUE(env_.keychain().items().empty());
    }

    // A keychain that keeps passwords in memory only says so before its rows, so that they are
    // not read as a test of a store that lasts.
    platform::sim::SimKeychain memoryOnly(platform::KeychainStorage::memoryOnly);
    auto memory = reportOf([&](Checks& checks) { r7::omlxKey(checks, &memoryOnly, memoryOnly); });
    EXPECT_EQ(memory.failures, 0) << memory.text;
    EXPECT_TRUE(has(memory.text,
        "\nOMLXKey.store\nnote: " + std::string(platform::kMemoryOnlyNotice) + "\n✓ a new key replaces the old one\n"))
        << memory.text;

    // A keychain that refuses every write: the rows say so rather than pass.
    env_.keychain().faults().failAlways(platform::sim::SimKeychain::Op::add);
    env_.keychain().faults().failAlways(platform::sim::SimKeychain::Op::update);
    auto refused = reportOf([&](Checks& checks) { r7::omlxKey(checks, &env_.keychain(), env_.keychain()); });
    EXPECT_EQ(refused.failures, 1) << refused.text;
    EXPECT_TRUE(has(refused.text, "✗ a new key replaces the old one\n"));
}

TEST_F(RoundSevenSectionTest, storageHoldsEveryRowInOrderAndPutsTheSettingsVariableBack)
{
    const auto mine = (env_.home() / "mine.json").string();
    ScopedEnv config("VELMOT_CONFIG", mine);
    auto result = reportOf([](Checks& checks) { SelfTest::r7Storage(checks); });
    EXPECT_EQ(result.failures, 0) << result.text;
    EXPECT_EQ(test::groupLines("\n" + result.text),
        (std::vector<std::string> { "ModelMove", "Uninstall.plan, after the move", "TranscriptionModel.isWhole, isLocal",
            "DownloadedModels.add", "Config, unreadable", "VocabularyText", "Updater.quitting, logout and restart",
            "Uninstall.afterTake", "ModelFailure, offline or unreachable" }));
    EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), std::optional<std::string>(mine));
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_FALSE(platform::StateWrites::stopped.load());
    EXPECT_TRUE(nothingLeftBehind());

    // With no variable before, none after.
    ScopedEnv unset("VELMOT_CONFIG", std::nullopt);
    auto settings = reportOf([](Checks& checks) { r7::unreadableConfig(checks); });
    EXPECT_EQ(settings.failures, 0) << settings.text;
    EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), std::nullopt);
    EXPECT_TRUE(nothingLeftBehind());
}

TEST_F(RoundSevenSectionTest, onlyR7RunsTextThenStorage)
{
    std::vector<std::string> chosen;
    for (const auto& section : SelfTest().sections())
        if (SelfTest::matches(section.name, "r7"))
            chosen.push_back(section.name);
    EXPECT_EQ(chosen, (std::vector<std::string> { "r7Text", "r7Storage" }));
}

// The scratch helpers put back what they changed when the step under them throws.
TEST_F(RoundSevenSectionTest, scratchHelpersRestoreWhenAStepThrows)
{
    auto& boards = env_.platform().pasteboards;
    TranscriptRecall recall(boards.general(), env_.platform().runLoop, env_.platform().appCenter);
    recall.ledger().ours = 41;
    std::string name;
    EXPECT_THROW(
        {
            r7::ScratchBoard scratch(recall, boards);
            name = scratch.name();
            EXPECT_NE(&recall.board(), &boards.general());
            recall.copy("take", TranscriptRecall::Copy::recovery);
            throw std::runtime_error("step");
        },
        std::runtime_error);
    EXPECT_TRUE(name.starts_with("velmot-selftest-"));
    EXPECT_EQ(&recall.board(), &boards.general());
    EXPECT_EQ(recall.ledger().ours, std::optional<int64_t>(41));
    EXPECT_TRUE(boards.named(name)->items().empty()) << "the scratch board was released";
    EXPECT_TRUE(env_.pasteboards().generalBoard().items().empty());

    for (bool before : { false, true }) {
        platform::StateWrites::stopped = before;
        EXPECT_THROW(
            {
                r7::UninstallUnderway underway;
                EXPECT_TRUE(platform::StateWrites::stopped.load());
                throw std::runtime_error("step");
            },
            std::runtime_error);
        EXPECT_EQ(platform::StateWrites::stopped.load(), before);
    }
    platform::StateWrites::stopped = false;

    fs::path home;
    EXPECT_THROW(
        {
            r7::ScratchHome scratch("move");
            home = scratch.path();
            EXPECT_FALSE(fs::exists(home)) << "naming it does not make it";
            fs::create_directories(home / "Library/Caches");
            throw std::runtime_error("step");
        },
        std::runtime_error);
    EXPECT_EQ(home.parent_path(), fs::temp_directory_path().lexically_normal());
    EXPECT_TRUE(home.filename().string().starts_with("velmot-r7-move-"));
    EXPECT_EQ(home.filename().string().size(), std::string("velmot-r7-move-").size() + 36);
    EXPECT_TRUE(nothingLeftBehind());
}

// A check that throws partway leaves the settings variable as it found it and no scratch home.
TEST_F(RoundSevenSectionTest, aCheckThatThrowsPutsTheSettingsVariableBack)
{
    ScopedEnv config("VELMOT_CONFIG", (env_.home() / "mine.json").string());
    env_.files().faults().fail(temporary_, platform::FileOp::write, EIO);
    std::ostringstream out;
    Checks checks(out);
    EXPECT_THROW(r7::unreadableConfig(checks), PosixError);
    env_.files().faults().clear();
    EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), (env_.home() / "mine.json").string());
    EXPECT_FALSE(platform::StateWrites::stopped.load());
    EXPECT_TRUE(nothingLeftBehind());
}

// The real sizes on disk, which cannot be read here: the compression row fails instead of passing.
class BlindFileSystem final : public platform::posix::PosixFileSystem {
public:
    std::optional<int64_t> allocatedSize(const fs::path&) const override { return std::nullopt; }
};

TEST_F(RoundSevenSectionTest, theCompressionRowFailsWhenNothingWasCompressedOrSizesCannotBeRead)
{
    auto passing = reportOf([&](Checks& checks) { r7::modelOnDisk(checks, env_.files(), env_.tools()); });
    EXPECT_EQ(passing.failures, 0) << passing.text;

    BlindFileSystem blind;
    auto unread = reportOf([&](Checks& checks) { r7::modelOnDisk(checks, blind, env_.tools()); });
    EXPECT_EQ(unread.failures, 1) << unread.text;
    EXPECT_TRUE(has(unread.text, "✗ on disk: local, sparse or compressed"));

    // A copying tool that stores every byte.
    env_.tools().setStandIn("/usr/bin/ditto", [](const std::vector<std::string>& args, std::string&, std::string&) {
        fs::copy_file(args[1], args[2]);
        return 0;
    });
    auto plain = reportOf([&](Checks& checks) { r7::modelOnDisk(checks, env_.files(), env_.tools()); });
    EXPECT_EQ(plain.failures, 1) << plain.text;
    EXPECT_TRUE(nothingLeftBehind());
}

// A scratch clipboard that refuses every write: the rows that used to be printed as fixed passes
// (the two minutes, the host of a copy put back) now fail with the rest.
class RefusingBoards final : public platform::Pasteboards {
public:
    explicit RefusingBoards(platform::Pasteboards& real)
        : real_(real)
    {
    }
    platform::Pasteboard& general() override { return real_.general(); }
    std::shared_ptr<platform::Pasteboard> named(std::string) override
    {
        auto board = std::make_shared<platform::sim::SimPasteboard>();
        board->faults().failAlways(platform::sim::SimPasteboard::Op::write);
        return board;
    }
    void release(std::string) override { }

private:
    platform::Pasteboards& real_;
};

TEST_F(RoundSevenSectionTest, clipboardRowsOnceFixedFailWhenTheClipboardTakesNothing)
{
    RefusingBoards refusing(env_.platform().pasteboards);
    auto result = reportOf([&](Checks& checks) { r7::clipboard(checks, refusing, env_); });
    EXPECT_TRUE(has(result.text, "✗ a take that could not be typed is copied\n"));
    EXPECT_TRUE(has(result.text, "✗ a recovery copy has two minutes\n")) << result.text;
    EXPECT_TRUE(env_.pasteboards().generalBoard().items().empty());
}

// A transport that goes where a redirect says, as a careless client would: the rows that say the
// take stops at the redirect now fail, and the shared session still refuses.
class FollowingTransport final : public platform::HttpTransport {
public:
    platform::HttpResult perform(const platform::HttpRequest& request, std::stop_token stop) override
    {
        auto result = real_->perform(request, stop);
        auto* response = std::get_if<platform::HttpResponse>(&result);
        if (!response || response->status / 100 != 3)
            return result;
        auto next = request;
        next.url = *platform::Url::parse(*platform::headerValue(response->headers, "Location"));
        return real_->perform(next, stop);
    }

private:
    std::shared_ptr<platform::HttpTransport> real_ = platform::makeNetworkTransport();
};

TEST_F(RoundSevenSectionTest, theRedirectRowsFailForAClientThatFollows)
{
    auto result = reportOf([&](Checks& checks) { r7::redirects(checks, env_, std::make_shared<FollowingTransport>()); });
    EXPECT_EQ(result.failures, 2) << result.text;
    EXPECT_TRUE(has(result.text, "✗ oMLX: the 307 is the answer\n    expected: Optional(307)\n    actual:   Optional(200)\n")) << result.text;
    EXPECT_TRUE(has(result.text, "✗ and neither take, key nor token went on to 127.0.0.1:"));
    EXPECT_TRUE(has(result.text, "✓ the session every oMLX request goes out on stops at a redirect too\n"));
}

} // namespace
} // namespace velmot
