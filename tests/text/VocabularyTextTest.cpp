/*
 * Checks the way a vocabulary file is read, merged and saved by an editor. decode turns bytes into
 * text or refuses them, and read adds the file's date. save takes the edited text together with
 * the Read it started from, reads the file again, and either writes the edit as it is or merges it
 * line by line with what the file now holds. Its result serves as the starting point of the next
 * save. The file tests set dates and inject faults to show that a refused or failed save leaves
 * the old contents in place.
 */
#include "velmot/text/VocabularyText.hpp"

#include "FileHelpers.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmot {
namespace {

using namespace std::literals;

TEST(VocabularyTextTest, decodesTheAcceptedEncodings)
{
    struct Case {
        std::string_view name;
        std::string_view bytes;
        std::optional<std::string_view> text;
    };
    // Bytes that are neither marked UTF-16 nor valid UTF-8 are read as Windows-1252, where 0x92 is
    // the curly apostrophe. The two Mac Roman bytes, 0x9F and 0x8E, would be letters there too (Ÿ
    // and Ž), but are refused so that a wrong letter is not taken for text. NUL and escape are
    // refused as well, while tab, carriage return and delete pass.
    const Case cases[] = {
        { "empty", ""sv, ""sv },
        { "UTF-8", "Caf\xC3\xA9\nMüller\n"sv, "Café\nMüller\n"sv },
        { "UTF-8 with a byte-order mark", "\xEF\xBB\xBF" "EDEL\n"sv, "EDEL\n"sv },
        { "UTF-8 with a doubled byte-order mark", "\xEF\xBB\xBF\xEF\xBB\xBF" "EDEL\n"sv, "EDEL\n"sv },
        { "UTF-16 with a doubled byte-order mark", "\xFF\xFE\xFF\xFE" "E\0\n\0"sv, "E\n"sv },
        { "UTF-16 little-endian", "\xFF\xFE" "E\0\xFC\0\n\0"sv, "Eü\n"sv },
        { "UTF-16 big-endian", "\xFE\xFF" "\0E\0\xFC\0\n"sv, "Eü\n"sv },
        { "UTF-16 cut short", "\xFF\xFE" "E\0\xFC"sv, std::nullopt },
        { "UTF-16 without a mark is no text", "E\0\xFC\0"sv, std::nullopt },
        { "Windows-1252 curly apostrophe", "it\x92s\n"sv, "it’s\n"sv },
        { "Latin-1 u umlaut", "M\xFCller\n"sv, "Müller\n"sv },
        { "delete byte passes", "a\x7F\xE9"sv, "a\x7F" "é"sv },
        { "Mac Roman u umlaut", "M\x9Fller\n"sv, std::nullopt },
        { "Mac Roman e acute", "Caf\x8E\n"sv, std::nullopt },
        { "NUL byte", "abc\0\xE9"sv, std::nullopt },
        { "escape byte", "\x1B[0m\xE9"sv, std::nullopt },
        { "tab and carriage return pass", "a\tb\r\n\xE9"sv, "a\tb\r\né"sv },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = VocabularyText::decode(c.bytes);
        // Has to stop the test on a mismatch, as the comparison below reads the expected value
        // whenever a text came back.
        ASSERT_EQ(text.has_value(), c.text.has_value());
        if (text) {
            EXPECT_EQ(*text, *c.text);
        }
    }
}

TEST(VocabularyTextTest, splitsLinesAtLineFeedsOnly)
{
    using Lines = std::vector<std::string>;
    // A line feed ends a line and does not start another, so "a\n" is one line and "a\n\n" two.
    // The carriage return stays part of its line, unlike in VocabularyCorrector::lines, which
    // breaks there.
    EXPECT_EQ(VocabularyText::lines(""), Lines {});
    EXPECT_EQ(VocabularyText::lines("a"), Lines { "a" });
    EXPECT_EQ(VocabularyText::lines("a\n"), Lines { "a" });
    EXPECT_EQ(VocabularyText::lines("a\n\n"), (Lines { "a", "" }));
    EXPECT_EQ(VocabularyText::lines("a\r\nb"), (Lines { "a\r", "b" }));
}

TEST(VocabularyTextTest, mergesLineByLine)
{
    struct Case {
        std::string_view name;
        std::string_view base, mine, theirs;
        std::string_view merged;
    };
    const Case cases[] = {
        { "worked example", "A\nB\nC\n", "A\nC\nD\n", "A\nB\nC\nE\n", "A\nC\nE\nD\n" },
        { "added on both sides is written once, where the file has it", "A\n", "A\nX\nY\n", "X\nA\n", "X\nA\nY\n" },
        { "deleted here goes everywhere", "A\nB\n", "A\n", "B\nA\nB\n", "A\n" },
        { "no lines gives an empty text", "A\n", "", "A\n", "" },
        { "a line added twice is taken twice", "", "N\nN\n", "", "N\nN\n" },
        { "a moved line keeps its place on disk", "A\nB\n", "B\nA\n", "A\nB\nC\n", "A\nB\nC\n" },
        { "a trailing carriage return makes another line", "", "A\r\n", "A\n", "A\nA\r\n" },
        { "canonically equivalent lines are one", "", "Cafe\u0301\n", "Café\n", "Café\n" },
        { "case matters", "", "edel\n", "EDEL\n", "EDEL\nedel\n" },
        { "ends in one line feed", "A", "A\nB", "A\nC", "A\nC\nB\n" },
        { "their empty lines at the end go", "A\n", "A\n", "A\n\n\n", "A\n" },
        { "my empty lines at the end go", "", "B\n\n\n", "A\n", "A\nB\n" },
        { "empty lines inside stay", "", "", "A\n\nB\n\n", "A\n\nB\n" },
        { "only empty lines give an empty text", "", "\n\n", "\n", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VocabularyText::merge(c.base, c.mine, c.theirs), c.merged);
    }
}

class VocabularyTextFileTest : public ::testing::Test {
protected:
    platform::sim::TemporaryHome home;
    // Initialised after home, so the default location lies in the temporary home.
    std::filesystem::path url = VocabularyCorrector::defaultURL();

