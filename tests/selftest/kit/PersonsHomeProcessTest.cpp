// `velmot selftest` as a person runs it, in a home of theirs that holds downloaded models: the
// sections whose simulated menus ask about models ask in scratch homes, never opening the
// person's model folders, the menus' health monitors say nothing on standard error, and nothing
// is left in the temporary folder.

#include "selftest/kit/OpenWatch.hpp"
#include "selftest/kit/SectionFixture.hpp"

#include "VelmotProcess.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmot {
namespace {

namespace fs = std::filesystem;

using PersonsHomeProcessTest = test::SectionFixture;

TEST_F(PersonsHomeProcessTest, menusAskScratchHomesAboutModelsAndTheirHealthLinesStayOffStandardError)
{
    const auto home = env_.home() / "person";
    const auto support = home / "Library/Application Support";
    const auto whisper = support / "Velmot/Models/models/coreml-speech/whisper-coreml";
    const std::vector<fs::path> models { support / "Parakit/Models/parakeet-tdt-0.6b-v3",
        support / "Parakit/Models/parakeet-tdt-0.6b-v2", whisper / "openai_whisper-small.en",
        whisper / "openai_whisper-large-v3-v20240930_turbo" };
    for (const auto& folder : models)
        fs::create_directories(folder);

    for (const char* section : { "r10", "uxShell" }) {
        SCOPED_TRACE(section);
        std::vector<std::unique_ptr<test::OpenWatch>> watches;
        for (const auto& folder : models)
            watches.push_back(std::make_unique<test::OpenWatch>(folder));
        test::Velmot velmot(env_.home(), section, { "selftest", "--only", section },
            test::Process::currentWith({ { "HOME", home.string() }, { "QT_QPA_PLATFORM", "offscreen" },
                { "TMPDIR", temporary_.string() }, { "XDG_RUNTIME_DIR", std::nullopt } }));
        EXPECT_EQ(velmot.wait(), 0) << velmot.out() << velmot.err();
        EXPECT_TRUE(velmot.out().ends_with("\n\n✓ all checks passed\n")) << velmot.out();
        // The person's own Parakeet v2 does not cut a row short: the room rule is asked in a scratch home.
        EXPECT_EQ(velmot.out().find("skipped: Parakeet v2 is on this Mac"), std::string::npos) << velmot.out();
        // Nothing is left in the temporary folder, Qt's runtime folder included.
        EXPECT_TRUE(nothingLeftBehind()) << fs::directory_iterator(temporary_)->path();
        for (const char* line : { " problem: ", " resolved: " })
            EXPECT_EQ(velmot.err().find(line), std::string::npos) << line << "in:\n" << velmot.err();
        for (size_t i = 0; i < models.size(); ++i)
            EXPECT_EQ(watches[i]->opens(), 0) << models[i];
    }
}

} // namespace
} // namespace velmot
