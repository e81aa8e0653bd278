/*
 * Replaces malloc, calloc and realloc for the program and counts the calls that return into one
 * loaded object. start() turns a function's address into that object's address range, the
 * replacements compare their caller with it, and stop() ends the counting and returns the total.
 * The state is a single set of atomics, so only one count can run at a time.
 */
#include "counted_allocations.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <link.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WATCHDOG_ALLOCATOR_IS_THE_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WATCHDOG_ALLOCATOR_IS_THE_SANITIZERS 1
#endif
#endif

namespace {

std::atomic<bool> on{false};
std::atomic<long long> count{0};
// The address range of the object whose calls count.
std::atomic<std::uintptr_t> first{0}, last{0};

struct Extent {
    std::uintptr_t base, first, last;
};

int FindExtent(dl_phdr_info* info, std::size_t, void* data)
{
    auto* extent = static_cast<Extent*>(data);
    // Returning 0 moves dl_iterate_phdr() on to the next object, the 1 below ends the search.
    if (info->dlpi_addr != extent->base) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t from = info->dlpi_addr + segment.p_vaddr;
        // The range runs from the lowest segment start to the highest end; 0 stands for no start
        // yet.
        if (extent->first == 0 || from < extent->first) extent->first = from;
        if (from + segment.p_memsz > extent->last) extent->last = from + segment.p_memsz;
    }
    return 1;
}

}  // namespace

namespace countedallocations {

bool counting()
{
#ifdef WATCHDOG_ALLOCATOR_IS_THE_SANITIZERS
    return false;
#else
    return true;
#endif
}

void start(const void* function)
{
    Dl_info object{};
    // Stays zero when no object is found; the range is then empty and nothing counts.
    Extent extent{};
    if (dladdr(function, &object) != 0) {
        extent.base = reinterpret_cast<std::uintptr_t>(object.dli_fbase);
        dl_iterate_phdr(FindExtent, &extent);
    }
    first = extent.first;
    last = extent.last;
    count = 0;
    // Set last, so that allocations made during the lookup above are not counted.
    on = true;
}

long long stop()
{
    on = false;
    return count.exchange(0);
}

}  // namespace countedallocations

#ifndef WATCHDOG_ALLOCATOR_IS_THE_SANITIZERS
// The C library's own allocator under its other names: the replacements
// count and hand on, so that free() stays the C library's.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

static inline __attribute__((always_inline)) void counted(const void* caller)
{
    const auto at = reinterpret_cast<std::uintptr_t>(caller);
    if (on.load(std::memory_order_relaxed) && at >= first.load(std::memory_order_relaxed) &&
        at < last.load(std::memory_order_relaxed))
        count.fetch_add(1, std::memory_order_relaxed);
}

void* malloc(std::size_t size)
{
    // Taken here, not inside counted(), as the return address of this very function is what
    // identifies the caller.
    counted(__builtin_return_address(0));
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size)
{
    counted(__builtin_return_address(0));
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size)
{
    counted(__builtin_return_address(0));
    return __libc_realloc(p, size);
}
}
#endif
