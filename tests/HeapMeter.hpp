#pragma once

// The most heap a piece of work holds at once, seen through the address sanitizer's allocation
// hooks: every allocation counts, ICU's, Qt's and the C library's too. Without the address
// sanitizer there are no hooks, and kHeapCounted is false.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMOT_HEAP_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMOT_HEAP_HOOKS 1
#endif

#ifdef VELMOT_HEAP_HOOKS
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// gcc's runtime has these without shipping their header.
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
}
#endif
#endif

namespace velmot::test {

#ifdef VELMOT_HEAP_HOOKS
inline constexpr bool kHeapCounted = true;
#else
inline constexpr bool kHeapCounted = false;
#endif

// Whose allocations count: the thread that runs the work (a server on another thread keeps its
// own copies out), or every thread (work handed to a pool counts too).
enum class HeapOf { thisThread, everyThread };

namespace heap_meter {

struct Count {
    std::atomic<bool> on { false };
    std::atomic<bool> everyThread { false };
    std::atomic<std::thread::id> owner {};
    std::atomic<int64_t> held { 0 };
    std::atomic<int64_t> peak { 0 };
};

inline Count count;

inline bool counts()
{
    return count.on.load(std::memory_order_relaxed)
        && (count.everyThread.load(std::memory_order_relaxed) || std::this_thread::get_id() == count.owner.load());
}

#ifdef VELMOT_HEAP_HOOKS
inline void allocated(const volatile void*, size_t size)
{
    if (!counts())
        return;
    int64_t now = count.held.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = count.peak.load();
    while (now > peak && !count.peak.compare_exchange_weak(peak, now)) { }
}

inline void freed(const volatile void* block)
{
    if (counts())
        count.held.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(block)));
}

// Once in the process: hooks installed again are called again, and each block would count as
// many times as the meter had been instantiated.
inline void install()
{
    [[maybe_unused]] static const int installed = __sanitizer_install_malloc_and_free_hooks(allocated, freed);
}
#endif

} // namespace heap_meter

// The most heap `work` held at once, beyond what was held when it started. A block freed while the
// meter runs that was allocated before it lowers the count, so the peak is only ever under-read by
// what was held before; with HeapOf::thisThread, a block handed to another thread stays counted.
// 0 without the hooks.
template <class Work> int64_t peakHeapOf(Work work, HeapOf whose = HeapOf::thisThread)
{
#ifdef VELMOT_HEAP_HOOKS
    heap_meter::install();
    auto& count = heap_meter::count;
    count.held = 0;
    count.peak = 0;
    count.owner = std::this_thread::get_id();
    count.everyThread = whose == HeapOf::everyThread;
    count.on = true;
    work();
    count.on = false;
    return count.peak.load();
#else
    (void)whose;
    work();
    return 0;
#endif
}

} // namespace velmot::test
