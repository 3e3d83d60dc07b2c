// File-name parameters of arbitrary text. name_gen_raw must agree with a
// plain tokenizing parse in result, errno and every field, change only the
// fields that the name's properties name, and none when it refuses the name.
// raw_gen_name must never write past its buffer, and a name it builds for
// the parsed record must parse back to that record.
//
// Input: the name (up to the first zero byte).
#include "fuzz_support.h"
#include "libvolkra.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t untouched = 77;  // no property sets this value

raw_image sentinel_record() {
  raw_image img{};
  img.fmt = img.bpp = img.pal = img.pal_entries = img.width = img.height = untouched;
  return img;
}

// The parse as the property table reads: tokens from strtok_r on a copy,
// numbers from strtol, checked against the signed 32-bit range.
int read_number(const char *text, int32_t &value) {
  errno = 0;
  const long n = std::strtol(text, nullptr, 10);
  if (errno != 0) return errno;
  if (n < INT32_MIN || n > INT32_MAX) return ERANGE;
  value = int32_t(n);
  return 0;
}

int reference_property(const char *token, raw_image &img) {
  int32_t n = 0;
  if (std::strncmp(token, "fmt.", 4) == 0) {
    const char *v = token + 4;
    if (std::strncmp(v, "rgba", 4) == 0) img.fmt = 3;
    else if (std::strncmp(v, "ia", 2) == 0) img.fmt = 2;
    else if (v[0] == 'i') img.fmt = 1;
    else return EINVAL;
  } else if (std::strncmp(token, "bpp.", 4) == 0) {
    if (const int e = read_number(token + 4, n)) return e;
    if (n != 4 && n != 8 && n != 16 && n != 32) return EINVAL;
    img.bpp = n;
  } else if (std::strncmp(token, "pal.", 4) == 0) {
    if (std::strncmp(token + 4, "none", 4) == 0) {
      img.pal = 0;
    } else {
      if (const int e = read_number(token + 4, n)) return e;
      if (n != 16 && n != 256) return EINVAL;
      img.pal = n;
    }
  } else if (std::strncmp(token, "w.", 2) == 0 || std::strncmp(token, "h.", 2) == 0) {
    if (const int e = read_number(token + 2, n)) return e;
    if (n <= 0) return EINVAL;
    (token[0] == 'w' ? img.width : img.height) = n;
  }
  return 0;
}

// The record gets the properties only when every one of them is good.
int reference_parse(const char *name, raw_image &img) {
  std::string copy(name);
  raw_image parsed = img;
  char *position = nullptr;
  for (char *token = strtok_r(copy.data(), "_", &position); token != nullptr;
       token = strtok_r(nullptr, "_", &position))
    if (const int e = reference_property(token, parsed)) return e;
  img = parsed;
  return 0;
}

bool same_fields(const raw_image &a, const raw_image &b) {
  return a.fmt == b.fmt && a.bpp == b.bpp && a.pal == b.pal && a.pal_entries == b.pal_entries &&
         a.width == b.width && a.height == b.height && a.data == b.data &&
         a.palette == b.palette;
}

bool in_model(const raw_image &img) {
  return img.fmt >= 1 && img.fmt <= 3 &&
         (img.bpp == 4 || img.bpp == 8 || img.bpp == 16 || img.bpp == 32) &&
         (img.pal == 0 || img.pal == 16 || img.pal == 256) && img.width >= 1 && img.height >= 1;
}

// raw_gen_name into a buffer of exactly `length` bytes that holds `prefix`.
void check_gen_name(const raw_image &img, const std::string &prefix, size_t length) {
  std::vector<char> buffer(length, '#');
  if (length > 0) {
    const size_t kept = std::min(prefix.size(), length - 1);
    std::memcpy(buffer.data(), prefix.data(), kept);
    buffer[kept] = '\0';
  }
  const std::vector<char> before = buffer;
  const size_t prefix_length = length > 0 ? std::strlen(buffer.data()) : 0;

  errno = 0;
  const char *made = raw_gen_name(&img, buffer.data(), length);
  if (made == nullptr) {
    FUZZ_CHECK(errno == EINVAL);
    FUZZ_CHECK(buffer == before);
    return;
  }
  FUZZ_CHECK(made == buffer.data());
  FUZZ_CHECK(length >= 40 && img.bpp != 0 && img.fmt >= 1 && img.fmt <= 3);
  FUZZ_CHECK(std::memchr(buffer.data(), '\0', length) != nullptr);
  FUZZ_CHECK(std::strncmp(buffer.data(), before.data(), prefix_length) == 0);

  // Every piece is written whole, so the name gives the record back.
  if (!in_model(img)) return;
  raw_image back = sentinel_record();
  FUZZ_CHECK(name_gen_raw(buffer.data() + prefix_length, &back) == 0);
  FUZZ_CHECK(back.fmt == img.fmt && back.bpp == img.bpp);
  FUZZ_CHECK(back.width == img.width && back.height == img.height);
  FUZZ_CHECK(back.pal == (img.pal == 0 ? untouched : img.pal));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string name(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));

  raw_image img = sentinel_record();
  errno = 0;
  const int32_t result = name_gen_raw(name.c_str(), &img);
  const int error = errno;

  raw_image expected = sentinel_record();
  const int expected_error = reference_parse(name.c_str(), expected);
  FUZZ_CHECK(result == (expected_error == 0 ? 0 : -1));
  if (expected_error != 0) FUZZ_CHECK(error == expected_error);
  FUZZ_CHECK(same_fields(img, expected));

  if (result == 0) {
    const std::string prefix = name.substr(0, name.size() % 50);
    for (const size_t length : {size_t{39}, size_t{40}, 41 + name.size() % 40})
      check_gen_name(img, prefix, length);
  }
  return 0;
}
