// Lays a thread's block of a loaded library's thread-local storage 16 bytes past a page, then ends
// with that thread alive: the sanitizers' leak check at exit must scan it and finish.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kBlock = 40; // the module's storage
constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kPastPage = 16;

// Reachable to the end, so what the probe keeps is no leak.
std::vector<void*>* kept = new std::vector<void*>;
std::mutex mutex;

using Storage = char* (*)();

// Takes allocations of the block's size until the next one would start 16 bytes past a page, then
// lets the library's storage take that one. Says whether it did.
bool placeStorage(Storage storage)
{
    uintptr_t last = 0;
    for (int i = 0; i < 100000; ++i) {
        void* taken = std::malloc(kBlock);
        {
            std::lock_guard lock(mutex);
            kept->push_back(taken);
        }
        auto at = reinterpret_cast<uintptr_t>(taken);
        uintptr_t stride = last && at > last && at - last < kPage ? at - last : 0;
        last = at;
        if (stride && ((at + stride) % kPage) == kPastPage)
            break;
    }
    return reinterpret_cast<uintptr_t>(storage()) % kPage == kPastPage;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 64;
    }
    void* module = ::dlopen(argv[1], RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 1;
    }
    auto storage = reinterpret_cast<Storage>(::dlsym(module, "threadStorage"));
    if (!storage) {
        std::fprintf(stderr, "no threadStorage in %s\n", argv[1]);
        return 1;
    }
    if (placeStorage(storage)) {
        std::puts("the main thread's storage starts 16 bytes past a page");
        return 0;
    }
    // Each new thread has a block of its own: one that lands there stays alive to the end.
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::promise<bool> placed;
        auto answer = placed.get_future();
        std::thread thread([storage, placed = std::move(placed)]() mutable {
            bool here = placeStorage(storage);
            placed.set_value(here);
            while (here)
                ::pause();
        });
        if (answer.get()) {
            thread.detach();
            std::printf("thread %d's storage starts 16 bytes past a page\n", attempt + 1);
            return 0;
        }
        thread.join();
    }
    std::fprintf(stderr, "no thread's storage could be laid 16 bytes past a page\n");
    return 1;
}
