// The Vocabulary pane's model: read once, kept on leaving and on the window closing, reloaded
// after Add Selection only while clean, and saved with a merge; an unreadable file never saved.
// Temporary HOME, virtual time.

#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/VocabularyCache.hpp"
#include "velmot/ui/model/VocabularyAddition.hpp"
#include "velmot/ui/model/VocabularyPaneModel.hpp"

#include "FileHelpers.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimEnvironment;
using ui::VocabularyPaneModel;

struct VocabularyPaneTest : ::testing::Test {
    SimEnvironment env;
    fs::path url = env.home() / "Library/Application Support/Velmot/vocabulary.txt";
    ui::KeyedContent<int, VocabularyPaneModel> host { [this](int) {
        return std::make_unique<VocabularyPaneModel>(env.platform(), url);
    } };
    VocabularyPaneModel& pane() { return *host.content(); }

    void show()
    {
        host.identify(1);
        host.setOnScreen(true);
    }
    void leave() { host.setOnScreen(false); }
    void file(std::string_view text) { testing::writeFile(url, text); }
    std::string file() { return testing::contents(url); }
    std::string addSelection(std::string_view term) { return VocabularyAddition::add(term, url, env.platform()); }
};

TEST_F(VocabularyPaneTest, readOnceAndKeptWhenLeft)
{
    file("Canton\n");
    show();
    EXPECT_EQ(pane().text(), "Canton\n");
    EXPECT_EQ(pane().status(), "1 term");
    EXPECT_FALSE(pane().showsStarter());

    pane().setText("Canton\nBerlin\n");
    EXPECT_EQ(pane().status(), "Unsaved");
    EXPECT_TRUE(pane().canSave());
    leave();
    EXPECT_EQ(file(), "Canton\nBerlin\n");

    // Shown again: not read again, though the file changed by hand meanwhile.
    file("Zurich\n");
    show();
    EXPECT_EQ(pane().text(), "Canton\nBerlin\n");

    // Typed back to the saved text: nothing unsaved.
    pane().setText("Canton\nBerlin\nx");
    pane().setText("Canton\nBerlin\n");
    EXPECT_FALSE(pane().canSave());
    EXPECT_EQ(pane().status(), "1 term") << "the count is the file's";
}

TEST_F(VocabularyPaneTest, theStatusCountsTheTextReadWithoutParsingTheFileAgain)
{
    file("# people\nCanton\nBerlin: berlin town, berlinn\n: no term\n");
    int parses = VocabularyCache::parses();
    show();
    EXPECT_EQ(pane().status(), "2 terms");
    EXPECT_EQ(VocabularyCache::parses(), parses);

    pane().setText("Canton\nBerlin\nZurich\n");
    pane().save();
    EXPECT_EQ(pane().status(), "3 terms") << "counted from what was written";
}

TEST_F(VocabularyPaneTest, addSelectionReachesAnOpenPane)
{
    // Clean: the editor shows the added term at once.
    file("Canton\n");
    show();
    addSelection("Berlin");
    EXPECT_EQ(pane().text(), "Canton\nBerlin\n");
    EXPECT_EQ(pane().status(), "2 terms");

    // With unsaved edits: the editor keeps the person's text; Save merges both.
    pane().setText("Canton\nBerlin\nZurich\n");
    addSelection("Basel");
    EXPECT_EQ(pane().text(), "Canton\nBerlin\nZurich\n");
    pane().save();
    EXPECT_EQ(file(), "Canton\nBerlin\nBasel\nZurich\n");
    EXPECT_EQ(pane().text(), file());
    EXPECT_EQ(pane().status(), "Saved, with the changes made elsewhere");
    pane().setText(pane().text() + "Geneva\n");
    EXPECT_EQ(pane().status(), "Unsaved");

    // A save with nothing changed elsewhere shows the count, not the merge message.
    pane().save();
    EXPECT_EQ(pane().status(), "5 terms");
}

TEST_F(VocabularyPaneTest, aFileDeletedMeanwhileGetsTheWholeText)
{
    file("Canton\nBerlin\n");
    show();
    pane().setText("Canton\nBerlin\nZurich\n");
    fs::remove(url);
    pane().save();
    EXPECT_EQ(file(), "Canton\nBerlin\nZurich\n");
    EXPECT_FALSE(pane().merged());
}

TEST_F(VocabularyPaneTest, theWindowClosingSavesUnsavedEdits)
{
    show();
    EXPECT_TRUE(pane().showsStarter());
    EXPECT_EQ(pane().status(), "0 terms");
    EXPECT_FALSE(pane().fileExists());
    pane().windowWillClose();
    EXPECT_FALSE(fs::exists(url)) << "nothing to save, nothing written";
    pane().setText("Canton\n");
    pane().windowWillClose();
    EXPECT_EQ(file(), "Canton\n");
    EXPECT_TRUE(pane().fileExists());
    pane().showInFinder();
}

TEST_F(VocabularyPaneTest, anUnreadableFileIsNeverSaved)
{
    const std::string macRoman = "Caf\x8E\n";
    file(macRoman);
    show();
    EXPECT_EQ(pane().failure(), std::string(VocabularyPaneModel::kUnreadable));
    EXPECT_TRUE(pane().showsStarter());
    pane().setText("Canton\n");
    EXPECT_FALSE(pane().canSave());
    pane().save();
    leave();
    EXPECT_EQ(file(), macRoman);

    // Fixed, and a reload after Add Selection while clean tries again: here the edits stay.
    file("Canton\n");
    pane().setText("");
    show();
    addSelection("Berlin");
    EXPECT_FALSE(pane().failure());
    EXPECT_EQ(pane().text(), "Canton\nBerlin\n");
}

TEST_F(VocabularyPaneTest, theStarterShowsWhileTheTextHoldsOnlyWhiteSpace)
{
    struct Row {
        std::string_view text;
        bool starter;
    };
    const Row rows[] = {
        { "", true },
        { " \n\t\r\n\u00A0\u3000\u2028\n", true },
        { "\n\n   Okonkwo", false },
        { "\u200B", false }, // a zero-width space is no white space
        { "\xFF", false },   // nor is a byte that is no text
    };
    show();
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.text));
        pane().setText(std::string(row.text));
        EXPECT_EQ(pane().showsStarter(), row.starter);
    }
}

} // namespace
} // namespace velmot
