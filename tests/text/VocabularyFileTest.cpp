/*
 * Checks that a session's vocabulary follows its file, and that the cache behind it parses no more
 * than it must. VocabularyFile::refresh compares the file and its modification date with what it
 * holds, returns whether that changed, and gets its corrector through VocabularyCache. The tests
 * set dates by hand, so a change of text and a change of date can be told apart. The cache and its
 * parse counter are shared across tests, so counts are compared with one taken beforehand.
 */
#include "velmot/text/VocabularyFile.hpp"

#include "FileHelpers.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

class VocabularyFileTest : public ::testing::Test {
protected:
    // Declared before url because members are built in this order, and the default location has to
    // be asked for once the simulated environment is in place.
    platform::sim::SimEnvironment env;
    std::filesystem::path url = VocabularyCorrector::defaultURL();
    VocabularyFile vocabulary;

    void write(std::string_view text, long modified)
    {
        testing::writeFile(url, text);
        testing::setModified(url, modified);
    }
    std::string corrected(std::string_view text) const
    {
        // Without a corrector the text comes back unchanged, so a test can ask for a correction
        // whether or not a vocabulary is loaded.
        return vocabulary.corrector ? vocabulary.corrector->correct(text) : std::string(text);
    }
};

TEST_F(VocabularyFileTest, followsTheFileThroughItsVersions)
{
    EXPECT_FALSE(vocabulary.refresh(url)) << "no file at the first refresh";
    EXPECT_FALSE(vocabulary.corrector);

    write("Canton\n", 1'700'000'000);
    EXPECT_TRUE(vocabulary.refresh(url)) << "a file created later";
    EXPECT_EQ(corrected("cantun"), "Canton");
    EXPECT_FALSE(vocabulary.refresh(url)) << "same modification date";

    write("Canton\nMoltgraph: multgraph\n", 1'700'000'100);
    EXPECT_TRUE(vocabulary.refresh(url)) << "an edit";
    EXPECT_EQ(corrected("cantun multgraph"), "Canton Moltgraph");

    write("# just a comment\n", 1'700'000'200);
    EXPECT_TRUE(vocabulary.refresh(url)) << "a file without terms";
    // A file without terms counts as loaded but has no corrector. The two fields must stay apart,
    // or such a file would look the same as a missing one.
    EXPECT_TRUE(vocabulary.loaded);
    EXPECT_FALSE(vocabulary.corrector);

    std::filesystem::remove(url);
    EXPECT_TRUE(vocabulary.refresh(url)) << "deleted: the vocabulary is dropped";
    EXPECT_FALSE(vocabulary.loaded);
    EXPECT_FALSE(vocabulary.corrector);
    EXPECT_FALSE(vocabulary.refresh(url));
}

TEST_F(VocabularyFileTest, anUnchangedDateNeverRereadsTheFile)
{
    write("Canton\n", 1'700'000'000);
    ASSERT_TRUE(vocabulary.refresh(url));
    int parses = VocabularyCache::parses();
    // New text under the old date. Both the unchanged parse count and the correction to Canton
    // show that the first version is still in use.
    write("Moltgraph\n", 1'700'000'000);
    EXPECT_FALSE(vocabulary.refresh(url));
    EXPECT_EQ(VocabularyCache::parses(), parses);
    EXPECT_EQ(corrected("cantun"), "Canton");
}

TEST_F(VocabularyFileTest, aPreparedVersionNeedsNoFurtherParse)
{
    write("EDEL: adl\n", 1'700'000'000);
    int before = VocabularyCache::parses();
    VocabularyCache::prepare(url, env.pool());
    // prepare leaves the parsing to the pool, so the count can be checked only after the pending
    // work has run.
    env.runUntilIdle();
    EXPECT_EQ(VocabularyCache::parses(), before + 1);

    EXPECT_TRUE(vocabulary.refresh(url));
    EXPECT_EQ(VocabularyCache::parses(), before + 1);
    EXPECT_EQ(corrected("ask adl"), "ask EDEL");

    // Another session taking the same version shares the parsed vocabulary.
    VocabularyFile other;
    EXPECT_TRUE(other.refresh(url));
    EXPECT_EQ(other.corrector, vocabulary.corrector);
    EXPECT_EQ(VocabularyCache::parses(), before + 1);
}

TEST_F(VocabularyFileTest, preparingAMissingFileDoesNothing)
{
    int before = VocabularyCache::parses();
    VocabularyCache::prepare(url, env.pool());
    env.runUntilIdle();
    EXPECT_EQ(VocabularyCache::parses(), before);
}

TEST_F(VocabularyFileTest, theCacheHoldsOnlyTheLatestVersion)
{
    write("Canton\n", 1'700'000'000);
    auto first = *VocabularyCache::modified(url);
    int before = VocabularyCache::parses();
    // The cache has room for one version: the second request for it costs nothing, the other file
    // displaces it, and asking for it again at the end parses once more. That makes 1, 2 and then
    // 3 parses over the starting count.
    EXPECT_TRUE(VocabularyCache::corrector(url, first));
    EXPECT_TRUE(VocabularyCache::corrector(url, first));
    EXPECT_EQ(VocabularyCache::parses(), before + 1);

    auto other = env.home() / "other.txt";
    testing::writeFile(other, "# none\n");
    EXPECT_FALSE(VocabularyCache::corrector(other, *VocabularyCache::modified(other)));
    EXPECT_FALSE(VocabularyCache::corrector(other, *VocabularyCache::modified(other))) << "no terms is cached too";
    EXPECT_EQ(VocabularyCache::parses(), before + 2);

    EXPECT_TRUE(VocabularyCache::corrector(url, first));
    EXPECT_EQ(VocabularyCache::parses(), before + 3);
}

TEST_F(VocabularyFileTest, anotherFileUnderTheSameDateIsAnotherVersion)
{
    // The take session follows resolvedURL, which moves to the preferred file once it exists;
    // that file may well carry the same date as the legacy one.
    auto legacy = VocabularyCorrector::legacyURL();
    testing::writeFile(legacy, "Canton\n");
    testing::setModified(legacy, 1'700'000'000);
    write("Moltgraph: multgraph\n", 1'700'000'000);

    ASSERT_TRUE(vocabulary.refresh(legacy));
    // Only the legacy file's term applies here; after the next refresh the two words trade places,
    // although the date is the same.
    EXPECT_EQ(corrected("cantun multgraph"), "Canton multgraph");
    EXPECT_TRUE(vocabulary.refresh(url));
    EXPECT_EQ(corrected("cantun multgraph"), "cantun Moltgraph");
    EXPECT_TRUE(vocabulary.refresh(legacy));
    EXPECT_EQ(corrected("cantun multgraph"), "Canton multgraph");
}

TEST_F(VocabularyFileTest, modificationDatesKeepSubsecondPrecision)
{
    EXPECT_FALSE(VocabularyCache::modified(url));
    testing::writeFile(url, "Canton\n");
    testing::setModified(url, 1'700'000'000, 250'000'000);
    auto date = VocabularyCache::modified(url);
    ASSERT_TRUE(date);
    // The 250'000'000 nanoseconds set above are 250 milliseconds, the last three digits of the
    // expected value.
    EXPECT_EQ(date->time_since_epoch(), std::chrono::milliseconds(1'700'000'000'250));
}

} // namespace
} // namespace velmot
