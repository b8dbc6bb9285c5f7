/*
 * Checks how uninstalling divides the model folders between Velmot and others, and the live plan
 * built on that. The record of downloads decides whose a folder is, except that a Whisper model
 * already moved no longer claims its legacy folders. The helpers build the expected paths relative
 * to the home folder and in the order of the result, since whole lists are compared.
 */
#include "velmot/models/UninstallModels.hpp"

#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const std::string kRepository = "Documents/huggingface/models/coreml-speech/whisper-coreml/";
const std::string kDownloads = kRepository + ".cache/huggingface/download/";

// The two legacy folders of a Whisper model, weights first.
Strings legacy(const std::string& variant) { return { kRepository + variant, kDownloads + variant }; }

// Only the folder's name comes from the registry, which must know the id; the folders above it are
// spelled out here.
std::string parakeet(const std::string& id)
{
    return "Library/Application Support/Parakit/Models/" + ModelRegistry::find(id)->weightsURL()->filename().string();
}

Strings concat(std::initializer_list<Strings> parts)
{
    Strings all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class UninstallModelsTest : public ::testing::Test {
protected:
    platform::sim::SimEnvironment env;
    // Has to stay below `env`, from which it is initialised.
    fs::path home = env.home();
};

TEST_F(UninstallModelsTest, foldersGoToUsOrOthersByEngineAndRecord)
{
    const auto base = legacy("openai_whisper-base.en");
    const auto large = legacy("openai_whisper-large-v3-v20240930_turbo");
    const auto small = legacy("openai_whisper-small.en");
    // whisper-base.en already moved into Velmot's own models folder.
    fs::create_directories(ModelRegistry::find("whisper-base.en")->hubFolders(ModelStore::modelsHome(home))->weights);
    struct Case {
        const char* name;
        std::set<std::string> recorded;
        Strings ours;
        Strings others;
    };
    // With whisper-base.en recorded and moved, `ours` is empty: its old folders count as someone
    // else's. The `omlx:` id in the last case matches no folder and changes nothing.
    const Case cases[] = {
        { "nothing recorded", {}, {},
            concat({ base, large, small, { parakeet("parakeet-tdt-0.6b"), parakeet("parakeet-tdt-0.6b-v2") } }) },
        { "a Whisper model still in the legacy folders", { "whisper-small.en" }, small,
            concat({ base, large, { parakeet("parakeet-tdt-0.6b"), parakeet("parakeet-tdt-0.6b-v2") } }) },
        { "a Whisper model already moved", { "whisper-base.en" }, {},
            concat({ base, large, small, { parakeet("parakeet-tdt-0.6b"), parakeet("parakeet-tdt-0.6b-v2") } }) },
        { "a Parakeet model", { "parakeet-tdt-0.6b-v2", "omlx:whisper-x" }, { parakeet("parakeet-tdt-0.6b-v2") },
            concat({ base, large, small, { parakeet("parakeet-tdt-0.6b") } }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ours, others] = Uninstall::modelFolders(home, c.recorded);
        EXPECT_EQ(ours, c.ours);
        EXPECT_EQ(others, c.others);
    }
}

TEST_F(UninstallModelsTest, aHomeWrittenWithDotsGivesTheSameRelativeFolders)
{
    auto plain = Uninstall::modelFolders(home, { "whisper-small.en" });
    // `Documents/..` and `.` cancel out, so both spellings mean the same home.
    EXPECT_EQ(Uninstall::modelFolders(home / "Documents/.." / ".", { "whisper-small.en" }), plain);
}

TEST_F(UninstallModelsTest, theLivePlanReadsTheRecordAndTheProcesssUser)
{
    // An unusual user id, so that `gui/612` below can only come from the simulated process.
    env.process().setUid(612);
    // The record has to be written before the plan is made, as the plan reads it then.
    DownloadedModels::add("parakeet-tdt-0.6b", DownloadedModels::url());
    auto made = Uninstall::live(env.platform().process, {});
    EXPECT_EQ(made.home, Uninstall::homePath(home));
    EXPECT_EQ(made.launchctl.back(), (Strings { "bootout", "gui/612/com.velmot.Velmot" }));
    EXPECT_EQ(made.items[1].paths.back(), made.home + "/" + parakeet("parakeet-tdt-0.6b"));
    made.setOptedIn(true);
    for (const auto& path : made.paths())
        EXPECT_TRUE(made.allows(path)) << path;
}

} // namespace
} // namespace velmot