    void write(std::string_view bytes, long modified)
    {
        testing::writeFile(url, bytes);
        testing::setModified(url, modified);
    }
};

TEST_F(VocabularyTextFileTest, readingGivesTextAndDate)
{
    auto missing = VocabularyText::read(url);
    // A missing file is no error: it reads as a default Read, with no date.
    EXPECT_EQ(missing, VocabularyText::Read {});

    write("\xFE\xFF\0A\0\n"sv, 1'700'000'000);
    auto read = VocabularyText::read(url);
    EXPECT_EQ(read.text, "A\n");
    EXPECT_EQ(read.modified, VocabularyCache::modified(url));
    // Two absent dates would also compare equal above, so this makes sure that there is one.
    ASSERT_TRUE(read.modified);
}

TEST_F(VocabularyTextFileTest, refusedBytesAreNeverWrittenOver)
{
    std::string_view macRoman = "M\x9Fller\n";
    write(macRoman, 1'700'000'000);
    try {
        VocabularyText::read(url);
        FAIL() << "a Mac Roman file read";
    } catch (const VocabularyText::Unreadable& error) {
        EXPECT_STREQ(error.what(),
            "Velmot can't read vocabulary.txt, so it changes nothing in it. Open it in TextEdit and save it as "
            "plain text (UTF-8).");
    }
    // The edit claims to start from no file at all, yet save reads the disk first and meets the
    // refused bytes, so it throws before writing.
    EXPECT_THROW(VocabularyText::save("Müller\n", VocabularyText::Read {}, url), VocabularyText::Unreadable);
    EXPECT_EQ(testing::contents(url), macRoman);
}

TEST_F(VocabularyTextFileTest, failuresPassOnAndLeaveTheFile)
{
    write("A\n", 1'700'000'000);
    auto from = VocabularyText::read(url);
    platform::FaultPlan faults;
    platform::FileFaults::Scope scope(faults);

    faults.fail(url, platform::FileOp::read, EACCES);
    try {
        VocabularyText::read(url);
        FAIL() << "an unreadable file read";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), EACCES);
    }
    EXPECT_THROW(VocabularyText::save("B\n", from, url), PosixError) << "nothing is written after a failed read";
    EXPECT_EQ(testing::contents(url), "A\n");

    // The read fault must go first, or save would fail at reading and never reach the rename. The
    // rename is what puts the new text in place, so until it succeeds the file keeps "A\n".
    faults.clear();
    faults.fail(url, platform::FileOp::rename, ENOSPC, 1);
    EXPECT_THROW(VocabularyText::save("B\n", from, url), PosixError);
    EXPECT_EQ(testing::contents(url), "A\n");
}

TEST_F(VocabularyTextFileTest, savingAnUnchangedFileWritesTheEditExactly)
{
    write("A\nB\n", 1'700'000'000);
    auto from = VocabularyText::read(url);
    // The edit has no final line feed on purpose: a merge would add one, so getting "A\nC" back
    // exactly shows that no merge took place.
    auto saved = VocabularyText::save("A\nC", from, url);
    EXPECT_EQ(testing::contents(url), "A\nC");
    EXPECT_EQ(saved.text, "A\nC");
    EXPECT_EQ(saved.modified, VocabularyCache::modified(url));
}

TEST_F(VocabularyTextFileTest, savingWhereThereWasAndIsNoFileCreatesIt)
{
    auto saved = VocabularyText::save("EDEL: adl", VocabularyText::read(url), url);
    EXPECT_EQ(testing::contents(url), "EDEL: adl");
    EXPECT_EQ(saved.text, "EDEL: adl");
    EXPECT_TRUE(saved.modified);
}

TEST_F(VocabularyTextFileTest, aFileThatAppearedIsMerged)
{
    // Read while there is no file, so the base is empty and both A and B count as added. A is
    // already in the file that appeared, so only B is appended.
    auto from = VocabularyText::read(url);
    write("X\nA\n", 1'700'000'000);
    auto saved = VocabularyText::save("A\nB\n", from, url);
    EXPECT_EQ(testing::contents(url), "X\nA\nB\n");
    EXPECT_EQ(saved.text, "X\nA\nB\n");
}

TEST_F(VocabularyTextFileTest, aFileDeletedMeanwhileGetsTheWholeEdit)
{
    write("A\nB\n", 1'700'000'000);
    auto from = VocabularyText::read(url);
    std::filesystem::remove(url);
    // A merge with an empty file would keep only C, because A and B are in the base and so are not
    // additions. A file that is gone therefore has to get the edit whole.
    VocabularyText::save("A\nB\nC\n", from, url);
    EXPECT_EQ(testing::contents(url), "A\nB\nC\n");
}

TEST_F(VocabularyTextFileTest, workedExampleOfAMergedSave)
{
    write("A\nB\nC\n", 1'700'000'000);
    auto from = VocabularyText::read(url);
    write("A\nB\nC\nE\n", 1'700'000'060); // Add Selection appended E
    auto saved = VocabularyText::save("A\nC\nD\n", from, url);
    EXPECT_EQ(testing::contents(url), "A\nC\nE\nD\n");
    // The returned Read carries the merged text and the date of the file just written, so the next
    // save can start from it without another read.
    EXPECT_EQ(saved, (VocabularyText::Read { "A\nC\nE\nD\n", VocabularyCache::modified(url) }));
}

TEST_F(VocabularyTextFileTest, anOutsideEditUnderTheSameDateIsMergedToo)
{
    write("A\n", 1'700'000'000);
    auto from = VocabularyText::read(url);
    write("A\nE\n", 1'700'000'000); // same second, different text
    // The text on disk has to be compared, not just the date. Trusting the date would write
    // "A\nD\n" and lose E.
    VocabularyText::save("A\nD\n", from, url);
    EXPECT_EQ(testing::contents(url), "A\nE\nD\n");
}

// What a save writes and returns is what the next read gives, so an unchanged file is never taken
// for one changed on disk (which would merge, and bring a deleted first term back).
TEST_F(VocabularyTextFileTest, aByteOrderMarkIsNotWrittenSoTheTextReadsBackAsSaved)
{
    struct Case {
        std::string_view name;
        std::string_view bytes;
    };
    const Case cases[] = {
        { "UTF-16 with a doubled mark", "\xFF\xFE\xFF\xFE" "A\0\n\0B\0\n\0"sv },
        { "UTF-8 with a doubled mark", "\xEF\xBB\xBF\xEF\xBB\xBF" "A\nB\n"sv },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.bytes, 1'700'000'000);
        auto from = VocabularyText::read(url);
        ASSERT_EQ(from.text, "A\nB\n") << "every leading mark is dropped when read";
        // The text is the same as what was read, but the bytes are not: the save still has to
        // replace the file to get rid of the marks.
        auto saved = VocabularyText::save(from.text, from, url);
        EXPECT_EQ(saved.text, "A\nB\n");
        EXPECT_EQ(testing::contents(url), "A\nB\n");
        EXPECT_EQ(VocabularyText::read(url), saved);

        // The first term deleted in the editor stays deleted.
        auto again = VocabularyText::save("B\n", saved, url);
        EXPECT_EQ(again.text, "B\n");
        EXPECT_EQ(testing::contents(url), "B\n");
    }

    auto typed = VocabularyText::save("\uFEFF\uFEFFEDEL\n", VocabularyText::read(url), url);
    EXPECT_EQ(typed.text, "EDEL\n");
    EXPECT_EQ(VocabularyText::read(url), typed);

    // A lone 0xE9 is not valid UTF-8. It is replaced by U+FFFD before writing; written as it is,
    // the next read would take the file for Windows-1252 and return é, which is not what the save
    // returned.
    auto illFormed = VocabularyText::save("Caf\xE9\n", VocabularyText::read(url), url);
    EXPECT_EQ(illFormed.text, "Caf\uFFFD\n");
    EXPECT_EQ(VocabularyText::read(url), illFormed);
}

// The vocabulary is the person's own text file: the process's default mode, not owner-only.
TEST_F(VocabularyTextFileTest, aSavedFileHasTheDefaultModeAndAnExistingOneKeepsItsOwn)
{
    auto modeOf = [&] {
        struct stat info {};
        ::stat(url.c_str(), &info);
        // Masks off the file type and keeps the permission bits with setuid, setgid and sticky.
        return info.st_mode & 07777;
    };
    const mode_t masks[] = { 022, 027, 077 };
    for (mode_t mask : masks) {
        SCOPED_TRACE(mask);
        std::filesystem::remove(url);
        // The mask belongs to the whole process, so the earlier one is put back right after the
        // save.
        mode_t earlier = ::umask(mask);
        VocabularyText::save("A\n", VocabularyText::read(url), url);
        ::umask(earlier);
        // A new file gets 0666 less the masked bits: 022 gives 0644, 027 gives 0640 and 077 gives
        // 0600.
        EXPECT_EQ(modeOf(), 0666 & ~mask);
    }

    const mode_t kept[] = { 0644, 0640, 0600, 0664 };
    for (mode_t mode : kept) {
        SCOPED_TRACE(mode);
        ::chmod(url.c_str(), mode);
        auto from = VocabularyText::read(url);
        VocabularyText::save(from.text + "B\n", from, url);
        EXPECT_EQ(modeOf(), mode);
        // A merged save keeps it too.
        from = VocabularyText::read(url);
        // Changes the text behind the back of from, so the next save has to take the merging path.
        // The mode is then set again, as the file has just been rewritten by the test's own
        // helper.
        write("A\nE\n", 1'600'000'000);
        ::chmod(url.c_str(), mode);
        VocabularyText::save("A\nD\n", from, url);
        EXPECT_EQ(modeOf(), mode);
    }
}

TEST_F(VocabularyTextFileTest, aModeThatCannotBeKeptFailsTheSaveAndLeavesTheFile)
{
    write("A\n", 1'700'000'000);
    auto from = VocabularyText::read(url);
    platform::FaultPlan faults;
    platform::FileFaults::Scope scope(faults);
    // The fault is set on the directory and not on vocabulary.txt itself.
    faults.fail(url.parent_path(), platform::FileOp::chmod, EPERM);
    EXPECT_THROW(VocabularyText::save("B\n", from, url), PosixError);
    EXPECT_EQ(testing::contents(url), "A\n");
    // Counts the entries of the directory, the empty braces being the end iterator. Just the
    // vocabulary may be left, with no half-finished file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(url.parent_path()), {}), 1);
}

TEST_F(VocabularyTextFileTest, aSaveWritesUtf8WhateverTheFileWas)
{
    write("\xFF\xFE" "E\0\xFC\0\n\0"sv, 1'700'000'000);
    auto from = VocabularyText::read(url);
    ASSERT_EQ(from.text, "Eü\n");
    VocabularyText::save(from.text + "Canton\n", from, url);
    EXPECT_EQ(testing::contents(url), "Eü\nCanton\n");

    write("it\x92s\n", 1'700'000'100);
    from = VocabularyText::read(url);
    // Saving the text unchanged still converts the file: the single byte 0x92 becomes the three
    // UTF-8 bytes of the curly apostrophe.
    VocabularyText::save(from.text, from, url);
    EXPECT_EQ(testing::contents(url), "it’s\n");
}

} // namespace
} // namespace velmot
