/*
 * libvolkra: headerless raw texture images and their conversion.
 *
 * A raw image is packed pixels and nothing else. Which of these forms a file
 * holds, and its width and height, come from outside the file:
 *
 *   fmt   bpp  pal   pixel                              bytes for n pixels
 *   i      4    0    IIII                               n / 2
 *   i      8    0    IIIIIIII                           n
 *   ia     4    0    IIIA                               n / 2
 *   ia     8    0    IIII AAAA                          n
 *   ia    16    0    IIIIIIII AAAAAAAA                  2n
 *   rgba  16    0    RRRRR GGGGG BBBBB A   (RGBA5551)   2n
 *   rgba  32    0    RRRRRRRR GGGGGGGG BBBBBBBB AAAAAAAA  4n
 *   rgba  16   16    4-bit index into 16 RGBA5551 entries   n / 2
 *   rgba  16  256    8-bit index into 256 RGBA5551 entries  n
 *
 * Pixels run row by row from the top, with no padding. 16- and 32-bit pixels
 * are stored most significant byte first; of two 4-bit pixels in a byte the
 * even one is in the high half. A palette is a separate headerless file of
 * 16-bit entries stored least significant byte first.
 *
 * The palette buffer holds entries as the palette file does: entry k is the
 * bytes 2k (low) and 2k + 1 (high) on every host. It is typed uint16_t *, so
 * palette[k] is entry k only on a little-endian host; read_pal and write_pal
 * are the portable way to an entry.
 *
 * Every conversion decodes to rgba32 (fmt 3, bpp 32, pal 0: the word
 * 0xRRGGBBAA stored as the bytes R, G, B, A) and encodes from it. Narrowing
 * keeps the top bits; a 5-bit channel widens to floor(v * 255 / 31), a 3-bit
 * intensity to floor(v * 255 / 7), a 4-bit value by * 17, an alpha bit to 0
 * or 255. Intensity is the unweighted mean (R + G + B) / 3.
 *
 * Results: 0 is success. An operation that refuses its arguments sets errno
 * to EINVAL and returns -1; one whose inner step failed returns the errno
 * value that step left. Read the cause from errno, not from the result.
 * Pixel accessors never fail: reads out of range give 0, writes are dropped.
 *
 * All sizes are signed 32-bit: an image with a negative width or height, or
 * whose width * height * bits per stored pixel reaches 2^31, has size -1 and
 * cannot be allocated.
 *
 * A raw image file holds raw_get_stored_size bytes: raw_get_size truncates,
 * so a 4-bit image (i4, ia4, pal 16) of an odd pixel count stores one byte
 * more, its last pixel in the high half and the low half zero. A record's
 * pixel buffer always has room for that byte.
 *
 * Ownership. A record is plain data that the caller owns; create it
 * zero-filled. Its two buffers are taken by raw_alloc_structures (and by the
 * operations that fill a record, which first release what it held) and
 * released by raw_clean; never assign or free them yourself, nor copy a
 * record that holds them. The library trusts the buffers to be as large as
 * the parameters say, so change fmt, bpp, pal, width or height (yourself or
 * with name_gen_raw) only on a record without buffers, or allocate again
 * afterwards. pal_entries is the caller's to set: every palette access keeps
 * to the palette's room, min(pal, 256) entries.
 *
 * Failures. A call that refuses its arguments returns -1 with errno EINVAL
 * and changes no record; so it refuses a record that cannot be what it
 * claims (a negative pal, width or height, more entries than room, a size
 * beyond the model), one of the wrong form for the call, and one record, or
 * two that share a buffer, given as both source and destination of a
 * conversion. A call that fails part way leaves every record consistent: its
 * buffers at least as large as its parameters say, or no buffers. A failed
 * png_to_raw leaves its record as it was.
 *
 * Threads. The library keeps no state of its own. Distinct records may be
 * used from different threads at once; a record may be shared by threads
 * only while no call changes it (as the source of conversions it is only
 * read).
 *
 * Versions. VOLKRA_VERSION_* (libvolkra_version.h) give the version of
 * the headers a program is compiled with, volkra_version_string() that of the
 * library it runs with. The shared library's soname is libvolkra.so.MAJOR,
 * and the number promises compatibility: a program built with the headers
 * of MAJOR.MINOR runs with every library of the same MAJOR and the same or
 * a later MINOR. A minor release only adds functions, a patch release
 * changes no interface; removing or changing a function, the record or a
 * documented result takes a new MAJOR and so a new soname. Every function
 * carries the symbol version VOLKRA_MAJOR.MINOR of the release that
 * brought it, and calls inside the library always reach the library's own
 * functions, even when a program defines one of the same name.
 */
