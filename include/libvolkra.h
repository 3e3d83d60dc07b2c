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
 * Results follow one of two conventions, which each function's text names:
 *   - "errno results": raw_alloc_structures, the pipeline (raw_to_raw,
 *     raw_to_rgba32, rgba32_to_raw) and the plain PNG export (raw_to_png).
 *     0 is success; a call that refuses its arguments returns -1 with errno
 *     EINVAL; one whose inner step failed returns the errno value that the
 *     step left (EINVAL from a codec or the palette expansion, ENOMEM from an
 *     allocation). raw_alloc_structures returns errno's value either way.
 *   - "-1 results": every other function that can fail returns -1 (NULL for
 *     a pointer) and sets errno; success is 0 or the documented value.
 * Read the cause from errno, not from the result. No C++ exception leaves a
 * function: memory that runs out anywhere inside is ENOMEM. The pixel and
 * palette accessors report nothing: out of their reach, reads give 0 and
 * writes are dropped.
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
 * and changes no record (rgba_pal_to_rgba, which stops at an index beyond
 * the palette, says what it has written); so it refuses a record that
 * cannot be what it claims (a negative pal, width or height, more entries
 * than room, a size beyond the model), one of the wrong form for the call,
 * and one record, or two that share a buffer, given as both source and
 * destination of a conversion. A call that fails part way leaves every
 * record consistent: its buffers at least as large as its parameters say,
 * or no buffers; each function says what it leaves in its destination. A
 * source is never changed. A failed import (png_to_raw, png_to_raw_flags,
 * png_to_raw_indexed) leaves its record as it was.
 *
 * Records without buffers. Where a function reads a record's pixels, a
 * record that has dimensions but no pixel buffer reads as all zeros (the
 * codecs, raw_to_rgba32 of a direct form, rgba32_to_raw and
 * rgba32_to_raw_ex, rgba32_quality), except that raw_to_raw, raw_to_raw_ex
 * and the PNG exports refuse one that has pixels; a colour-indexed record
 * without its palette has no colours and is refused where it is expanded.
 * A destination without a pixel buffer takes nothing where a function
 * writes into it (the codecs, the accessors); the conversions that replace
 * their destination's buffers (the pipeline, the options, the imports)
 * need none.
 *
 * Threads. The library keeps no state of its own (and starts threads only
 * within raw_guess_rank, see there). Distinct records may be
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
    uint8_t *data;       /* raw_get_stored_size bytes of packed pixels */
} raw_image;

/* ---- Record (sizes, buffers, valid combinations) ------------------------ */

/* The sizes read the parameters only (no buffer is needed) and never fail;
 * without a record they are 0, except raw_get_stored_size.
 *
 * Bytes of pixel data: n * bpp / 8 direct, n / 2 for pal 16, n for any
 * other pal (8-bit indices), truncated; -1 beyond the size model. */
VOLKRA_API int32_t raw_get_size(const raw_image *img);
/* Bytes of a raw image file of the record: raw_get_size, plus one for a
 * 4-bit image of an odd pixel count; -1 results: -1 with errno EINVAL
 * without a record or beyond the size model. */
VOLKRA_API int32_t raw_get_stored_size(const raw_image *img);
/* Bytes of the palette entries held, which a palette file of them holds: 0
 * without palette type (pal 0), else (bpp * held) / 8 and at most 2 * held,
 * where held is pal_entries kept within 0 and min(pal, 256): so 2 *
 * pal_entries for a colour-indexed image whose entries fit its palette, and
 * never more than its palette buffer holds (pal 16 with pal_entries 40
 * gives 32). */
VOLKRA_API int32_t raw_get_palsize(const raw_image *img);
/* Bytes of palette capacity: 2 * pal (0 for pal 0); -1 for a negative pal
 * or one of 2^27 or more. */
