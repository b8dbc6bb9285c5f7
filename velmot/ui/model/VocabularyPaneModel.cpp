#include "velmot/ui/model/VocabularyPaneModel.hpp"

#include "velmot/platform/Platform.hpp"
#include "velmot/text/VocabularyCache.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/ui/model/VocabularyAddition.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velmot::ui {

VocabularyPaneModel::Facilities::Facilities(platform::Platform& platform)
    : Facilities(platform.appCenter, platform.workspace, platform.pool)
{
}

VocabularyPaneModel::VocabularyPaneModel(Facilities platform, std::filesystem::path url)
    : platform_(platform)
    , url_(std::move(url))
{
    // With unsaved edits the pane stays as it is: its next save merges what was added.
    fileChanged_ = platform.appCenter.observe(
        std::string(VocabularyAddition::kFileChanged), nullptr, [this](const platform::Notification&) {
            if (unsaved())
                return;
            loaded_ = false;
            load();
        });
}

bool VocabularyPaneModel::fileExists() const
{
    std::error_code error;
    return std::filesystem::exists(url_, error);
}

bool VocabularyPaneModel::showsStarter() const
{
    // Stops at the first character that is not white space, so a long text costs nothing.
    auto length = static_cast<int32_t>(text_.size());
    for (int32_t at = 0; at < length;) {
        UChar32 c;
        U8_NEXT(text_.data(), at, length, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            return false;
    }
    return true;
}

std::string VocabularyPaneModel::status() const
{
    if (unsaved())
        return "Unsaved";
    if (merged_)
        return "Saved, with the changes made elsewhere";
    size_t count = 0;
    // Before the file is read (the pane is built before it appears) there is nothing counted yet.
    if (!loaded_)
        return "0 terms";
    if (auto modified = VocabularyCache::modified(url_)) {
        if (counted_ && counted_->modified == *modified)
            count = counted_->terms;
        else if (auto vocabulary = VocabularyCache::corrector(url_, *modified)) // changed by hand meanwhile
            count = vocabulary->terms().size();
    }
    return std::to_string(count) + (count == 1 ? " term" : " terms");
}

void VocabularyPaneModel::count(const std::string& text, std::optional<FileDate> modified)
{
    counted_.reset();
    if (modified)
        counted_ = Counted { *modified, VocabularyCorrector::termCount(text) };
}

void VocabularyPaneModel::load()
{
    if (loaded_)
        return;
    loaded_ = true;
    merged_ = false;
    try {
        // The date before the read: a change while reading makes the count the parse's.
        auto modified = VocabularyCache::modified(url_);
        read_ = VocabularyText::read(url_);
        text_ = read_->text;
        savedText_ = read_->text;
        failure_.reset();
        count(read_->text, modified);
    } catch (const std::exception&) {
        read_.reset();
        counted_.reset();
        failure_ = std::string(kUnreadable);
    }
    changed();
}

void VocabularyPaneModel::keep()
{
    if (canSave())
        save();
}

void VocabularyPaneModel::save()
{
    if (!read_)
        return;
    try {
        auto written = VocabularyText::save(text_, *read_, url_);
        VocabularyCache::prepare(url_, platform_.pool);
        merged_ = written.text != text_;
        text_ = written.text;
        savedText_ = written.text;
        read_ = std::move(written);
        failure_.reset();
        count(read_->text, VocabularyCache::modified(url_));
    } catch (const std::exception& error) {
        failure_ = error.what();
    }
    changed();
}

void VocabularyPaneModel::showInFinder() { platform_.workspace.revealInFileViewer({ url_ }); }

} // namespace velmot::ui
