#pragma once

#include "velmot/platform/NotificationCenter.hpp"
#include "velmot/platform/Sequences.hpp"
#include "velmot/platform/Workspace.hpp"
#include "velmot/text/VocabularyCache.hpp"
#include "velmot/text/VocabularyText.hpp"
#include "velmot/ui/model/ViewModel.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace velmot {

namespace platform {
struct Platform;
}

namespace ui {

// The Vocabulary pane: the file read once when first shown, the edits kept in memory and saved
// (merged with lines added elsewhere meanwhile) on Save, when the pane is left and when the
// settings window closes. An idle pane reloads when Add Selection wrote the file. Main sequence.
class VocabularyPaneModel : public ViewModel {
public:
    static constexpr std::string_view kUnreadable = "Velmot can't read vocabulary.txt, so it changes nothing in it. Open "
                                                    "it in TextEdit and save it as plain text (UTF-8).";

    // What the pane needs of the system.
    struct Facilities {
        Facilities(platform::Platform& platform);
        Facilities(platform::NotificationCenter& appCenter, platform::Workspace& workspace, platform::TaskPool& pool)
            : appCenter(appCenter)
            , workspace(workspace)
            , pool(pool)
        {
        }
        platform::NotificationCenter& appCenter;
        platform::Workspace& workspace;
        platform::TaskPool& pool;
    };

    VocabularyPaneModel(Facilities platform, std::filesystem::path url);

    const std::filesystem::path& url() const { return url_; }
    const std::string& text() const { return text_; }
    void setText(std::string text) { update(text_, std::move(text)); }
    bool unsaved() const { return text_ != savedText_; }
    bool merged() const { return merged_; }
    const std::optional<std::string>& failure() const { return failure_; }
    bool canSave() const { return unsaved() && read_.has_value(); }
    bool fileExists() const;
    // The starter block shows while the editor holds nothing but blanks.
    bool showsStarter() const;
    // "Unsaved", the merge message, or the term count of the file as read ("1 term", "0 terms";
    // none before the file is read).
    std::string status() const;

    void load();
    void keep();
    void save();
    // "Show in Finder".
    void showInFinder();
    // The settings window is about to close.
    void windowWillClose() { keep(); }

protected:
    void appeared() override { load(); }
    void disappeared() override { keep(); }

private:
    Facilities platform_;
    std::filesystem::path url_;
    std::string text_;
    bool loaded_ = false;
    std::string savedText_;
    std::optional<VocabularyText::Read> read_;
    std::optional<std::string> failure_;
    bool merged_ = false;
    // The terms of the text last read or saved, and the file's date then: while the file keeps
    // that date, the status counts them without parsing the file.
    struct Counted {
        FileDate modified;
        size_t terms;
    };
    std::optional<Counted> counted_;
    void count(const std::string& text, std::optional<FileDate> modified);
    platform::Subscription fileChanged_;
};

} // namespace ui

} // namespace velmot