VOLKRA_API int32_t raw_get_maxpalsize(const raw_image *img);
/* Palette capacity in entries: pal. */
VOLKRA_API int32_t raw_get_maxpalentries(const raw_image *img);
/* Drops both buffers and allocates them anew, zero-filled, for the record's
 * parameters: raw_get_stored_size bytes of pixels (a buffer even for 0
 * bytes) and, when pal is not 0, 2 * pal bytes of palette; pal_entries is
 * kept within 0 and min(pal, 256). The record's buffers must be absent or
 * from an earlier allocation. errno results: 0, or errno's value. EINVAL
 * for no record or a negative pal: nothing changed. ENOMEM for a size
 * beyond the model (a negative side included) or a failed allocation: the
 * old buffers are gone, and the record holds no buffers, or its pixel
 * buffer alone when the palette's allocation failed. */
VOLKRA_API int raw_alloc_structures(raw_image *img);
/* Releases both buffers; no other field changes. Nothing for NULL or a
 * record without buffers. */
VOLKRA_API void raw_clean(raw_image *img);
/* 1 when (fmt, bpp, pal) is a form of the table above, else 0. A pal that
 * is not 0 is not looked at: fmt 3 and bpp 16 with any other pal give 1
 * (such a record takes 8-bit indices and min(pal, 256) entries, but only 16
 * and 256 name palette types, and the PNG exports of indices and the option
 * encodings refuse others). */
VOLKRA_API int raw_valid_combo(int32_t fmt, int32_t bpp, int32_t pal);

/* ---- Conversion pipeline ------------------------------------------------ *
 *
 * errno results. The source is read only and must hold its pixels (and,
 * colour-indexed, its palette and pal_entries). The destination's buffers
 * are released and allocated anew for its form (they must be absent or
 * from an earlier allocation); its width and height become the source's,
 * and a colour-indexed destination's pal_entries the entries made. Each
 * refuses (-1, EINVAL, nothing changed) missing or inconsistent records and
 * one record, or two that share a buffer, on both sides.
 */

/* Converts src into the form that dst's fmt, bpp and pal name. Refused
 * (-1, EINVAL): src or dst with fmt or bpp 0, src without a pixel buffer or
 * without pixels (0 x 0 included). Then dst's buffers are released and its
 * width and height set, and a step that fails returns its errno value with
 * dst without buffers: EINVAL for a form of src or dst that does not
 * convert (raw_valid_combo refuses it) and for a colour-indexed src that
 * does not expand (no entries or palette, an index at or beyond
 * pal_entries); ENOMEM, dst then without buffers or with zeroed or partly
 * written ones. */
VOLKRA_API int raw_to_raw(const raw_image *src, raw_image *dst);
/* Makes dst an rgba32 image of src: fmt 3, bpp 32, pal 0 (pal_entries
 * stays), src's dimensions, 4 bytes a pixel. A direct src without pixel
 * buffer decodes as zeros. Refused (-1, EINVAL): a direct src whose fmt has
 * no decoder (not 1 to 3). Once dst is the zero-filled rgba32 record, a step
 * that fails returns EINVAL's value and leaves it so: a direct src whose
 * bpp its format does not take, a colour-indexed one that does not expand
 * (not fmt 3 and bpp 16, no pixels, entries, palette or pixel buffer, an
 * index at or beyond pal_entries). ENOMEM's value, dst an rgba32 record
 * without buffers, when its allocation fails. */
VOLKRA_API int raw_to_rgba32(const raw_image *src, raw_image *dst);
/* Encodes the rgba32 image src (fmt 3, bpp 32) into the form dst's fmt, bpp
 * and pal name. A src without pixel buffer reads as zeros, one of 0 pixels
 * gives an empty image (no entries). Refused (-1, EINVAL): src not fmt 3
 * and bpp 32, a dst form that raw_valid_combo refuses. Then EINVAL's value
 * when src's pal is not 0 (the encoders take none), ENOMEM's value when
 * memory runs out, dst allocated for its form and not or partly filled. */
VOLKRA_API int rgba32_to_raw(const raw_image *src, raw_image *dst);

/* ---- Parameters in file names ------------------------------------------- */

/* Sets the fields named by the properties in a name such as
 * "wall_fmt.rgba_bpp.16_pal.256_w.32_h.32.bin": the name's pieces between
 * underscores that begin "fmt." (rgba, ia, i), "bpp." (4, 8, 16, 32),
 * "pal." (none, 16, 256), "w." or "h." (1 and above); other pieces are
 * ignored, other fields keep their values, a later piece wins. Use it on a
 * record without buffers (or allocate afterwards). The name is read whole
 * before any field is set. Returns 0, or -1 with errno: EINVAL for a
 * missing argument or a value outside those, ERANGE for a number beyond 32
 * bits; a refused name changes nothing. */