#ifndef LIBVOLKRA_H
#define LIBVOLKRA_H

#include <stddef.h>
#include <stdint.h>

#include "libvolkra_version.h"

#if defined(VOLKRA_BUILDING)
#define VOLKRA_API __attribute__((visibility("default")))
#else
#define VOLKRA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel format codes (raw_image.fmt). */
enum {
    RAW_FMT_NONE = 0,
    RAW_FMT_I = 1,    /* intensity */
    RAW_FMT_IA = 2,   /* intensity with alpha */
    RAW_FMT_RGBA = 3
};

/* Palette types (raw_image.pal): also the palette capacity in entries. */
enum {
    RAW_PAL_NONE = 0,
    RAW_PAL_16 = 16,  /* 4-bit indices */
    RAW_PAL_256 = 256 /* 8-bit indices */
};

typedef struct raw_image {
    int32_t fmt;         /* RAW_FMT_* */
    int32_t bpp;         /* 4, 8, 16 or 32; 16 for a colour-indexed image */
    int32_t pal;         /* RAW_PAL_* */
    int32_t pal_entries; /* palette entries held, 0 to min(pal, 256) */
    uint16_t *palette;   /* pal entries, least significant byte first */
    int32_t width;
    int32_t height;
    uint8_t *data;       /* raw_get_size bytes of packed pixels */
} raw_image;

/* ---- Record (sizes, buffers, valid combinations) ------------------------ */

/* Bytes of pixel data: n * bpp / 8 direct, n / 2 for pal 16, n for pal 256,
 * truncated; -1 beyond the size model. */
VOLKRA_API int32_t raw_get_size(const raw_image *img);
/* Bytes of a raw image file of the record: raw_get_size, plus one for a
 * 4-bit image of an odd pixel count; -1 beyond the size model. */
VOLKRA_API int32_t raw_get_stored_size(const raw_image *img);
/* Bytes of the palette entries held: 0 without palette, else 2 * pal_entries. */
VOLKRA_API int32_t raw_get_palsize(const raw_image *img);
/* Bytes of palette capacity: 2 * pal. */
VOLKRA_API int32_t raw_get_maxpalsize(const raw_image *img);
/* Palette capacity in entries: pal. */
VOLKRA_API int32_t raw_get_maxpalentries(const raw_image *img);
/* Drops both buffers and allocates them anew, zero-filled, for the record's
 * parameters. Returns 0, or the errno value of the failure (ENOMEM). */
VOLKRA_API int raw_alloc_structures(raw_image *img);
/* Releases both buffers; no other field changes. */
VOLKRA_API void raw_clean(raw_image *img);
/* 1 when (fmt, bpp, pal) is one of the forms listed above, else 0. */
VOLKRA_API int raw_valid_combo(int32_t fmt, int32_t bpp, int32_t pal);

/* ---- Conversion pipeline ------------------------------------------------ */

/* Converts src into the form that dst's fmt, bpp and pal name. */
VOLKRA_API int raw_to_raw(const raw_image *src, raw_image *dst);
/* Makes dst an rgba32 image of src. */
VOLKRA_API int raw_to_rgba32(const raw_image *src, raw_image *dst);
/* Encodes the rgba32 image src into the form dst's fmt, bpp and pal name. */
VOLKRA_API int rgba32_to_raw(const raw_image *src, raw_image *dst);

