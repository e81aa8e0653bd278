#include "counted_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> count{0};

}  // namespace

namespace countedallocations {

void start()
{
    count = 0;
    counting = true;
}

long long stop()
{
    counting = false;
    return count.exchange(0);
}

}  // namespace countedallocations

void* operator new(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed)) count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