VOLKRA_API int32_t name_gen_raw(const char *name, raw_image *img);
/* Appends the record's properties to the zero-terminated text already in
 * buf, a buffer of len bytes, each piece ending in an underscore: "fmt.i_",
 * "fmt.ia_" or "fmt.rgba_"; "bpp.N_"; "pal.16_" or "pal.256_" when pal is
 * 16 or 256 (nothing for any other); "w.N_h.N_". So a 32 x 32 RGBA16 image
 * of 256 colours gives "fmt.rgba_bpp.16_pal.256_w.32_h.32_", which
 * name_gen_raw reads back. Every number is written whole: an image within
 * the size model takes at most 40 characters, any record at most 61, so 64
 * bytes beyond the text always suffice. Returns buf, or NULL with errno
 * EINVAL and buf untouched: no record or buffer, len below 40, fmt not 1 to
 * 3, bpp 0, or a text and pieces that do not fit in len bytes with their
 * terminating zero. */
VOLKRA_API char *raw_gen_name(const raw_image *img, char *buf, size_t len);

/* ---- Pixel and palette access -------------------------------------------
 *
 * Pixel i, 0 <= i < width * height, at the width of the accessor, as the
 * table above lays pixels out; a write stores the value's low bits and
 * leaves the other half of a 4-bit pixel's byte. An accessor reaches only
 * pixels whose bytes lie within the stored size of the record's form
 * (raw_get_stored_size, what raw_alloc_structures allocates), so one of
 * another width than the form's stays inside the buffer: a 16-colour image
 * of n pixels stores (n + 1) / 2 bytes, and read_pixel_16 reaches its
 * pixels 0 to (n + 1) / 4 - 1; write_pixel_32 on a 4 x 4 i8 image reaches
 * pixels 0 to 3. Out of reach,
 * without a record or without a pixel buffer, a read gives 0 (which cannot
 * be told from a stored 0) and a write changes nothing. They look at fmt,
 * bpp and pal only for that bound: the caller picks the accessor of the
 * record's pixels. The accessors never fail and set no errno.
 */

VOLKRA_API uint8_t read_pixel_4(const raw_image *img, int32_t i);
VOLKRA_API uint8_t read_pixel_8(const raw_image *img, int32_t i);
VOLKRA_API uint16_t read_pixel_16(const raw_image *img, int32_t i);
VOLKRA_API uint32_t read_pixel_32(const raw_image *img, int32_t i);
VOLKRA_API void write_pixel_4(raw_image *img, int32_t i, uint8_t value);
VOLKRA_API void write_pixel_8(raw_image *img, int32_t i, uint8_t value);
VOLKRA_API void write_pixel_16(raw_image *img, int32_t i, uint16_t value);
VOLKRA_API void write_pixel_32(raw_image *img, int32_t i, uint32_t value);
/* Entry k, 0 <= k < pal_entries and k < min(pal, 256); 0 otherwise, and
 * without a record or palette buffer. The portable way to an entry,
 * whatever the host's byte order. */
VOLKRA_API uint16_t read_pal(const raw_image *img, int32_t k);
/* Entry k, 0 <= k < min(pal, 256); pal_entries does not change. Dropped
 * otherwise, and without a record or palette buffer. */
VOLKRA_API void write_pal(raw_image *img, int32_t k, uint16_t value);
/* Stores at entry pal_entries and counts it; returns that index, or -1 when
 * the record has no palette or it is full (min(pal, 256) entries). */
VOLKRA_API int32_t append_pal(raw_image *img, uint16_t value);

