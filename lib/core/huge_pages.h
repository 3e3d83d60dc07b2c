// Huge pages for big buffers.
#pragma once

#include <cstddef>

namespace volkra {

// Asks the kernel to back the whole 2 MiB pages of the `bytes` bytes at p
// with huge pages, where it offers them on request (transparent huge pages
// in "madvise" mode): the first touch of a big image then takes one fault
// per 2 MiB instead of one per 4 KiB. Buffers under 2 MiB are left alone;
// where the system has no huge pages nothing changes. errno is kept.
void advise_huge_pages(void *p, size_t bytes);

}  // namespace volkra