/* ---- Parameters in file names ------------------------------------------- */

/* Sets the fields named by the properties in a name such as
 * "wall_fmt.rgba_bpp.16_pal.256_w.32_h.32.bin"; other fields keep their
 * values. Returns 0, or -1 with errno set. */
VOLKRA_API int32_t name_gen_raw(const char *name, raw_image *img);
/* Appends the record's properties ("fmt.rgba_bpp.16_w.32_h.32_") to the text
 * already in buf, a buffer of len bytes (at least 40). Returns buf, or NULL
 * with errno EINVAL when the record or the buffer does not allow it. */
VOLKRA_API char *raw_gen_name(const raw_image *img, char *buf, size_t len);

/* ---- Pixel and palette access ------------------------------------------- */

VOLKRA_API uint8_t read_pixel_4(const raw_image *img, int32_t i);
VOLKRA_API uint8_t read_pixel_8(const raw_image *img, int32_t i);
VOLKRA_API uint16_t read_pixel_16(const raw_image *img, int32_t i);
VOLKRA_API uint32_t read_pixel_32(const raw_image *img, int32_t i);
VOLKRA_API void write_pixel_4(raw_image *img, int32_t i, uint8_t value);
VOLKRA_API void write_pixel_8(raw_image *img, int32_t i, uint8_t value);
VOLKRA_API void write_pixel_16(raw_image *img, int32_t i, uint16_t value);
VOLKRA_API void write_pixel_32(raw_image *img, int32_t i, uint32_t value);
/* Entry k, 0 <= k < pal_entries and k < min(pal, 256); 0 otherwise. The
 * portable way to an entry, whatever the host's byte order. */
VOLKRA_API uint16_t read_pal(const raw_image *img, int32_t k);
/* Entry k, 0 <= k < min(pal, 256); pal_entries does not change. */
VOLKRA_API void write_pal(raw_image *img, int32_t k, uint16_t value);
/* Stores at entry pal_entries and counts it; returns that index, or -1 when
 * the record has no palette or it is full (min(pal, 256) entries). */
VOLKRA_API int32_t append_pal(raw_image *img, uint16_t value);

/* ---- Codecs: source first, destination (allocated) second --------------- */

VOLKRA_API int rgba32_to_rgba(const raw_image *src, raw_image *dst);
VOLKRA_API int rgba_to_rgba32(const raw_image *src, raw_image *dst);
VOLKRA_API int rgba32_to_i(const raw_image *src, raw_image *dst);
VOLKRA_API int i_to_rgba32(const raw_image *src, raw_image *dst);
VOLKRA_API int rgba32_to_ia(const raw_image *src, raw_image *dst);
VOLKRA_API int ia_to_rgba32(const raw_image *src, raw_image *dst);

/* ---- Palettes ----------------------------------------------------------- */

/* Expands a colour-indexed image into an RGBA16 image of the same size. */
VOLKRA_API int rgba_pal_to_rgba(const raw_image *src, raw_image *dst);
/* Reduces an RGBA16 image to at most dst->pal colours and their indices. */
VOLKRA_API int rgba_to_rgba_pal(const raw_image *src, raw_image *dst);

/* ---- PNG ---------------------------------------------------------------- */

/* Writes img as an 8-bit RGBA, non-interlaced PNG file. */
VOLKRA_API int raw_to_png(const raw_image *img, const char *path);
/* Reads an RGB or RGBA PNG file (8 or 16 bits, not interlaced) into img as
 * rgba32. */
VOLKRA_API int png_to_raw(const char *path, raw_image *img);

/* ---- PNG: every PNG in, indexed images through indexed PNGs ------------- */