/* ---- Codecs: source first, destination (allocated) second ---------------
 *
 * Between rgba32 (fmt 3, bpp 32, pal 0) and a direct form of the function's
 * format: rgba at 16 or 32 bits, i at 4 or 8, ia at 4, 8 or 16, pal 0 on
 * both sides. Both records allocated for their forms, with the same pixel
 * count (only the products are compared: 4 x 8 fits 8 x 4); nothing is
 * allocated and no field changes: only dst's pixels are written. A source
 * without pixel buffer reads as zeros, a destination without one takes
 * nothing. Returns 0, or -1 with errno EINVAL and dst unchanged for a
 * record of another form, unequal pixel counts, a missing or inconsistent
 * record, or one record (or a shared buffer) on both sides.
 */

VOLKRA_API int rgba32_to_rgba(const raw_image *src, raw_image *dst);
VOLKRA_API int rgba_to_rgba32(const raw_image *src, raw_image *dst);
VOLKRA_API int rgba32_to_i(const raw_image *src, raw_image *dst);
VOLKRA_API int i_to_rgba32(const raw_image *src, raw_image *dst);
VOLKRA_API int rgba32_to_ia(const raw_image *src, raw_image *dst);
VOLKRA_API int ia_to_rgba32(const raw_image *src, raw_image *dst);

/* ---- Palettes ----------------------------------------------------------- */

/* Expands a colour-indexed image into an RGBA16 image of the same size:
 * pixel i of dst becomes the palette entry that src's index i names. src:
 * fmt 3, bpp 16, pal not 0, at least one pixel and one entry, both buffers;
 * dst: fmt 3, bpp 16, pal 0, allocated, src's pixel count; no field
 * changes. Returns 0, or -1 with errno EINVAL: for those conditions unmet
 * nothing is written; an index at or beyond pal_entries stops the
 * expansion at its pixel, after the pixels before it have been written (the
 * rest keep what they held). */
VOLKRA_API int rgba_pal_to_rgba(const raw_image *src, raw_image *dst);
/* Reduces an RGBA16 image (src: fmt 3, bpp 16, pal 0) to at most min(pal,
 * 256) colours of dst, which has pal not 0, src's pixel count and, when
 * there are pixels, both buffers allocated (indices of 4 bits for pal 16,
 * else 8): dst becomes fmt 3, bpp 16, with entries 0 to pal_entries - 1 and
 * every index written, its other fields unchanged. A src without pixel
 * buffer reads as zeros. Returns 0, or -1 with errno: EINVAL for those
 * conditions unmet, nothing changed; ENOMEM when its working memory cannot
 * be had, dst consistent with its pixels and entries not all written. */
VOLKRA_API int rgba_to_rgba_pal(const raw_image *src, raw_image *dst);

/* ---- PNG ----------------------------------------------------------------
 *
 * What the exports (raw_to_png, raw_to_png_indexed) do to the file system.
 * A path that names a regular file, or nothing yet, is written to a new
 * temporary file in the same folder, ".NAME.volkra-XXXXXX" beside NAME
 * (".volkra-XXXXXX" when the longer name does not fit; for a symbolic link,
 * beside the file it points to, and the link stays), created with
 * O_EXCL. Only a complete file, written and closed, is renamed over the
 * target, so a failed export leaves the target as it was and removes its
 * temporary; a process killed meanwhile leaves the temporary behind. The
 * new file keeps the permission bits of the file it replaces (a new one
 * gets 0666 less the umask); it is a new file, so its owner and group are
 * the caller's, ACLs and extended attributes are not carried over, and
 * hard links to the old file keep the old content. An existing file must
 * be writable, else the open's error. A device, FIFO or terminal, or a
 * symbolic link to a file that does not exist, is written directly; an
 * existing file beside which no temporary can be made (a read-only folder)
 * is written in place and cut to its new length at the end. Nothing is
 * synced to the disk. errno: the open's (ENOENT, ENOTDIR, EACCES, EISDIR,
 * EROFS, ...), the write's, close's or rename's (ENOSPC, EDQUOT, EIO, ...),
 * EINVAL, ENOMEM.
 */

