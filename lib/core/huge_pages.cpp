// Huge pages for big buffers (see huge_pages.h).
#include "core/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace volkra {

void advise_huge_pages(void *p, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr size_t huge_page = size_t{2} << 20;
  if (p == nullptr || bytes < huge_page) return;
  // madvise takes whole pages: the ones that lie inside the buffer.
  const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (uintptr_t(p) + page - 1) / page * page;
  const uintptr_t end = (uintptr_t(p) + bytes) / page * page;
  if (end <= start) return;
  const int error = errno;
  ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
  errno = error;  // a refusal only means ordinary pages
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace volkra
