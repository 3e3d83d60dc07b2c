// Translation into a direct-colour form, piece by piece (see translation.h).
#include "codecs/translation.h"

#include "codecs/rgba.h"
#include "core/record.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace volkra {
namespace {

// The result is ENOMEM itself, not -1, so callers of prepare must test for nonzero.
int out_of_memory() {
  errno = ENOMEM;
  return ENOMEM;
}

}  // namespace

uint32_t largest_index(const uint8_t *data, size_t n, int index_bits) {
  uint32_t largest = 0;
  if (index_bits == 8) {
    for (size_t i = 0; i < n; ++i) largest = std::max<uint32_t>(largest, data[i]);
    return largest;
  }
  // Two pixels share a byte, the first in the high nibble. With n = 5 the loop covers bytes 0 and
  // 1; the fifth pixel is the high nibble of byte 2, whose low nibble belongs to no pixel and must
  // not count.
  for (size_t k = 0; k < n / 2; ++k)
    largest = std::max({largest, uint32_t{data[k]} >> 4, uint32_t{data[k]} & 0x0Fu});
  if (n % 2 != 0) largest = std::max(largest, uint32_t{data[n / 2]} >> 4);
  return largest;
}

namespace {

template <int IndexBits>
void look_up(const uint8_t *__restrict src, uint8_t *__restrict dst, size_t n,
             const uint32_t *words) {
  if constexpr (IndexBits == 8) {
    for (size_t i = 0; i < n; ++i) store_word(dst, i, words[src[i]]);
  } else {
    for (size_t k = 0; k < n / 2; ++k) {
      store_word(dst, 2 * k, words[src[k] >> 4]);
      store_word(dst, 2 * k + 1, words[src[k] & 0x0F]);
    }
    // An odd last pixel is handled alone, since another round of the pair loop would write one
    // pixel past n.
    if (n % 2 != 0) store_word(dst, n - 1, words[src[n / 2] >> 4]);
  }
}

}  // namespace

int translation::prepare(const raw_image &src, const raw_image &dst) {
  return prepare(src, dst, nullptr);
}

int translation::prepare(const raw_image &src, const raw_image &dst, uint32_t largest_index) {
  return prepare(src, dst, &largest_index);
}

int translation::prepare(const raw_image &src, const raw_image &dst_form,
                         const uint32_t *known_largest) {
  // Only the form of dst_form matters: its size is replaced by the source's before the size check
  // below.
  raw_image dst = dst_form;
  dst.width = src.width;
  dst.height = src.height;
  const int64_t n = pixel_count(src);
  if (!consistent(src)) return refuse();

  if (!is_rgba32(src)) {
    // raw_to_rgba32: a format without a decoder, the working copy's size,
    // then the source's codec.
    if (src.pal == RAW_PAL_NONE && codecs_of(src.fmt).empty()) return refuse();
    if (size_for_bits(n, 32) < 0) return out_of_memory();
    if (src.pal != 0) {
      // rgba_pal_to_rgba's checks, every index at once.
      if (n <= 0 || src.pal_entries == 0 || src.bpp != 16 || src.fmt != RAW_FMT_RGBA ||
          src.palette == nullptr || (src.data == nullptr && known_largest == nullptr) ||
          n > INT32_MAX)
        return refuse();
      index_bits_ = src.pal == RAW_PAL_16 ? 4 : 8;
      // A largest index handed in replaces the scan, which is why the check above lets data be
      // null in that case.
      const uint32_t largest = known_largest != nullptr
                                   ? *known_largest
                                   : largest_index(src.data, size_t(n), index_bits_);
      // The largest index stands for all of them: with 16 entries, 15 passes and 16 is refused.
      if (int64_t{largest} >= src.pal_entries) return refuse();
      // Only the entries that pixels name are read.
      for (uint32_t k = 0; k <= largest; ++k)
        palette_words_[k] =
            stored_rgba32(rgba16_to_channels(volkra::read_pal(&src, int32_t(k))));
    } else {
      const codec_row *row = find_row(codecs_of(src.fmt), src.fmt, src);
      if (row == nullptr) return refuse();
      decode_ = row->decode;
    }
  }
  // rgba32_to_raw: the destination's form, then its size.
  if (!raw_valid_combo(dst.fmt, dst.bpp, dst.pal) || dst.pal != 0) return refuse();
  if (raw_get_size(&dst) < 0) return out_of_memory();
  // The row is used without a null check, so each direct form that raw_valid_combo accepts must
  // have one in its codec table. For rgba32 encode_ stays null, which run takes as no second step.
  if (!is_rgba32(dst)) encode_ = find_row(codecs_of(dst.fmt), dst.fmt, dst)->encode;
  // An indexed source has bpp 16, the depth of its palette colours, so its stored pixel size must
  // come from index_bits_.
  src_bits_ = index_bits_ != 0 ? index_bits_ : src.bpp;
  dst_bits_ = dst.bpp;
  return 0;
}

void translation::to_rgba32(const uint8_t *src, uint8_t *dst, size_t n) const {
  if (decode_ != nullptr) decode_(src, dst, n);
  else if (index_bits_ == 4) look_up<4>(src, dst, n, palette_words_.data());
  else if (index_bits_ == 8) look_up<8>(src, dst, n, palette_words_.data());
  else copy_rgba32_run(src, dst, n);
}

void translation::run(const uint8_t *src, uint8_t *dst, size_t n) const {
  if (encode_ == nullptr) return to_rgba32(src, dst, n);
  // With rgba32 at either end one step is enough, so the caller's buffers are used directly.
  if (decode_ == nullptr && index_bits_ == 0) return encode_(src, dst, n);
  // Through rgba32 in pieces small enough to stay in the cache.
  constexpr size_t piece = 4096;
  alignas(16) uint8_t rgba32[piece * 4];
  // The piece length must stay even so that each piece of a 4-bit form starts on a whole byte: the
  // second starts at pixel 4096, which is byte 2048 at 4 bits and byte 8192 at 16.
  for (size_t done = 0; done < n; done += piece) {
    const size_t k = std::min(piece, n - done);
    to_rgba32(src + done * size_t(src_bits_) / 8, rgba32, k);
    encode_(rgba32, dst + done * size_t(dst_bits_) / 8, k);
  }
}

}  // namespace volkra