/* Writes img, of any form that raw_valid_combo takes (a colour-indexed one
 * through its palette), as an 8-bit RGBA, non-interlaced PNG file: the
 * chunks IHDR, IDAT and IEND. img is read only. errno results: 0; -1 with
 * EINVAL, nothing made, for a missing record or path, an empty path, an
 * inconsistent record or a form that raw_valid_combo refuses; EINVAL's
 * value, nothing made, when img cannot be decoded (pixels but no pixel
 * buffer, a colour-indexed one that does not expand, as raw_to_rgba32
 * says); ENOMEM when memory runs out (libpng's included), as its value, or
 * as -1 when the file's stream could not be had; -1 with the file system's
 * errno (above); -1 with EINVAL after any other fatal libpng error, such as
 * a side of 0 or beyond libpng's limits (libpng's message goes to the
 * diagnostics). */
VOLKRA_API int raw_to_png(const raw_image *img, const char *path);
/* Reads an RGB or RGBA PNG file (8 or 16 bits per sample, not interlaced;
 * a 16-bit sample keeps its high byte, RGB pixels are opaque, no tRNS,
 * gamma or background) into img as rgba32, whose buffers it replaces (pal
 * 0, no palette). -1 results: -1 with the open's errno when the file
 * cannot be opened, else with EINVAL for every failure: not a PNG, another
 * colour type or depth, an interlaced file (with the diagnostic
 * "libvolkra: FILE: FUNCTION: LINE: interlaced png not supported"), a
 * damaged file (libpng's message goes to the diagnostics), 2^26 pixels or
 * more, memory that runs out. A failed call leaves img as it was. */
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

/* Reads a PNG file into img as rgba32, whose buffers it replaces. flags 0
 * is png_to_raw itself. With RAW_PNG_ANY every valid PNG is read, and an
 * 8- or 16-bit RGB or RGBA file without tRNS and not interlaced gives what
 * png_to_raw gives; -1 results: 0, or -1 with errno: the open's, the
 * read's when the file cannot be read (EISDIR for a folder), EINVAL
 * (arguments, an unknown flag, no PNG signature, a fatal libpng error,
 * whose message goes to the diagnostics, or 2^26 pixels or more) or ENOMEM
 * (memory that runs out, libpng's included). A failed call leaves img as
 * it was. */
VOLKRA_API int png_to_raw_flags(const char *path, raw_image *img, uint32_t flags);

/* Writes img as a PNG file. A colour-indexed image becomes an indexed PNG
 * (colour type 3) of bit depth 4 for pal 16 and 8 for pal 256: PLTE holds
 * the pal_entries entries widened as the expansion widens them, tRNS their
 * alpha (0 or 255) up to the last transparent entry when any is, and the
 * pixels are the indices unchanged. Any other image is written as
 * raw_to_png writes it. img is read only; the file system as above. -1
 * results: 0, or -1 with errno. EINVAL, nothing made: what raw_to_png
 * refuses or cannot decode, a pal other than 16 or 256, a record that
 * raw_to_png cannot expand (an index at or beyond pal_entries, no pixels,
 * no palette) and one whose pal_entries exceeds pal; after a fatal libpng
 * error, as in raw_to_png. ENOMEM when memory runs out; the file system's
 * errno. */
VOLKRA_API int raw_to_png_indexed(const raw_image *img, const char *path);

/* What png_to_raw_indexed made of the file (raw_png_fit.reason). */
enum {
    RAW_PNG_KEPT = 0,             /* indices and palette kept */
    RAW_PNG_NOT_INDEXED = 1,      /* not colour type 3 */
    RAW_PNG_TOO_MANY_ENTRIES = 2, /* PLTE holds more entries than pal */
    RAW_PNG_INDEX_BEYOND = 3,     /* a pixel's index is not below PLTE's length */
    RAW_PNG_COMPACTED = 4         /* png_to_raw_indexed_compact: indices kept, the
                                   * unused entries of PLTE dropped */
};

typedef struct raw_png_fit {
    int32_t reason;  /* RAW_PNG_* above */
    int32_t entries; /* PLTE's entries; 0 when not indexed */
    int32_t pixel;   /* RAW_PNG_INDEX_BEYOND: the first such pixel; else -1 */
    int32_t index;   /* RAW_PNG_INDEX_BEYOND: its index; RAW_PNG_COMPACTED: the
                      * number of entries kept; else -1 */
} raw_png_fit;

