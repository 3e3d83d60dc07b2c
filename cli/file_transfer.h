// Whole-file transfer between raw image or palette files and buffers. The
// bytes move unchanged: these files have no header.
#pragma once

#include "volkra_cxx.h"

#include <cstdint>
#include <vector>

// The readers take a file that cannot seek (a pipe, /dev/stdin, a process
// substitution, a terminal) as a stream, from where it stands: as far as
// the bytes they need, or to its end.

// Reads a file into buffer. With size >= 0: exactly its first size bytes
// (a longer file is fine, a shorter one fails); returns 0. With size -1: the
// whole file, but never more than capacity bytes; returns the bytes taken.
// Returns -1 on failure with errno set (EINVAL for a file that is too short).
int32_t read_file_to_buffer(uint8_t *buffer, int32_t size, const char *name,
                            int32_t capacity = 0);

// Reads a raw image file into buffer: its first size bytes (a shorter file
// fails with EINVAL), then, where stored is size + 1 (a 4-bit image of an odd
// pixel count), the byte that holds the last pixel when the file has it;
// without it that byte is 0. The image starts at byte `offset` of the file.
// Returns 0, or -1 with errno set.
int read_raw_image(uint8_t *buffer, int32_t size, int32_t stored, const char *name,
                   int64_t offset = 0);

// Reads the whole file into `bytes` (at most INT32_MAX of them, else
// EFBIG): 0, or -1 with errno set.
int read_whole_file(const char *name, std::vector<uint8_t> &bytes);

// Writes size bytes of buffer to the file `name` through `file`, which puts
// it in place on file.commit(): until then an existing file is untouched.
// Returns 0, or -1 with errno set; a failed close (a full disk) is a failure.
int32_t write_buffer_to_file(const uint8_t *buffer, int32_t size, const char *name,
                             volkra::output_file &file);
