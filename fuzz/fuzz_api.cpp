// The library's C interface as a program drives it: a sequence of calls on
// three records that live for the whole sequence. The records take any
// shape a caller can give them: any parameters while they hold no buffers,
// any entry count, smaller parameters than their buffers were made for; and
// they are reused after failed calls, passed as both source and destination
// of one conversion, or as a destination that is a copy of the source. PNG
// files come from the input bytes and from the records themselves.
//
// The calls: allocation and release, the conversions, the option encodings
// (raw_to_raw_ex, rgba32_to_raw_ex: any flags, a palette from the input or
// from a record's own palette buffer), the quality figures, the PNG pair,
// names, sizes, the accessors at every width whatever the record's form, and
// the guess over a record's bytes or the input's, with any constraints.
//
// Checked after every call:
//   - no record claims more than it holds: its pixel buffer has room for
//     every pixel its parameters give, its palette buffer for every entry an
//     access may touch, and raw_get_palsize no more than the palette holds;
//   - a record that met the library's invariant still meets it;
//   - the result is 0, -1 with errno set, or errno's value; a refusal (-1,
//     EINVAL) changed no field of either record;
//   - one record as both sides, or a copy of the source as destination, is
//     refused.
//
// Input: operations, each an operation byte, two record bytes and its
// arguments; an exhausted input ends the sequence.
#include "fuzz_support.h"
#include "libvolkra.h"
#include "core/record.h"

#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int records = 3;
constexpr int max_calls = 48;
// Conversions and allocations beyond this many pixels are skipped to keep
// runs fast; records may still claim any size.
constexpr int64_t max_pixels = 1 << 14;

int64_t pixel_count(const raw_image &img) { return int64_t{img.width} * img.height; }

int64_t stored_bits(const raw_image &img) {
  if (img.pal != 0) return img.pal == RAW_PAL_16 ? 4 : 8;
  return img.bpp;
}

// The bytes an access to the record's pixels may touch: the last pixel's
// byte included (none without a depth). -1 when the parameters name no size.
int64_t pixel_bytes_needed(const raw_image &img) {
  const int64_t n = pixel_count(img);
  const int64_t bits = stored_bits(img);
  if (n <= 0 || bits == 0) return 0;
  const __int128 total = (__int128{n} * bits + 7) / 8;
  if (bits < 0 || total > INT64_MAX) return -1;
  return int64_t(total);
}

int64_t palette_bytes_needed(const raw_image &img) {
  return img.pal <= 0 ? 0 : 2 * int64_t{img.pal < 256 ? img.pal : 256};
}

// The promise itself, from the buffers' real sizes (AddressSanitizer's
// allocator gives the size asked for).
bool holds_what_it_claims(const raw_image &img) {
  if (img.data != nullptr) {
    const int64_t needed = pixel_bytes_needed(img);
    if (needed < 0 || int64_t(malloc_usable_size(img.data)) < needed) return false;
  }
  if (img.palette != nullptr) {
    const int64_t held = int64_t(malloc_usable_size(img.palette));
    if (held < palette_bytes_needed(img) || held < raw_get_palsize(&img)) return false;
  }
  return true;
}

bool small(const raw_image &img) {
  const int64_t n = pixel_count(img);
  return n >= -max_pixels && n <= max_pixels;
}