/* Reads a PNG file, in one pass. When it is indexed, PLTE holds at most pal
 * (16 or 256) entries and every index is below PLTE's length, img becomes a
 * colour-indexed image of that pal with the file's indices, and its palette
 * the PLTE entries with their tRNS alpha narrowed to RGBA5551 as
 * rgba32_to_rgba narrows (channel >> 3, alpha >> 7); pal_entries is PLTE's
 * length. Otherwise img becomes rgba32 as png_to_raw_flags with RAW_PNG_ANY
 * makes it. Either way img's buffers are replaced. On success *fit (when
 * fit is not NULL) says which and why. -1 results: returns and fails as
 * png_to_raw_flags with RAW_PNG_ANY; EINVAL also for a pal other than 16 or
 * 256. A failed call leaves img and *fit as they were. */
VOLKRA_API int png_to_raw_indexed(const char *path, raw_image *img, int32_t pal,
                                  raw_png_fit *fit);
/* As png_to_raw_indexed, and also when PLTE holds more than pal entries but
 * the pixels use at most pal of them (none beyond PLTE): img keeps the image
 * exactly, its palette the used entries in PLTE's order and its indices
 * renumbered to them; fit->reason is then RAW_PNG_COMPACTED, fit->entries
 * PLTE's length and fit->index the number of entries kept. */
VOLKRA_API int png_to_raw_indexed_compact(const char *path, raw_image *img, int32_t pal,
                                          raw_png_fit *fit);

/* ---- PNG: compression ----------------------------------------------------
 *
 * raw_to_png and raw_to_png_indexed compress as libpng does by default.
 * These write the same image, the same pixels in the same chunks, compressed
 * as asked:
 *
 * RAW_PNG_COMPRESSION_DEFAULT: libpng's defaults, byte for byte what
 *   raw_to_png and raw_to_png_indexed write.
 * RAW_PNG_COMPRESSION_FAST: zlib's level 1, each row filtered with None,
 *   Sub or Up as libpng chooses: several times faster than the default on a
 *   photograph, for quick iteration, at a somewhat larger file.
 * RAW_PNG_COMPRESSION_SMALL: the smallest of a few encodings (libpng's
 *   default; zlib's level 9 with no filter; zlib's level 9 with libpng
 *   choosing among all five filters), for shipping: never larger than the
 *   default, and several times slower. The encodings are made in memory.
 *
 * img is read only; the file system as for the exports above (small writes
 * only the encoding it keeps). Any other compression is refused with EINVAL
 * (-1) before anything else; otherwise results and errno are those of
 * raw_to_png and raw_to_png_indexed.
 */
enum {
    RAW_PNG_COMPRESSION_DEFAULT = 0,
    RAW_PNG_COMPRESSION_FAST = 1,
    RAW_PNG_COMPRESSION_SMALL = 2
};

VOLKRA_API int raw_to_png_compressed(const raw_image *img, const char *path,
                                     int32_t compression);
VOLKRA_API int raw_to_png_indexed_compressed(const raw_image *img, const char *path,
                                             int32_t compression);

/* ---- Version of the running library -------------------------------------- */