/* Flags of png_to_raw_flags; a bit not listed here is refused. */
enum {
    /* Every valid PNG: colour types 0, 2, 3, 4 and 6, bit depths 1 to 16,
     * interlaced or not, through libpng's own transformations alone. Grey
     * goes to red, green and blue, scaled to 8 bits as libpng scales it (a
     * 1-bit 1 gives 255); a palette is expanded; tRNS gives alpha (palette
     * alpha, or alpha 0 for the key colour of a grey or RGB file and 255
     * for every other pixel); without it alpha is 255; a 16-bit sample
     * keeps its high byte. No gamma, background or colour management. */
    RAW_PNG_ANY = 1
};

/* Reads a PNG file into img as rgba32. flags 0 is png_to_raw itself. With
 * RAW_PNG_ANY every valid PNG is read, and an 8- or 16-bit RGB or RGBA file
 * without tRNS and not interlaced gives what png_to_raw gives; the call
 * returns 0, or -1 with errno: the open's, EINVAL (arguments, an unknown
 * flag, no PNG signature, a fatal libpng error, which libpng prints, or
 * 2^26 pixels or more) or ENOMEM, and a failed call leaves img as it was. */
VOLKRA_API int png_to_raw_flags(const char *path, raw_image *img, uint32_t flags);

/* Writes img as a PNG file. A colour-indexed image becomes an indexed PNG
 * (colour type 3) of bit depth 4 for pal 16 and 8 for pal 256: PLTE holds
 * the pal_entries entries widened as the expansion widens them, tRNS their
 * alpha (0 or 255) up to the last transparent entry when any is, and the
 * pixels are the indices unchanged. Any other image is written as
 * raw_to_png writes it. A record that raw_to_png cannot expand (an index
 * at or beyond pal_entries, no pixels, no palette), and one whose
 * pal_entries exceeds pal, fails before any file is made with errno EINVAL,
 * its value the result, as in raw_to_png. Other results and errno as for
 * raw_to_png. */
VOLKRA_API int raw_to_png_indexed(const raw_image *img, const char *path);

/* What png_to_raw_indexed made of the file (raw_png_fit.reason). */
enum {
    RAW_PNG_KEPT = 0,             /* indices and palette kept */
    RAW_PNG_NOT_INDEXED = 1,      /* not colour type 3 */
    RAW_PNG_TOO_MANY_ENTRIES = 2, /* PLTE holds more entries than pal */
    RAW_PNG_INDEX_BEYOND = 3      /* a pixel's index is not below PLTE's length */
};

typedef struct raw_png_fit {
    int32_t reason;  /* RAW_PNG_* above */
    int32_t entries; /* PLTE's entries; 0 when not indexed */
    int32_t pixel;   /* RAW_PNG_INDEX_BEYOND: the first such pixel; else -1 */
    int32_t index;   /* RAW_PNG_INDEX_BEYOND: its index; else -1 */
} raw_png_fit;

/* Reads a PNG file, in one pass. When it is indexed, PLTE holds at most pal
 * (16 or 256) entries and every index is below PLTE's length, img becomes a
 * colour-indexed image of that pal with the file's indices, and its palette
 * the PLTE entries with their tRNS alpha narrowed to RGBA5551 as
 * rgba32_to_rgba narrows (channel >> 3, alpha >> 7); pal_entries is PLTE's
 * length. Otherwise img becomes rgba32 as png_to_raw_flags with RAW_PNG_ANY
 * makes it. On success *fit (when fit is not NULL) says which and why.
 * Returns and fails as png_to_raw_flags; EINVAL also for a pal other than
 * 16 or 256. A failed call leaves img and *fit as they were. */
VOLKRA_API int png_to_raw_indexed(const char *path, raw_image *img, int32_t pal,
                                  raw_png_fit *fit);

/* ---- Version of the running library -------------------------------------- */

/* The version of the library a program runs with, as VOLKRA_VERSION_STRING
 * ("MAJOR.MINOR.PATCH"); a static string. */
VOLKRA_API const char *volkra_version_string(void);

