/*
 * Holds one parsed vocabulary in a slot keyed by path and modification date. Callers read the date
 * first and pass it to the lookup, which answers from the slot or loads the file and overwrites
 * it. The pool task runs the same two steps early and drops the result, since the slot keeps it.
 */
#include "velmot/text/VocabularyCache.hpp"

#include "velmot/text/VocabularyCorrector.hpp"

#include "velmot/platform/Sequences.hpp"

#include <mutex>
#include <sys/stat.h>

namespace velmot {

namespace fs = std::filesystem;

namespace {

struct State {
    std::mutex mutex;
    std::optional<fs::path> url;
    std::optional<FileDate> modified;
    std::shared_ptr<const VocabularyCorrector> corrector;
    int parses = 0;
};

State& state()
{
    static State shared;
    return shared;
}

} // namespace

std::optional<FileDate> VocabularyCache::modified(const fs::path& url)
{
    struct stat info {};
    if (::stat(url.c_str(), &info) != 0)
        return std::nullopt;
    auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return FileDate(std::chrono::duration_cast<FileDate::duration>(since));
}

std::shared_ptr<const VocabularyCorrector> VocabularyCache::corrector(const fs::path& url, FileDate modified)
{
    auto& shared = state();
    {
        std::lock_guard lock(shared.mutex);
        // Both keys start empty, so the first call cannot match.
        if (shared.url == url && shared.modified == modified)
            return shared.corrector;
    }
    std::shared_ptr<const VocabularyCorrector> parsed;
    // A failed load leaves null, which is stored too: the same version is not read again.
    if (auto loaded = VocabularyCorrector::load(url))
        parsed = std::make_shared<const VocabularyCorrector>(std::move(*loaded));
    std::lock_guard lock(shared.mutex);
    shared.url = url;
    shared.modified = modified;
    shared.corrector = parsed;
    ++shared.parses;
    return parsed;
}

void VocabularyCache::prepare(const fs::path& url, platform::TaskPool& pool)
{
    // The path is captured by copy because the task may outlive the caller's reference.
    pool.post([url] {
        if (auto date = modified(url))
            corrector(url, *date);
    });
}

int VocabularyCache::parses()
{
    auto& shared = state();
    std::lock_guard lock(shared.mutex);
    return shared.parses;
}

} // namespace velmot