/* The version of the library a program runs with, as VOLKRA_VERSION_STRING
 * ("MAJOR.MINOR.PATCH"); a static string. It cannot fail. */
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
 *   the squared error against the 8-bit image small where it is seen (Wu's
 *   variance split of the RGBA5551 cube refined by k-means rounds, alpha bit
 *   kept, each pixel weighted by its alpha), deterministic; when the image
 *   has no more distinct RGBA5551 values than the palette holds, exactly
 *   those; never more entries than distinct values. The pixels of one
 *   RGBA5551 value go to the entry of least squared distance from their
 *   mean.
 * RAW_ENCODE_DITHER: colour-indexed outputs choose their indices by
 *   Floyd-Steinberg error diffusion (serpentine rows, starting left to
 *   right), whatever the palette's source: each 8-bit pixel plus the error
 *   that reached it is narrowed as the encoder narrows and goes to the entry
 *   that a plain pixel of that value would take; the difference passes on
 *   in sixteenths (7 ahead, 3, 5 and 1 below). Alpha is not diffused.
 * palette, entries: a palette that a colour-indexed output takes unchanged,
 *   1 to dst->pal RGBA5551 values (NULL and 0 for none). The entries are
 *   stored as a palette file and raw_image.palette store them: entry k is
 *   the bytes 2k (low) and 2k + 1 (high), whatever the host's byte order,
 *   so the bytes of a palette file, or another record's palette, are passed
 *   as they are (and dst's own palette may be given: it is copied first).
 *   Every pixel, narrowed to RGBA5551 as the encoder narrows, goes to the
 *   nearest entry by the default quantizer's distance, the sum of the
 *   absolute differences of the widened channels.
 *
 * Wherever a palette is matched, a pixel goes to an entry of its own alpha
 * bit when there is one, and of equal distances to the lowest index.
 *
 * Transparent pixels (alpha below 128) show no colour. When the image has
 * more distinct RGBA5551 values than the palette holds (for a given
 * palette: a value that is not an entry), every transparent pixel takes one
 * transparent entry, and dithering neither gives it error nor takes any
 * from it: RAW_ENCODE_BEST_PALETTE makes exactly one, of the mean colour of
 * the visible pixels beside transparent ones (left, right, above, below),
 * and a given palette or the default quantizer's (when dithered) gives its
 * transparent entry nearest to that colour. Without a transparent entry,
 * and when every value fits, each pixel is matched alone.
 *
 * The records are those of raw_to_raw and rgba32_to_raw: src read only,
 * dst's buffers replaced for the form its fmt, bpp and pal name. -1
 * results, even without options: 0, or -1 with errno. EINVAL (nothing
 * changed): unknown flags; a palette together with
 * RAW_ENCODE_BEST_PALETTE; a palette, RAW_ENCODE_DITHER or
 * RAW_ENCODE_BEST_PALETTE for a direct-colour dst; any option for a dst
 * whose pal is not 0, 16 or 256; entries out of range; every refusal of the
 * plain conversion;
 * and, for raw_to_raw_ex, all that would fail the plain conversion after it
 * released dst: a form of src or dst that does not convert, a
 * colour-indexed src that does not expand. ENOMEM: memory that runs out
 * (for raw_to_raw_ex also a working copy beyond the size model, with
 * nothing changed); dst then consistent, without buffers or with zeroed or
 * partly written ones. raw_to_raw_ex refuses a src without pixel buffer, as
 * raw_to_raw does; for rgba32_to_raw_ex one reads as zeros, as in
 * rgba32_to_raw, and one of 0 pixels gives an empty image.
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

/* How far test lies from reference, two rgba32 images (fmt 3, bpp 32, pal
 * 0) of the same width and height with at least one pixel: PSNR = 10
 * log10(255^2 / mean squared difference). Both are read only; one without
 * pixel buffer reads as zeros. -1 results: 0, with *quality filled, or -1
 * with errno EINVAL (a missing argument, an inconsistent record, another
 * form, other sides, no pixels) and *quality unchanged. */
VOLKRA_API int rgba32_quality(const raw_image *reference, const raw_image *test,
                              raw_quality *quality);

/* The figures of what is seen, as the zembrix tool's --report gives them. */
typedef struct raw_quality_visible {
    double psnr_rgb;   /* dB over R, G and B, each pixel's squared error weighted by
                        * the lesser of its two alphas (so the colour under a fully
                        * transparent pixel of either image counts for nothing);
                        * INFINITY when no colour that is seen differs */
    double psnr_alpha; /* dB over A, every pixel, as rgba32_quality gives it */
    double seen;       /* the sum of the weights over 255: how many pixels' worth of
                        * colour is seen, 0 to width x height */
    int32_t max_error; /* the largest difference of alpha, or of a colour channel of
                        * a pixel whose weight is not 0, 0 to 255 */
} raw_quality_visible;

/* How far test lies from reference where it is seen: the mean squared
 * colour error is the sum over pixels of min(alpha, alpha') x (squared
 * differences of R, G and B), over 3 x the sum of min(alpha, alpha'); PSNR
 * = 10 log10(255^2 / that mean). An opaque pair gives rgba32_quality's
 * colour figure. The same records as rgba32_quality; returns 0, or -1 with
 * errno EINVAL, quality unchanged. */
VOLKRA_API int rgba32_quality_visible(const raw_image *reference, const raw_image *test,
                                      raw_quality_visible *quality);

/* ---- One palette for many images ----------------------------------------
 *
 * The palette that RAW_ENCODE_BEST_PALETTE would give one image made of all
 * the images added, each pixel of each image weighing alike, in the order
 * they were added: for a set of textures that share one palette, which
 * raw_to_raw_ex with that palette then maps each of them to. The images are
 * read when they are added and need not be kept. */
typedef struct raw_palette_maker raw_palette_maker;

/* A maker for images narrowed as flags ask: RAW_ENCODE_ROUND, and
 * RAW_ENCODE_BEST_PALETTE, which it implies. NULL with errno EINVAL (another
 * flag) or ENOMEM. Free it with raw_palette_maker_free. */
VOLKRA_API raw_palette_maker *raw_palette_maker_new(uint32_t flags);
/* Adds the pixels of img, a record of any form with its pixels (and
 * palette, when colour-indexed), read only. Returns 0, or -1 with errno:
 * EINVAL for what raw_to_rgba32 refuses (a missing pointer, a form without
 * a decoder, an index beyond the palette, ...) or a record that claims
 * pixels without holding them; ENOMEM. A failed call adds nothing. */
VOLKRA_API int raw_palette_maker_add(raw_palette_maker *maker, const raw_image *img);
/* Writes the palette of at most pal (16 or 256) entries for every image
 * added into palette, 2 x pal bytes, each entry low byte first as a palette
 * file holds it, and returns the number of entries (0 when no pixel was
 * added), or -1 with errno EINVAL or ENOMEM. The maker is not changed: it
 * may be asked again, for another pal. */
VOLKRA_API int32_t raw_palette_maker_make(const raw_palette_maker *maker, int32_t pal,
                                          uint8_t *palette);
/* Frees a maker (NULL: nothing). */
VOLKRA_API void raw_palette_maker_free(raw_palette_maker *maker);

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
    const uint16_t *palette; /* entries stored as raw_image.palette stores them:
                              * entry k the bytes 2k (low) and 2k + 1 (high) */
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
 * larger) are coded in full and returned. Called on the process's main
 * thread, a ranking codes a large batch of readings on up to eight threads
 * of its own, which end before it returns (the result is the same as on
 * one thread); called on any other thread, it stays on that thread.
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
/* It cannot fail. */
VOLKRA_API void volkra_set_diagnostics(volkra_diagnostics_fn fn, void *ctx);