/* ---- Palette control, rounding and quality ------------------------------
 *
 * The conversions above truncate every narrowing and make palettes with the
 * frequency-and-merge quantizer. These take options instead; with no flag
 * and no palette they do exactly what raw_to_raw and rgba32_to_raw do.
 *
 * RAW_ENCODE_ROUND: every narrowing (8-bit channel to 5, 4 or 3 bits, the
 *   intensity mean to 4 or 8 bits) gives the value whose widening is
 *   nearest, exact halves upwards; alpha bits keep their threshold of 128.
 * RAW_ENCODE_BEST_PALETTE: colour-indexed outputs get a palette that keeps
 *   the squared error against the 8-bit image small (Wu's variance split of
 *   the RGBA5551 cube refined by k-means rounds, alpha bit kept),
 *   deterministic; when the image has no more distinct RGBA5551 values than
 *   the palette holds, exactly those; never more entries than distinct
 *   values. The pixels of one RGBA5551 value go to the entry of least squared
 *   distance from their mean.
 * RAW_ENCODE_DITHER: colour-indexed outputs choose their indices by
 *   Floyd-Steinberg error diffusion (serpentine rows, starting left to
 *   right), whatever the palette's source: each 8-bit pixel plus the error
 *   that reached it is narrowed as the encoder narrows and goes to the entry
 *   that a plain pixel of that value would take; the difference passes on
 *   in sixteenths (7 ahead, 3, 5 and 1 below). Alpha is not diffused.
 * palette, entries: a palette that a colour-indexed output takes unchanged,
 *   1 to dst->pal RGBA5551 values (NULL and 0 for none). Every pixel,
 *   narrowed to RGBA5551 as the encoder narrows, goes to the nearest entry
 *   by the default quantizer's distance, the sum of the absolute differences
 *   of the widened channels.
 *
 * Wherever a palette is matched, a pixel goes to an entry of its own alpha
 * bit when there is one, and of equal distances to the lowest index.
 * EINVAL (-1, nothing changed): unknown flags; a palette together with
 * RAW_ENCODE_BEST_PALETTE; a palette, RAW_ENCODE_DITHER or
 * RAW_ENCODE_BEST_PALETTE for a direct-colour dst; entries out of range; and
 * every refusal of the plain conversion.
 */
enum {
    RAW_ENCODE_ROUND = 1,
    RAW_ENCODE_DITHER = 2,
    RAW_ENCODE_BEST_PALETTE = 4
};

VOLKRA_API int raw_to_raw_ex(const raw_image *src, raw_image *dst, uint32_t flags,
                             const uint16_t *palette, int32_t entries);
VOLKRA_API int rgba32_to_raw_ex(const raw_image *src, raw_image *dst, uint32_t flags,
                                const uint16_t *palette, int32_t entries);

typedef struct raw_quality {
    double psnr_rgb;   /* dB over R, G and B together; INFINITY when equal */
    double psnr_alpha; /* dB over A; INFINITY when equal */
    int32_t max_error; /* the largest difference of one channel, 0 to 255 */
} raw_quality;

/* How far test lies from reference, two rgba32 images of the same width and
 * height with at least one pixel: PSNR = 10 log10(255^2 / mean squared
 * difference). Returns 0, or -1 with errno EINVAL. */
VOLKRA_API int rgba32_quality(const raw_image *reference, const raw_image *test,
                              raw_quality *quality);

/* ---- Guessing what a raw file holds ------------------------------------- */

/* What a caller already knows of the data: each field 0 when open. A
 * palette makes the data colour-indexed: the candidates are then 4- and
 * 8-bit indices into it (pal picks one of them), and an index at or beyond
 * pal_entries rules an interpretation out. Without one, the candidates are
 * the seven direct-colour forms. */
typedef struct raw_guess_constraints {
    int32_t fmt;             /* RAW_FMT_* */
    int32_t bpp;             /* 4, 8, 16 or 32 (16 for colour-indexed) */
    int32_t pal;             /* RAW_PAL_16 or RAW_PAL_256, with a palette */
    int32_t width;
    int32_t height;
    const uint16_t *palette; /* entries stored as raw_image.palette stores them */
    int32_t pal_entries;     /* 1 to 256 with a palette */
} raw_guess_constraints;

