/*
 * Keeps one loaded vocabulary current by comparing path and modification date; without a date both
 * fields are cleared, and refresh() reports a change only if a version was held.
 */
#include "velmot/text/VocabularyFile.hpp"

namespace velmot {

bool VocabularyFile::refresh(const std::filesystem::path& url)
{
    auto modified = VocabularyCache::modified(url);
    if (!modified) {
        bool dropped = loaded.has_value();
        loaded.reset();
        corrector.reset();
        return dropped;
    }
    if (loaded && loaded->url == url && loaded->modified == *modified)
        return false;
    loaded = Version { url, *modified };
    corrector = VocabularyCache::corrector(url, *modified);
    return true;
}

} // namespace velmot
