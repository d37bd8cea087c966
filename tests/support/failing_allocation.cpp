// Preloaded (LD_PRELOAD) into the program by the tests: the allocation
// numbered QUORVANE_FAIL_ALLOCATION fails with ENOMEM, counted from the
// moment this library starts, before the program's own start-up; every
// other is glibc's. With QUORVANE_FAIL_ALLOCATIONS_FROM, that one and every
// later one fails: a shortage that lasts, so that even the report of it
// cannot allocate. The program must end with the out-of-memory report and
// status 12, or get over it and give its normal result.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// Set before main, read only afterwards. The count is shared by every
// thread: a file on a pipe is read ahead on a second one.
long failAt = 0;
bool lasting = false;
std::atomic<long> allocations = 0;

__attribute__((constructor)) void Arm() {
  const char* from = std::getenv("QUORVANE_FAIL_ALLOCATIONS_FROM");
  const char* number = from != nullptr ? from : std::getenv("QUORVANE_FAIL_ALLOCATION");
  failAt = number != nullptr ? std::atol(number) : 0;
  lasting = from != nullptr;
}

bool FailsNow() {
  if (failAt <= 0) return false;
  const long number = ++allocations;
  if (number != failAt && !(lasting && number > failAt)) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return FailsNow() ? nullptr : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size) {
  return FailsNow() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* old, std::size_t size) { return FailsNow() ? nullptr : __libc_realloc(old, size); }

void* memalign(std::size_t alignment, std::size_t size) {
  return FailsNow() ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return FailsNow() ? nullptr : __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  if (FailsNow()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *result = p;
  return 0;
}

}  // extern "C"