/* One interpretation of the data. */
typedef struct raw_guess {
    int32_t fmt;
    int32_t bpp;
    int32_t pal;
    int32_t width;
    int32_t height;
    double score;       /* 0 to 100, higher is likelier; equal scores tie */
    int32_t bytes_left; /* bytes past the image (0: it uses the whole data) */
    int32_t named;      /* 1 for the caller's named interpretation */
} raw_guess;

/* Ranks the interpretations of size bytes at data, best first, and writes
 * up to max of them to out. An interpretation is a form with a width and a
 * height whose file size (raw_get_stored_size) is the data's length, a 4-bit
 * one of an odd pixel count only when the low half of its last byte is 0, as
 * such a file stores it. When none of them looks like a texture (sides of 4
 * to 8192 at most 8:1, and a score of 20 or more), ones that use a prefix of
 * the data are ranked beside them: for every width up to 4096 the tallest
 * image of a texture's shape that leaves at most 64 bytes over, and
 * power-of-two shapes that leave more, as long as what they leave over does
 * not cost more than the best reading so far.
 *
 * The score of an interpretation is the share of the data's bits that a
 * lossless code for the whole data under it saves (0 to 100, three
 * decimals, higher is likelier, equal scores tie): its pixels predicted
 * from their neighbours and their residuals coded adaptively, 8 bits for
 * every byte the image leaves out, and the bits that name its shape. It is
 * deterministic, and bounded in cost: each interpretation is coded from at
 * most 4096 of its pixels (all of a smaller image), and long lists are
 * screened from 32 and then 512 pixels first, so that the cost grows with
 * the data's length only through the number of its interpretations and
 * the scan of a palette's indices (a 4 MiB file takes a few hundredths of
 * a second). Of all the readings, at most the best 16 (or max, when
 * larger) are coded in full and returned.
 *
 * known (required) narrows the search: each field 0 is open; a fmt, bpp or
 * pal that no form has leaves nothing to rank (0 returned); its palette,
 * when given, makes the data colour-indexed and its entries are read as
 * stored bytes, low byte first. named (NULL for none) gives an
 * interpretation from elsewhere, such as a file name, of a form the
 * conversions know (pal 0, 16 or 256, the last two with a palette): when
 * its size fits in the data (and its indices in the palette) it comes first,
 * with its own score, flagged. data may be NULL when size is 0; out may be
 * NULL when max is 0.
 *
 * Returns the number written (0 when nothing fits, for size 0 or max 0),
 * or -1 with errno EINVAL for a missing pointer, a negative size, max or
 * dimension, a palette that is missing, empty or too large (pal_entries 1
 * to 256), a pal without a palette, or a named interpretation that is no
 * valid form and size; -1 with errno ENOMEM when memory runs out. out is
 * written only on success. */
VOLKRA_API int32_t raw_guess_rank(const uint8_t *data, int32_t size,
                                  const raw_guess_constraints *known,
                                  const raw_guess *named, raw_guess *out, int32_t max);

/* raw_guess_rank, and also the readings whose image starts at an even byte
 * from 2 to max_offset of the data (a header before it) and takes the rest
 * of it, in a texture's shape whose sides are powers of two or multiples of
 * 8, where one fits much better than any reading from byte 0 (its score is a
 * point higher at least); the bytes before such an image count as left out.
 * The readings from byte 0 are those that raw_guess_rank gives. offsets (NULL when not wanted)
 * gets, for each row written, the byte where its image starts (0 for the
 * readings of raw_guess_rank); bytes_left counts the bytes after the image.
 * max_offset 0 ranks as raw_guess_rank does. Returns as raw_guess_rank
 * does, and -1 with errno EINVAL for a negative max_offset too. */
