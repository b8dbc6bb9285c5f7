/*
 * Checks how state kept under the former name "tamsel" reaches the "velmot" folders. Two routes
 * are covered: whole folders are moved when no current one exists, and vocabulary terms are merged
 * into the current file when they are not there yet. Tests lay out files in a temporary home, call
 * Rebrand on it and read the files back; one runs the built program instead. The merge answers
 * with a count of added terms, or with nothing when it could not or need not take place.
 */
#include "BuildPaths.hpp"
#include "velmot/lifecycle/Rebrand.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;

class RebrandTest : public ::testing::Test {
protected:
    platform::sim::TemporaryHome home;
    fs::path h = home.path();

    void put(const fs::path& relative, const std::string& bytes)
    {
        // Parents are created first because an output stream does not make folders. The temporary
        // stream closes at the end of its statement, so the bytes are in the file before put
        // returns.
        fs::create_directories((h / relative).parent_path());
        std::ofstream(h / relative, std::ios::binary) << bytes;
    }
    std::string get(const fs::path& relative) { return PrivateFile::read(h / relative); }
};

TEST_F(RebrandTest, foldersMoveOnlyWhenTheCurrentOnesAreMissing)
{
    put(".config/tamsel/config.json", "{\"a\":1}");
    put("Library/Application Support/tamsel/vocabulary.txt", "Kubernetes\n");
    Rebrand::migrateStateDirectories(h);
    EXPECT_EQ(get(".config/velmot/config.json"), "{\"a\":1}");
    EXPECT_EQ(get("Library/Application Support/Velmot/vocabulary.txt"), "Kubernetes\n");
    EXPECT_FALSE(fs::exists(h / ".config/tamsel"));

    // Both exist: nothing moves, nothing merges.
    put(".config/tamsel/config.json", "{\"old\":true}");
    // The current folder is left over from the first call, so this call finds both and must keep
    // each file's own contents.
    Rebrand::migrateStateDirectories(h);
    EXPECT_EQ(get(".config/tamsel/config.json"), "{\"old\":true}");
    EXPECT_EQ(get(".config/velmot/config.json"), "{\"a\":1}");
}

// Where names ignore case, the heartbeat's "velmot" is the current folder too.
TEST_F(RebrandTest, eitherSpellingOfTheCurrentFolderKeepsTheFormerOneWhereItIs)
{
    put("Library/Application Support/velmot/heartbeat.json", "{}");
    put("Library/Application Support/tamsel/vocabulary.txt", "Kubernetes\n");
    Rebrand::migrateStateDirectories(h);
    EXPECT_FALSE(fs::exists(h / "Library/Application Support/Velmot"));
    EXPECT_EQ(get("Library/Application Support/tamsel/vocabulary.txt"), "Kubernetes\n");
    EXPECT_EQ(get("Library/Application Support/velmot/heartbeat.json"), "{}");
}

TEST_F(RebrandTest, theMergedVocabularyHasTheDefaultModeOrKeepsItsOwn)
{
    auto modeOf = [&](const fs::path& relative) { return fs::status(h / relative).permissions(); };
    put("Library/Application Support/tamsel/vocabulary.txt", "Grafana\n");
    // The mask is shared by the whole process, so it is fixed for the merge and then put back.
    // With 022 a new file asked for as 0666 ends up as 0644, the mode expected below. EXPECT
    // rather than ASSERT lets the restoring line run after a failure too.
    mode_t earlier = ::umask(022);
    EXPECT_EQ(Rebrand::mergeVocabulary(h), 1u);
    ::umask(earlier);
    using fs::perms;
    EXPECT_EQ(modeOf("Library/Application Support/Velmot/vocabulary.txt"),
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);

    put("Library/Application Support/tamsel/vocabulary.txt", "Terraform\n");
    // 0640 differs from the 0644 seen above, so a merge that replaced the file with default
    // permissions would be noticed.
    fs::permissions(h / "Library/Application Support/Velmot/vocabulary.txt", perms::owner_read | perms::owner_write | perms::group_read);
    EXPECT_EQ(Rebrand::mergeVocabulary(h), 1u);
    EXPECT_EQ(modeOf("Library/Application Support/Velmot/vocabulary.txt"),
        perms::owner_read | perms::owner_write | perms::group_read);
}

TEST_F(RebrandTest, migrationRunsBeforeParsingForEveryCommandLine)
{
    put(".config/tamsel/config.json", "{}");
    for (const char* args : { "--help", "bogus --flag" }) {
        SCOPED_TRACE(args);
        // The pass before has left a current folder and moved the former one away. Both are set
        // back, as the move does not happen while a current folder exists.
        fs::remove_all(h / ".config/velmot");
        put(".config/tamsel/config.json", "{}");
        // VELMOT_BINARY must be a string literal, since it is joined to its neighbours at compile
        // time. The exit status is ignored: a bogus command may fail, and only the moved folder
        // counts.
        std::string command = std::string("HOME='") + h.string() + "' " VELMOT_BINARY " " + args + " >/dev/null 2>&1";
        (void)std::system(command.c_str());
        EXPECT_TRUE(fs::exists(h / ".config/velmot/config.json"));
        EXPECT_FALSE(fs::exists(h / ".config/tamsel"));
    }
}

