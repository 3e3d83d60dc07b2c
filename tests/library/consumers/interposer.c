/* A C program that defines a function of the same name as one of libvolkra's,
 * raw_clean, as a program may by accident or to trace calls, and links the
 * installed shared library. It shows that the library's calls to its own
 * functions still reach its own: conversions that release temporary records
 * inside the library never call the program's raw_clean, while the program's
 * own calls do, and reach the library's through its symbol version. Exit
 * status 0 when all holds.
 *
 *   interposer scratch-folder */
#define _GNU_SOURCE
#include <libvolkra.h>

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;
static int calls = 0;
static void (*library_raw_clean)(raw_image *img);

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "interposer: FAILED: %s\n", what);
        ++failures;
    }
}

/* The program's own raw_clean: counts the call, then lets the library's do
 * the work, so that nothing leaks whoever calls it. */
void raw_clean(raw_image *img) {
    ++calls;
    library_raw_clean(img);
}

int main(int argc, char **argv) {
    raw_image rgba16, indexed, rgba32, from_png;
    char png[4096];
    void *found;
    int32_t i;

    if (argc != 2) {
        fprintf(stderr, "usage: %s scratch-folder\n", argv[0]);
        return 2;
    }
    snprintf(png, sizeof png, "%s/interposer.png", argv[1]);

    found = dlvsym(RTLD_NEXT, "raw_clean", "VOLKRA_1.0");
    check(found != NULL, "libvolkra exports raw_clean at the symbol version VOLKRA_1.0");
    if (found == NULL) return 1;
    memcpy(&library_raw_clean, &found, sizeof found);

    memset(&rgba16, 0, sizeof rgba16);
    memset(&indexed, 0, sizeof indexed);
    memset(&rgba32, 0, sizeof rgba32);
    memset(&from_png, 0, sizeof from_png);

    /* 4 x 4 RGBA5551 pixels of three colours. */
    rgba16.fmt = RAW_FMT_RGBA;
    rgba16.bpp = 16;
    rgba16.width = 4;
    rgba16.height = 4;
    check(raw_alloc_structures(&rgba16) == 0, "allocating the RGBA16 image");
    for (i = 0; i < 16; ++i) {
        static const uint16_t colours[3] = {0xF801, 0x07C1, 0x003F};
        write_pixel_16(&rgba16, i, colours[i % 3]);
    }

    /* Each of these makes and releases a temporary record inside the
     * library: the RGBA16 image of an indexed output, the expanded image of
     * an indexed input, and the working copy of a PNG export. */
    indexed.fmt = RAW_FMT_RGBA;
    indexed.bpp = 16;
    indexed.pal = RAW_PAL_16;
    check(raw_to_raw(&rgba16, &indexed) == 0 && indexed.pal_entries == 3,
          "raw_to_raw RGBA16 -> 16 colours");
    rgba32.fmt = RAW_FMT_RGBA;
    rgba32.bpp = 32;
    check(raw_to_raw(&indexed, &rgba32) == 0, "raw_to_raw 16 colours -> RGBA32");
    check(raw_to_png(&indexed, png) == 0, "raw_to_png of the indexed image");
    check(png_to_raw(png, &from_png) == 0, "png_to_raw");
    check(from_png.data != NULL && rgba32.data != NULL &&
              memcmp(from_png.data, rgba32.data, 64) == 0,
          "the PNG holds the expanded pixels");
    check(calls == 0, "the library's own calls reach its own raw_clean, not the program's");

    raw_clean(&rgba16);
    raw_clean(&indexed);
    raw_clean(&rgba32);
    raw_clean(&from_png);
    check(calls == 4, "the program's calls reach the program's raw_clean");
    check(rgba16.data == NULL && indexed.palette == NULL && from_png.data == NULL,
          "the library's raw_clean released the buffers");

    if (failures != 0) return 1;
    printf("interposer: ok, %s\n", volkra_version_string());
    return 0;
}