bool same_fields(const raw_image &a, const raw_image &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

int32_t any_int(fuzz::reader &in) {
  static constexpr int32_t special[] = {0, 1, 2, 3, 4, 7, 8, 15, 16, 17, 32, 255, 256, 257, 300,
                                        -1, -16, 65536, INT32_MAX, INT32_MIN};
  const uint8_t pick = in.byte();
  if (pick < 200) return special[pick % (sizeof special / sizeof special[0])];
  return int32_t(in.u32());
}

// A shape a caller may give a record: valid forms most often.
raw_image shape(fuzz::reader &in, const raw_image &now) {
  static constexpr int32_t forms[][3] = {{1, 4, 0},  {1, 8, 0},  {2, 4, 0},   {2, 8, 0},
                                         {2, 16, 0}, {3, 16, 0}, {3, 32, 0},  {3, 16, 16},
                                         {3, 16, 256}};
  raw_image next = now;
  const uint8_t pick = in.byte();
  if (pick < 180) {
    const auto &f = forms[pick % 9];
    next.fmt = f[0];
    next.bpp = f[1];
    next.pal = f[2];
  } else {
    next.fmt = any_int(in);
    next.bpp = any_int(in);
    next.pal = any_int(in);
  }
  if (in.byte() < 220) {
    next.width = in.byte() % 24;
    next.height = in.byte() % 24;
  } else {
    next.width = any_int(in);
    next.height = any_int(in);
  }
  return next;
}

fuzz::memory_file &png_in() {
  static fuzz::memory_file file("fuzz_api_in");
  return file;
}

fuzz::memory_file &png_out() {
  static fuzz::memory_file file("fuzz_api_out");
  return file;
}

// PNG bytes whose header names more pixels than the runs convert are not
// read (the PNG import target covers large headers).
bool small_png(std::span<const uint8_t> png) {
  if (png.size() < 24) return true;
  const auto be32 = [&](size_t at) {
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 |
           png[at + 3];
  };
  return uint64_t{be32(16)} * be32(20) <= uint64_t(max_pixels);
}

using conversion = int (*)(const raw_image *, raw_image *);
constexpr conversion conversions[] = {
    raw_to_raw,   raw_to_rgba32, rgba32_to_raw, rgba32_to_rgba,   rgba_to_rgba32,
    rgba32_to_i,  i_to_rgba32,   rgba32_to_ia,  ia_to_rgba32,     rgba_pal_to_rgba,
    rgba_to_rgba_pal,
};
constexpr int conversion_count = int(sizeof conversions / sizeof conversions[0]);

class session {
 public:
  ~session() {
    for (raw_image &r : pool_) raw_clean(&r);
  }

  void run(fuzz::reader &in) {
    for (int call = 0; call < max_calls && !in.empty(); ++call) step(in);
  }

 private:
  // One call of the sequence and the checks after it.
  void step(fuzz::reader &in) {
    const uint8_t op = in.byte();
    raw_image &a = pool_[in.byte() % records];
    const uint8_t b_pick = in.byte();
    raw_image before[records];
    bool was_consistent[records];
    for (int k = 0; k < records; ++k) {
      before[k] = pool_[k];
      was_consistent[k] = volkra::consistent(pool_[k]);
    }

    errno = 0;
    int result = 0;
    bool library_call = true;
    switch (op % 15) {
      case 0: {  // the caller sets parameters, within what the buffers hold
        library_call = false;
        const raw_image next = shape(in, a);
        if (holds_what_it_claims(next)) a = next;
        break;
      }
      case 1:  // the caller sets any entry count
        library_call = false;
        a.pal_entries = any_int(in);
        break;
      case 2:  // the caller fills the buffers
        library_call = false;
        fill(in, a);
        break;
      case 3:
        if (pixel_bytes_needed(a) > 4 * max_pixels) return;
        result = raw_alloc_structures(&a);
        FUZZ_CHECK(result == 0 || (result == errno && result > 0));
        break;
      case 4: raw_clean(&a); break;
      case 5: result = convert(in, a, b_pick); break;
      case 6: result = convert(in, a, b_pick); break;
      case 7: access(in, a); break;
      case 8: {
        const auto png = in.bytes(in.u16() % 2048);
        if (!small_png(png)) return;
        png_in().assign(png);
        result = png_to_raw(png_in().path(), &a);
        break;
      }
      case 9:
        if (!small(a)) return;
        result = raw_to_png(&a, png_out().emptied_path());
        if (result == 0) {
          raw_image &b = pool_[b_pick % records];
          const int reread = png_to_raw(png_out().path(), &b);
          FUZZ_CHECK(reread == 0);
          FUZZ_CHECK(b.width == a.width && b.height == a.height && b.fmt == RAW_FMT_RGBA &&
                     b.bpp == 32 && b.pal == 0);
        }
        break;
      case 10: result = names(in, a); break;
      case 11: sizes(a); break;
      case 12: result = encode_with_options(in, a, b_pick); break;
      case 13: result = measure(a, pool_[b_pick % records]); break;
      case 14: result = rank(in, a); break;
    }
    if (!library_call) return;

    const int error = errno;
    FUZZ_CHECK(result == 0 || result == -1 || (result > 0 && result == error));
    for (int k = 0; k < records; ++k) {
      FUZZ_CHECK(holds_what_it_claims(pool_[k]));
      if (was_consistent[k]) FUZZ_CHECK(volkra::consistent(pool_[k]));
      if (result == -1 && error == EINVAL) FUZZ_CHECK(same_fields(pool_[k], before[k]));
    }
  }

  void fill(fuzz::reader &in, raw_image &img) {
    if (img.data != nullptr) {
      const auto bytes = in.bytes(malloc_usable_size(img.data));
      std::memcpy(img.data, bytes.data(), bytes.size());
    }
    if (img.palette != nullptr) {
      const auto bytes = in.bytes(malloc_usable_size(img.palette));
      std::memcpy(img.palette, bytes.data(), bytes.size());
    }
  }

  // A conversion from a to another record, to itself, or to a copy of a that
  // shares its buffers.
  int convert(fuzz::reader &in, raw_image &a, uint8_t b_pick) {
    const conversion f = conversions[in.byte() % conversion_count];
    if (!small(a)) return 0;
    const bool alias = b_pick >= 240 && (a.data != nullptr || a.palette != nullptr);
    if (alias) {
      raw_image copy = a;
      copy.fmt = int32_t(in.byte() % 4);
      copy.bpp = int32_t(in.byte() % 33);
      copy.pal = in.byte() < 128 ? 0 : RAW_PAL_16;
      const raw_image copy_before = copy;
      const int result = f(&a, &copy);
      FUZZ_CHECK(result == -1 && errno == EINVAL && same_fields(copy, copy_before));
      return result;
    }
    raw_image &b = pool_[b_pick % records];
    if (!small(b)) return 0;
    const int result = f(&a, &b);
    if (&a == &b) FUZZ_CHECK(result == -1 && errno == EINVAL);
    return result;
  }

  // raw_to_raw_ex or rgba32_to_raw_ex from a into another record (or a
  // itself), with any flags and a palette of the input's bytes, of a's own
  // palette buffer, or none.
  int encode_with_options(fuzz::reader &in, raw_image &a, uint8_t b_pick) {
    raw_image &b = pool_[b_pick % records];
    if (!small(a) || !small(b)) return 0;
    const uint8_t pick = in.byte();
    const uint32_t flags = pick < 240 ? pick % 8u : in.u32();
    std::vector<uint8_t> bytes;
    const uint16_t *palette = nullptr;
    int32_t entries = 0;
    switch (in.byte() % 4) {
      case 0: break;
      case 1:
      case 2: {
        entries = int32_t(in.byte() % 258);
        const auto given = in.bytes(size_t(2 * entries));
        bytes.assign(given.begin(), given.end());
        bytes.resize(size_t(2 * entries) + 2);  // room for a pointer to none
        palette = reinterpret_cast<const uint16_t *>(bytes.data());
        break;
      }
      default: {  // a record's own palette buffer, the destination's too
        const raw_image &owner = in.byte() < 128 ? a : b;
        if (owner.palette == nullptr) break;
        palette = owner.palette;
        entries = int32_t(in.byte() % (palette_bytes_needed(owner) / 2 + 1));
        break;
      }
    }
    const raw_image before = b;
    const int result = in.byte() < 128 ? raw_to_raw_ex(&a, &b, flags, palette, entries)
                                       : rgba32_to_raw_ex(&a, &b, flags, palette, entries);
    // These give -1, never an errno value, and a refusal changes nothing.
    FUZZ_CHECK(result == 0 || result == -1);
    if (result == -1 && errno == EINVAL) FUZZ_CHECK(same_fields(b, before));
    if (&a == &b) FUZZ_CHECK(result == -1 && errno == EINVAL);
    return result;
  }

  // The quality figures of two records; a refusal leaves the figures.
  int measure(const raw_image &a, const raw_image &b) {
    if (!small(a)) return 0;
    raw_quality q{-1.0, -1.0, -1};
    const int result = rgba32_quality(&a, &b, &q);
    FUZZ_CHECK(result == 0 || (result == -1 && errno == EINVAL));
    if (result == 0)
      FUZZ_CHECK(q.max_error >= 0 && q.max_error <= 255 && q.psnr_rgb >= 0 && q.psnr_alpha >= 0);
    else
      FUZZ_CHECK(q.max_error == -1 && q.psnr_rgb == -1.0);
    return result;
  }

  // The guess over the record's bytes (its pixel buffer as far as its
  // parameters claim) or the input's, with constraints, a palette (the
  // record's own or the input's) and a named reading from the input. Each
  // row fits the data: its file size and the bytes left (and before it) are
  // the data's length; out is left alone when the call fails.
  int rank(fuzz::reader &in, const raw_image &img) {
    std::vector<uint8_t> data;
    if (in.byte() < 128 && img.data != nullptr && pixel_bytes_needed(img) > 0) {
      const auto n = size_t(std::min<int64_t>(pixel_bytes_needed(img), 4 * max_pixels));
      data.assign(img.data, img.data + n);
    } else {
      const auto bytes = in.bytes(in.u16() % 4096);
      data.assign(bytes.begin(), bytes.end());
    }
    raw_guess_constraints known{};
    const uint8_t pick = in.byte();
    if (pick & 1) known.fmt = int32_t(in.byte() % 5);
    if (pick & 2) known.bpp = int32_t(in.byte() % 40);
    if (pick & 4) known.pal = int32_t(in.byte() % 2 == 0 ? 16 : in.byte());
    if (pick & 8) known.width = any_int(in) % 300;
    if (pick & 16) known.height = any_int(in) % 300;
    std::vector<uint8_t> palette_bytes;
    if (pick & 32) {
      if (img.palette != nullptr && in.byte() < 128) {
        known.palette = img.palette;
        known.pal_entries = int32_t(in.byte() % (palette_bytes_needed(img) / 2 + 1));
      } else {
        const int32_t entries = int32_t(in.byte() % 258);
        const auto given = in.bytes(size_t(2 * entries));
        palette_bytes.assign(given.begin(), given.end());
        palette_bytes.resize(size_t(2 * entries) + 2);
        known.palette = reinterpret_cast<const uint16_t *>(palette_bytes.data());
        known.pal_entries = entries;
      }
    }
    raw_guess named{};
    const bool has_named = (pick & 64) != 0;
    if (has_named) {
      named.fmt = int32_t(in.byte() % 5);
      named.bpp = int32_t(in.byte() % 40);
      named.pal = in.byte() < 200 ? int32_t(in.byte() % 2 == 0 ? 0 : 16) : int32_t(in.byte());
      named.width = any_int(in) % 200;
      named.height = any_int(in) % 200;
    }
    const int32_t max = int32_t(in.byte() % 24);
    const int32_t max_offset = (pick & 128) != 0 ? int32_t(in.byte() % 80) - 8 : -1;
    std::vector<raw_guess> out(size_t(max) + 1);
    std::vector<int32_t> offsets(out.size(), -7);
    for (raw_guess &g : out) g.score = -7;
    const auto size = int32_t(data.size());
    const int32_t n =
        max_offset < 0
            ? raw_guess_rank(data.data(), size, &known, has_named ? &named : nullptr, out.data(), max)
            : raw_guess_rank_offsets(data.data(), size, &known, has_named ? &named : nullptr,
                                     max_offset, out.data(), offsets.data(), max);
    if (n < 0) {
      FUZZ_CHECK(n == -1 && (errno == EINVAL || errno == ENOMEM));
      FUZZ_CHECK(out[0].score == -7);
      return -1;
    }
    FUZZ_CHECK(n <= max);
    FUZZ_CHECK(out[size_t(max)].score == -7);  // nothing past max
    for (int32_t k = 0; k < n; ++k) {
      const raw_guess &g = out[size_t(k)];
      FUZZ_CHECK(raw_valid_combo(g.fmt, g.bpp, g.pal) && g.width > 0 && g.height > 0);
      FUZZ_CHECK(g.pal == 0 || g.pal == RAW_PAL_16 || g.pal == RAW_PAL_256);
      FUZZ_CHECK(g.score >= 0 && g.score <= 100);
      raw_image form{};
      form.fmt = g.fmt;
      form.bpp = g.bpp;
      form.pal = g.pal;
      form.width = g.width;
      form.height = g.height;
      const int64_t start = max_offset < 0 ? 0 : offsets[size_t(k)];
      FUZZ_CHECK(start >= 0 && g.bytes_left >= 0);
      FUZZ_CHECK(start + raw_get_stored_size(&form) + g.bytes_left == size);
    }
    return 0;
  }

  // A pixel or palette accessor at any index; pixels at any width, whatever
  // the record's form: each reaches only the bytes the form stores.
  void access(fuzz::reader &in, raw_image &img) {
    const int32_t i = in.byte() < 200 ? int32_t(in.byte()) : int32_t(in.u32());
    const uint32_t value = in.u32();
    switch (in.byte() % 6) {
      case 0:
        switch (in.byte() % 4) {
          case 0: write_pixel_4(&img, i, uint8_t(read_pixel_4(&img, i) ^ value)); break;
          case 1: write_pixel_8(&img, i, uint8_t(read_pixel_8(&img, i) ^ value)); break;
          case 2: write_pixel_16(&img, i, uint16_t(read_pixel_16(&img, i) ^ value)); break;
          default: write_pixel_32(&img, i, read_pixel_32(&img, i) ^ value); break;
        }
        break;
      case 1: (void)read_pal(&img, i); break;
      case 2: write_pal(&img, i, uint16_t(value)); break;
      case 3: {
        const int32_t entries = img.pal_entries;
        const int32_t k = append_pal(&img, uint16_t(value));
        if (k >= 0) FUZZ_CHECK(k == entries && img.pal_entries == entries + 1 &&
                               read_pal(&img, k) == uint16_t(value));
        break;
      }
      default:
        for (int32_t k = 0; k < 300 && append_pal(&img, uint16_t(k)) >= 0; ++k) {
        }
        FUZZ_CHECK(img.palette == nullptr || img.pal <= 0 || img.pal_entries < 0 ||
                   img.pal_entries >= (img.pal < 256 ? img.pal : 256));
        break;
    }
  }

  // Parameters from a file name, on a record without buffers (the caller
  // allocates afterwards), and properties into a name, which reads back.
  int names(fuzz::reader &in, raw_image &img) {
    const auto text = in.bytes(in.byte() % 64);
    const std::string name(text.begin(), text.end());
    int result = 0;
    if (img.data == nullptr && img.palette == nullptr) result = name_gen_raw(name.c_str(), &img);
    const int error = errno;
    char buffer[72] = "tex_";
    const size_t len = in.byte() % (sizeof buffer + 1);
    const char *made = raw_gen_name(&img, buffer, len);
    FUZZ_CHECK(made == nullptr || (made == buffer && std::strlen(buffer) < len));
    const bool palette_type = img.pal == 0 || img.pal == RAW_PAL_16 || img.pal == RAW_PAL_256;
    if (made != nullptr && img.width > 0 && img.height > 0 && palette_type &&
        raw_valid_combo(img.fmt, img.bpp, img.pal)) {
      raw_image back = img;
      back.fmt = back.bpp = back.width = back.height = 0;
      FUZZ_CHECK(name_gen_raw(buffer, &back) == 0 && back.fmt == img.fmt &&
                 back.bpp == img.bpp && back.pal == img.pal && back.width == img.width &&
                 back.height == img.height);
    }
    errno = error;  // the parse's, for the checks after the call
    return result;
  }

  void sizes(const raw_image &img) {
    const int32_t size = raw_get_size(&img);
    const int32_t palsize = raw_get_palsize(&img);
    FUZZ_CHECK(size >= -1 && palsize >= 0 && palsize <= palette_bytes_needed(img));
    FUZZ_CHECK(raw_get_maxpalentries(&img) == img.pal);
    (void)raw_valid_combo(img.fmt, img.bpp, img.pal);
    FUZZ_CHECK(std::strcmp(volkra_version_string(), VOLKRA_VERSION_STRING) == 0);
  }

  raw_image pool_[records]{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::reader input(data, size);
  session s;
  s.run(input);
  return 0;
}
