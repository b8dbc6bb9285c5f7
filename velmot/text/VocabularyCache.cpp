#include "velmot/text/VocabularyCache.hpp"

#include "velmot/text/VocabularyCorrector.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace velmot {

namespace fs = std::filesystem;

namespace {

// The cache's state and the background worker that warms it, in one object so that at exit the
// worker (declared last) is stopped and joined before the state it uses goes.
class Shared {
public:
    static Shared& instance()
    {
        static Shared shared;
        return shared;
    }

    std::mutex mutex;
    std::optional<fs::path> url;
    std::optional<FileDate> modified;
    std::shared_ptr<const VocabularyCorrector> corrector;
    int parses = 0;

    void post(std::function<void()> work)
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(work));
        if (!worker_.joinable())
            worker_ = std::jthread([this](std::stop_token stop) { drain(stop); });
        wake_.notify_one();
    }

private:
    Shared() = default;

    void drain(std::stop_token stop)
    {
        std::unique_lock lock(queueMutex_);
        while (!stop.stop_requested()) {
            if (queue_.empty()) {
                wake_.wait(lock, stop, [this] { return !queue_.empty(); });
                continue;
            }
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex queueMutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> queue_;
    std::jthread worker_;
};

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
    auto& shared = Shared::instance();
    {
        std::lock_guard lock(shared.mutex);
        if (shared.url == url && shared.modified == modified)
            return shared.corrector;
    }
    std::shared_ptr<const VocabularyCorrector> parsed;
    if (auto loaded = VocabularyCorrector::load(url))
        parsed = std::make_shared<const VocabularyCorrector>(std::move(*loaded));
    std::lock_guard lock(shared.mutex);
    shared.url = url;
    shared.modified = modified;
    shared.corrector = parsed;
    ++shared.parses;
    return parsed;
}

std::shared_future<void> VocabularyCache::prepare(const fs::path& url)
{
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> finished = done->get_future().share();
    Shared::instance().post([url, done] {
        try {
            if (auto date = modified(url))
                corrector(url, *date);
        } catch (...) {
            // A warm-up that fails leaves the take to parse on its own.
        }
        done->set_value();
    });
    return finished;
}

int VocabularyCache::parses()
{
    auto& shared = Shared::instance();
    std::lock_guard lock(shared.mutex);
    return shared.parses;
}

} // namespace velmot