VOLKRA_API int32_t raw_guess_rank_offsets(const uint8_t *data, int32_t size,
                                          const raw_guess_constraints *known,
                                          const raw_guess *named, int32_t max_offset,
                                          raw_guess *out, int32_t *offsets, int32_t max);

/* ---- Diagnostics ---------------------------------------------------------
 *
 * The lines the library has to say, which it would otherwise print on
 * standard error: libpng's warnings and errors ("libpng warning: ...",
 * "libpng error: ...", a damaged file can give many) and its own
 * ("libvolkra: ..."). By default each goes to standard error as it is,
 * ending in a newline. volkra_set_diagnostics(fn, ctx) has each line, without
 * its newline, handed to fn(line, ctx) instead, on the thread of the call
 * that says it; a fn that does nothing silences them, and fn NULL brings
 * back the default. The setting is for the whole process: make it before
 * the calls whose lines it takes, not while calls run on other threads.
 */
typedef void (*volkra_diagnostics_fn)(const char *line, void *ctx);
VOLKRA_API void volkra_set_diagnostics(volkra_diagnostics_fn fn, void *ctx);

/* ---- Explanations --------------------------------------------------------
 *
 * Why a call refused a record, its data, a name or a file, as one line of
 * text for a person (the zembrix tool prints it after "note: "). Each
 * writes its text into buf as snprintf does (cut to len - 1 bytes and
 * terminated; buf may be NULL when len is 0) and returns the text's whole
 * length: 0, with an empty text, when the cause asked about is not the one
 * at hand, or -1 with errno EINVAL for a missing argument. The library
 * itself prints nothing.
 */

/* The short name of a form: "i4", "i8", "ia4", "ia8", "ia16", "rgba16",
 * "rgba32", "ci4" (rgba, 16, pal 16) or "ci8"; NULL for codes that form
 * none. A static string. */
VOLKRA_API const char *raw_form_name(int32_t fmt, int32_t bpp, int32_t pal);
/* Data of `have` bytes for the record's image: shorter than raw_get_size,
 * lacking the byte of an odd 4-bit image's last pixel, or longer than
 * raw_get_stored_size. subject names the data in the text ("'wall.raw'",
 * "the data"). */
VOLKRA_API int32_t raw_explain_length(const raw_image *img, int64_t have, const char *subject,
                                      char *buf, size_t len);
/* A form that raw_valid_combo refuses. */
VOLKRA_API int32_t raw_explain_combination(int32_t fmt, int32_t bpp, int32_t pal, char *buf,
                                           size_t len);
/* A size outside the model (raw_get_size -1): a negative side, or too many
 * bits. */
VOLKRA_API int32_t raw_explain_size(const raw_image *img, char *buf, size_t len);
/* The first pixel of a colour-indexed record whose index is not below
 * pal_entries; palette names the palette ("the palette 'wall.pal'"). */
VOLKRA_API int32_t raw_explain_index(const raw_image *img, const char *palette, char *buf,
                                     size_t len);
/* The first piece of a name that name_gen_raw refuses, and what it takes. */
VOLKRA_API int32_t raw_explain_name(const char *name, char *buf, size_t len);
/* Why png_to_raw_flags(path, img, flags) refused the file, from its first
 * bytes; shown is the name the text gives (NULL: path), every_png how to
 * read every PNG ("--any-png"). 0 when the file cannot be opened (the
 * open's own error says why). */
VOLKRA_API int32_t raw_explain_png_import(const char *path, const char *shown, uint32_t flags,
                                          const char *every_png, char *buf, size_t len);
/* A size that raw_to_png refuses (libpng's limits on a side). */
VOLKRA_API int32_t raw_explain_png_export(const raw_image *img, char *buf, size_t len);
/* Why png_to_raw_indexed kept no indices: fit as it gave it, shown the
 * file's name, pal the output's palette type, width the image's. */
VOLKRA_API int32_t raw_explain_png_fit(const raw_png_fit *fit, const char *shown, int32_t pal,
                                       int32_t width, char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* LIBVOLKRA_H */
