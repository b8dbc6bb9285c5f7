/*
 * Checks the catalogue of transcription models and what is derived from an entry: its engine, the
 * folder of its weights, its tokenizer, its hub folders and the size text for the menu. Lookup
 * either matches a built-in id exactly or builds an entry from an id that starts with "omlx:".
 * Most tests are tables of cases that go from an id to a model and compare what the model answers,
 * with empty optionals where an engine has no such folder or name. Paths are compared as values,
 * so no model has to be on disk.
 */
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/ModelStatus.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;

TEST(ModelRegistryTest, findTakesBuiltInIdsExactlyAndOmlxIdsByPrefix)
{
    // An empty `foundId` means the lookup must find nothing; the engine and the display name are
    // then not looked at.
    struct Case {
        const char* name;
        std::string id;
        std::optional<std::string> foundId;
        std::optional<Engine> engine;
        std::string displayName = "";
    };
    const Case cases[] = {
        { "built-in", "whisper-small.en", "whisper-small.en", Engine::whisper, "Whisper Small (English)" },
        { "recommended has no suffix", "parakeet-tdt-0.6b", "parakeet-tdt-0.6b", Engine::parakeet,
            "Parakeet Multilingual" },
        { "v3 suffix is no id", "parakeet-tdt-0.6b-v3", std::nullopt, std::nullopt },
        { "capital first letter", "Whisper-base.en", std::nullopt, std::nullopt },
        { "leading space", " whisper-base.en", std::nullopt, std::nullopt },
        { "empty", "", std::nullopt, std::nullopt },
        { "prefix alone", "omlx:", std::nullopt, std::nullopt },
        { "prefix in capitals", "OMLX:qwen", std::nullopt, std::nullopt },
        { "one letter served", "omlx:q", "omlx:q", Engine::omlx, "q" },
        { "blanks kept", "omlx: qwen ", "omlx: qwen ", Engine::omlx, " qwen " },
        { "served name with a slash", "omlx:mlx-community/whisper", "omlx:mlx-community/whisper", Engine::omlx,
            "mlx-community/whisper" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = ModelRegistry::find(c.id);
        // Comparing presence first protects both dereferences below, of the model and of the
        // expected id.
        ASSERT_EQ(model.has_value(), c.foundId.has_value());
        if (!model)
            continue;
        EXPECT_EQ(model->id, *c.foundId);
        EXPECT_EQ(model->engine, *c.engine);
        EXPECT_EQ(model->displayName, c.displayName);
        // Such an entry is made from the id alone: what follows the prefix becomes the display
        // name, blanks included, and the rest takes fixed values because the catalogue knows
        // nothing about it.
        if (model->engine == Engine::omlx) {
            EXPECT_EQ(model->sizeMB, 0);
            EXPECT_EQ(model->languages, std::vector<std::string> { "multi" });
            EXPECT_FALSE(model->recommended);
            EXPECT_FALSE(model->whisperModelID || model->technicalName);
        }
    }
}

TEST(ModelRegistryTest, catalogueRowsAndRecommended)
{
    const auto& table = ModelRegistry::shared();
    // An assertion that ends the test, because the second row is read by its index further down.
    ASSERT_EQ(table.size(), 5u);
    std::vector<std::string> ids;
    for (const auto& model : table)
        ids.push_back(model.id);
    EXPECT_EQ(ids,
        (std::vector<std::string> {
            "whisper-base.en", "whisper-large-v3-turbo", "whisper-small.en", "parakeet-tdt-0.6b", "parakeet-tdt-0.6b-v2" }));
    auto recommended = ModelRegistry::recommended();
    ASSERT_TRUE(recommended);
    EXPECT_EQ(recommended->id, "parakeet-tdt-0.6b");
    EXPECT_EQ(recommended->sizeMB, 483);
    EXPECT_EQ(recommended->technicalName, "Parakeet TDT 0.6B v3 \u00B7 25 European languages");
    EXPECT_EQ(table[1].whisperModelID, "openai_whisper-large-v3-v20240930_turbo");
}

TEST(ModelRegistryTest, engineRawValues)
{
    // Every engine's raw name must lead back to the same engine. The match is exact, so a capital
    // letter or an empty name finds none.
    for (auto engine : { Engine::whisper, Engine::parakeet, Engine::omlx })
        EXPECT_EQ(engineNamed(rawValue(engine)), engine);
    EXPECT_EQ(rawValue(Engine::omlx), "omlx");
    EXPECT_FALSE(engineNamed("Whisper"));
    EXPECT_FALSE(engineNamed(""));
}

TEST(ModelRegistryTest, folderAndTokenizerNames)
{
    // Has to live through the whole test: weightsURL() is given no home, yet its result is
    // expected under this environment's home.
    platform::sim::SimEnvironment env;
    auto support = env.home() / "Library/Application Support";
    struct Case {
        std::string id;
        std::optional<std::string> weightsFolder;
        std::optional<std::string> tokenizer;
    };
    const Case cases[] = {
        { "whisper-base.en", "openai_whisper-base.en", "whisper-base.en" },
        { "whisper-large-v3-turbo", "openai_whisper-large-v3-v20240930_turbo", "whisper-large-v3" },
        { "whisper-small.en", "openai_whisper-small.en", "whisper-small.en" },
        { "parakeet-tdt-0.6b", "parakeet-tdt-0.6b-v3", std::nullopt },
        { "parakeet-tdt-0.6b-v2", "parakeet-tdt-0.6b-v2", std::nullopt },
        { "omlx:qwen", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto model = *ModelRegistry::find(c.id);
        EXPECT_EQ(model.tokenizerName(), c.tokenizer);
        auto weights = model.weightsURL();
        ASSERT_EQ(weights.has_value(), c.weightsFolder.has_value());
        // Models served by oMLX have no weights folder, so there is no path to compare.
        if (!weights)
            continue;
        EXPECT_EQ(weights->filename(), *c.weightsFolder);
        // Whisper weights belong in the application's own models home, while Parakeet weights lie
        // in a folder directly derived from Application Support.
        auto folder = model.engine == Engine::whisper ? ModelStore::whisperRepository(support / "Velmot/Models")
                                                      : ModelStore::parakeetModels(support);
        EXPECT_EQ(*weights, folder / *c.weightsFolder);
    }
}

TEST(ModelRegistryTest, hubFoldersOfAWhisperModel)
{
    auto large = *ModelRegistry::find("whisper-large-v3-turbo");
    fs::path base = "/base";
    auto repository = ModelStore::whisperRepository(base);
    // The repository lies two levels below "models", and the tokenizer goes to a sibling tree
    // under "models/openai". The cache sits inside the repository and repeats the variant's name.
    EXPECT_EQ(repository.parent_path().parent_path(), base / "models");
    EXPECT_EQ(large.hubFolders(base),
        (TranscriptionModel::HubFolders { repository / "openai_whisper-large-v3-v20240930_turbo",
            repository / ".cache/huggingface/download/openai_whisper-large-v3-v20240930_turbo",
            base / "models/openai/whisper-large-v3" }));
    EXPECT_FALSE(ModelRegistry::find("parakeet-tdt-0.6b")->hubFolders(base));

    // A variant without the "openai_" prefix has no tokenizer name: its tokenizer folder takes
    // the variant name.
    auto custom = large;
    custom.whisperModelID = "distil-whisper_large-v3";
    EXPECT_FALSE(custom.tokenizerName());
    EXPECT_EQ(custom.hubFolders(base)->tokenizer, base / "models/openai/distil-whisper_large-v3");
    // Without a variant name there is nothing to build a path from, so the hub folders and the
    // weights path are both empty.
    custom.whisperModelID.reset();
    EXPECT_FALSE(custom.hubFolders(base));
    EXPECT_FALSE(custom.weightsURL());
}

TEST(ModelRegistryTest, sizeAsTheMenuWritesIt)
{
    struct Case {
        int64_t sizeMB;
        const char* expected;
    };
    // The unit changes at 1000 MB, counted in thousands: 999 stays in MB, and 12345 becomes 12.345
    // and is written 12.3. For 1650 the value is 1.65, whose nearest double lies just below it, so
    // one decimal gives 1.6.
    const Case cases[] = { { 0, "0 MB" }, { 483, "483 MB" }, { 999, "999 MB" }, { 1000, "1.0 GB" }, { 1620, "1.6 GB" },
        { 1650, "1.6 GB" }, { 12345, "12.3 GB" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizeMB);
        TranscriptionModel model;
        model.sizeMB = c.sizeMB;
        EXPECT_EQ(ModelStatus::size(model), c.expected);
    }
    EXPECT_EQ(ModelStatus::size(*ModelRegistry::find("whisper-large-v3-turbo")), "1.6 GB");
}

} // namespace
} // namespace velmot