TEST_F(RebrandTest, mergeAppendsNewTermsOnce)
{
    put("Library/Application Support/Velmot/vocabulary.txt", "kubectl\nPostgres");
    // Two of these lines are new. The comment is skipped, Kubectl matches kubectl without regard
    // to case, and GRAFANA repeats the term before the colon in a line just added. Outer spaces
    // are trimmed, and Postgres gets the line break it lacked before anything follows it.
    put("Library/Application Support/tamsel/vocabulary.txt",
        "# my words\nKubectl\n  Grafana: graph fauna, grafana  \nTerraform\nGRAFANA\n");
    auto count = Rebrand::mergeVocabulary(h);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 2u);
    EXPECT_EQ(get("Library/Application Support/Velmot/vocabulary.txt"),
        "kubectl\nPostgres\nGrafana: graph fauna, grafana\nTerraform\n");
    EXPECT_EQ(get("Library/Application Support/tamsel/vocabulary.txt"),
        "# my words\nKubectl\n  Grafana: graph fauna, grafana  \nTerraform\nGRAFANA\n");

    // Zero means that the merge ran and found nothing new, which differs from the empty answer of
    // a merge that did not take place.
    EXPECT_EQ(Rebrand::mergeVocabulary(h), 0u);
}

TEST_F(RebrandTest, mergeLogsWhatItAddedAndWhere)
{
    put("Library/Application Support/tamsel/vocabulary.txt", "Grafana\nTerraform\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Rebrand::mergeVocabulary(h), 2u);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.ends_with(" rebrand: 2 term(s) from tamsel's vocabulary added to " + h.string()
        + "/Library/Application Support/Velmot/vocabulary.txt\n"))
        << err;
}

// A merge whose write fails answers nothing, so it is tried again at the next launch, and leaves
// the current vocabulary as it was.
TEST_F(RebrandTest, aFailedWriteIsTriedAgainLater)
{
    put("Library/Application Support/Velmot/vocabulary.txt", "kubectl\n");
    put(".config/tamsel/vocabulary.txt", "Grafana\n");
    {
        platform::FaultPlan plan;
        // The new contents reach the vocabulary through a rename in this folder, so failing that
        // step leaves the old file whole. The fault ends with the block, and the next merge can
        // succeed.
        plan.fail(h / "Library/Application Support/Velmot", platform::FileOp::rename, ENOSPC);
        platform::FileFaults::Scope faults(plan);
        EXPECT_EQ(Rebrand::mergeVocabulary(h), std::nullopt);
    }
    EXPECT_EQ(get("Library/Application Support/Velmot/vocabulary.txt"), "kubectl\n");
    EXPECT_EQ(Rebrand::mergeVocabulary(h), 1u);
    EXPECT_EQ(get("Library/Application Support/Velmot/vocabulary.txt"), "kubectl\nGrafana\n");
}

TEST_F(RebrandTest, mergeCases)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;
        std::optional<size_t> result;
        const char* target;
        std::optional<std::string> expected;
    };
    // CRLF line ends come out as LF, and a current file under .config is extended where it is. A
    // lone 0x9F byte is not valid UTF-8, so that file stays byte for byte. With two former files
    // the Library one goes first: X and Y are added, and x is a repeat.
    const Case cases[] = {
        { "no former file", { { "Library/Application Support/Velmot/vocabulary.txt", "A\n" } }, std::nullopt,
            "Library/Application Support/Velmot/vocabulary.txt", "A\n" },
        { "no current vocabulary yet", { { ".config/tamsel/vocabulary.txt", "One\r\nTwo: 2" } }, 2,
            "Library/Application Support/Velmot/vocabulary.txt", "One\nTwo: 2\n" },
        { "current file under .config", { { ".config/velmot/vocabulary.txt", "A" }, { ".config/tamsel/vocabulary.txt", "B" } },
            1, ".config/velmot/vocabulary.txt", "A\nB\n" },
        { "current vocabulary is not text",
            { { "Library/Application Support/Velmot/vocabulary.txt", std::string("A\x9F\n", 3) },
                { ".config/tamsel/vocabulary.txt", "B" } },
            std::nullopt, "Library/Application Support/Velmot/vocabulary.txt", std::string("A\x9F\n", 3) },
        { "both former files, in order",
            { { "Library/Application Support/tamsel/vocabulary.txt", "X\n" }, { ".config/tamsel/vocabulary.txt", "Y\nx\n" } },
            2, "Library/Application Support/Velmot/vocabulary.txt", "X\nY\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files from the row before would count as current or former vocabularies, so both trees
        // are removed first.
        for (const char* folder : { ".config", "Library" })
            fs::remove_all(h / folder);
        for (const auto& [path, bytes] : c.files)
            put(path, bytes);
        EXPECT_EQ(Rebrand::mergeVocabulary(h), c.result);
        if (c.expected) {
            EXPECT_EQ(get(c.target), *c.expected);
        }
    }
}

} // namespace
} // namespace velmot
