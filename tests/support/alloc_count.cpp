#include "tests/support/alloc_count.h"

#include <cstdlib>
#include <new>

namespace tsim::alloc {

namespace {
// Per thread: only the thread that counts is counted (Qt reads the display's
// events on a thread of its own, which allocates whenever events arrive).
thread_local bool counting = false;
thread_local std::uint64_t count = 0;

inline void note() {
    if (counting) ++count;
}
}  // namespace

void start() {
    count = 0;
    counting = true;
}

std::uint64_t stop() {
    counting = false;
    return count;
}

#if defined(__SANITIZE_ADDRESS__)
bool countsMalloc() { return false; }
#else
bool countsMalloc() { return true; }
#endif

}  // namespace tsim::alloc

#if !defined(__SANITIZE_ADDRESS__)
// Every library's malloc comes here first and goes on to the C library's.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
    tsim::alloc::note();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    tsim::alloc::note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    tsim::alloc::note();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    tsim::alloc::note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    tsim::alloc::note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    tsim::alloc::note();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

// operator new is counted in every build; outside sanitizer builds it reaches
// the counted malloc as well, so it is counted there and not twice here.
namespace {
void* allocate(std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    tsim::alloc::note();
#endif
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
