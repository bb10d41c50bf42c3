#pragma once

// Stands in for the C allocator of the test program, so that a test can count the heap
// allocations one thread makes while it runs the code under test: operator new, JUCE's
// HeapBlock and the C library all end up here. Other threads (a convolution's loader,
// a test's helpers) stay uncounted. Include it in exactly one source file of a program.
#include <atomic>
#include <cstddef>

// Under AddressSanitizer the C allocator is the sanitizer's own and must stay so: count
// through its allocation hook instead of standing in for malloc.
#if defined(__SANITIZE_ADDRESS__)
#define TAVLO_COUNT_THROUGH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVLO_COUNT_THROUGH_SANITIZER 1
#endif
#endif

#if TAVLO_COUNT_THROUGH_SANITIZER
#include <sanitizer/allocator_interface.h>
#else
extern "C"
{
    void* __libc_malloc (std::size_t) noexcept;
    void* __libc_calloc (std::size_t, std::size_t) noexcept;
    void* __libc_realloc (void*, std::size_t) noexcept;
    void* __libc_memalign (std::size_t, std::size_t) noexcept;
}
#endif

namespace allocation_counter
{
    inline thread_local bool countingHere = false;
    inline std::atomic<int> allocations { 0 };

    inline void note()
    {
        if (countingHere)
            allocations.fetch_add (1, std::memory_order_relaxed);
    }

    // Counts on the calling thread from construction to destruction.
    struct Scope
    {
        Scope() { countingHere = true; }
        ~Scope() { countingHere = false; }
    };

    template <typename Function>
    int countIn (Function&& function)
    {
        const int before = allocations.load();
        {
            Scope scope;
            function();
        }
        return allocations.load() - before;
    }
}

#if TAVLO_COUNT_THROUGH_SANITIZER
namespace allocation_counter
{
    inline void onAllocate (const volatile void*, std::size_t) { note(); }
    inline void onFree (const volatile void*) { }
    inline const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocate, onFree);
}
#else
extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        allocation_counter::note();
        return __libc_malloc (size);
    }
    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        allocation_counter::note();
        return __libc_calloc (count, size);
    }
    void* realloc (void* p, std::size_t size) noexcept
    {
        allocation_counter::note();
        return __libc_realloc (p, size);
    }
    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        allocation_counter::note();
        return __libc_memalign (alignment, size);
    }
    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept { return memalign (alignment, size); }

    int posix_memalign (void** out, std::size_t alignment, std::size_t size) noexcept
    {
        void* p = memalign (alignment, size);

        if (p == nullptr)
            return 12;   // ENOMEM

        *out = p;
        return 0;
    }
}
#endif