/* ---- Explanations --------------------------------------------------------
 *
 * Why a call refused a record, its data, a name or a file, as one line of
 * text for a person (the zembrix tool prints it after "note: "). Each
 * writes its text into buf as snprintf does (cut to len - 1 bytes and
 * terminated; buf may be NULL when len is 0) and returns the text's whole
 * length: 0, with an empty text, when the cause asked about is not the one
 * at hand. -1 results: -1 with errno EINVAL for a missing argument (or buf
 * NULL with len above 0), ENOMEM when memory runs out, buf untouched. The
 * records are read only and need no buffers. The library itself prints
 * nothing.
 */

/* The short name of a form: "i4", "i8", "ia4", "ia8", "ia16", "rgba16",
 * "rgba32", "ci4" (rgba, 16, pal 16) or "ci8"; NULL with errno EINVAL for
 * codes that form none. A static string. */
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
/* What a given palette did to alpha: src the image converted (any form)
 * and dst the colour-indexed result, of the same pixel count; palette names
 * the palette ("the palette 'level.pal'"). When the palette has no entry of
 * one alpha bit and pixels of src have that alpha (transparent: below 128),
 * how many of them changed their alpha in dst. 0 for any other pair. Also
 * -1 with errno ENOMEM. */
VOLKRA_API int32_t raw_explain_palette_alpha(const raw_image *src, const raw_image *dst,
                                             const char *palette, char *buf, size_t len);
/* Why png_to_raw_indexed kept no indices: fit as it gave it, shown the
 * file's name, pal the output's palette type, width the image's. */
VOLKRA_API int32_t raw_explain_png_fit(const raw_png_fit *fit, const char *shown, int32_t pal,
                                       int32_t width, char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* LIBVOLKRA_H */
