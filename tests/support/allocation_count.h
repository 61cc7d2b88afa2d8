#pragma once
// Counts what one thread allocates through operator new, so that a test can
// bound the work of a call (a copy of a value allocates once at least)
// without a clock. Include it in one source file of a test program only: it
// replaces the program's operator new and delete.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace test_support {

struct Allocations {
    std::size_t count = 0;
    std::size_t bytes = 0;
};

// Where this thread's allocations are added up; nothing is counted while null.
inline thread_local Allocations* counted_allocations = nullptr;

// Adds up into `into` what this thread allocates while it lives.
class CountAllocations {
public:
    explicit CountAllocations(Allocations& into) : previous_(counted_allocations) { counted_allocations = &into; }
    ~CountAllocations() { counted_allocations = previous_; }
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;

private:
    Allocations* previous_;
};

}  // namespace test_support

void* operator new(std::size_t size)
{
    if (test_support::Allocations* counted = test_support::counted_allocations) {
        ++counted->count;
        counted->bytes += size;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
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
