/* A C program built against an installed libvolkra through pkg-config: it
 * converts a 2 x 2 RGBA5551 image to 8-bit intensity-alpha and checks every
 * byte of the result, the record's sizes, a file-name property string, a
 * refused conversion, that the library is the version of its headers and
 * the guess of what 8 raw bytes hold. Exit status 0 when all holds. */
#include <libvolkra.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "c_consumer: FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* White opaque, black opaque, red transparent, grey 16/31 opaque; 16-bit
     * pixels most significant byte first. */
    static const uint8_t rgba16[8] = {0xFF, 0xFF, 0x00, 0x01, 0xF8, 0x00, 0x84, 0x21};
    /* Intensity (R + G + B) / 48 in the high half, alpha >> 4 in the low. */
    static const uint8_t expected_ia8[4] = {0xFF, 0x0F, 0x50, 0x8F};
    raw_image src, dst, refused;
    char name[64] = "wall_";

    memset(&src, 0, sizeof src);
    memset(&dst, 0, sizeof dst);
    memset(&refused, 0, sizeof refused);

    src.fmt = RAW_FMT_RGBA;
    src.bpp = 16;
    src.width = 2;
    src.height = 2;
    check(raw_valid_combo(src.fmt, src.bpp, src.pal) == 1, "rgba 16 is a valid combination");
    check(raw_alloc_structures(&src) == 0, "allocating the source");
    check(raw_get_size(&src) == 8, "a 2 x 2 RGBA16 image takes 8 bytes");
    if (src.data != NULL) memcpy(src.data, rgba16, sizeof rgba16);

    dst.fmt = RAW_FMT_IA;
    dst.bpp = 8;
    check(raw_to_raw(&src, &dst) == 0, "raw_to_raw RGBA16 -> IA8");
    check(dst.width == 2 && dst.height == 2, "the output takes the input's size");
    check(raw_get_size(&dst) == 4, "a 2 x 2 IA8 image takes 4 bytes");
    check(dst.data != NULL && memcmp(dst.data, expected_ia8, sizeof expected_ia8) == 0,
          "IA8 bytes are FF 0F 50 8F");

    check(raw_gen_name(&dst, name, sizeof name) == name &&
              strcmp(name, "wall_fmt.ia_bpp.8_w.2_h.2_") == 0,
          "raw_gen_name writes the output's properties");

    /* Intensity has no 16-bit form: refused with EINVAL. */
    refused.fmt = RAW_FMT_I;
    refused.bpp = 16;
    errno = 0;
    check(raw_to_raw(&src, &refused) != 0 && errno == EINVAL, "raw_to_raw refuses i at 16 bpp");

    {
        /* Eight bytes, as 4 x 4 at 4 bits, 4 x 2 at 8, ...: the ranked
         * interpretations, best first, each a valid form whose size fits. */
        raw_guess_constraints known;
        raw_guess ranked[8];
        int32_t n, k;
        memset(&known, 0, sizeof known);
        n = raw_guess_rank(rgba16, (int32_t)sizeof rgba16, &known, NULL, ranked, 8);
        check(n == 8, "raw_guess_rank fills the 8 rows asked for");
        for (k = 0; k < n; ++k) {
            check(raw_valid_combo(ranked[k].fmt, ranked[k].bpp, ranked[k].pal) == 1,
                  "each guess is a valid form");
            check(k == 0 || ranked[k - 1].score >= ranked[k].score, "best first");
        }
        errno = 0;
        check(raw_guess_rank(rgba16, 8, NULL, NULL, ranked, 8) == -1 && errno == EINVAL,
              "raw_guess_rank refuses missing constraints");
    }

    raw_clean(&src);
    raw_clean(&dst);
    raw_clean(&refused);
    check(src.data == NULL && dst.data == NULL, "raw_clean releases the buffers");

    check(strcmp(volkra_version_string(), VOLKRA_VERSION_STRING) == 0,
          "the library is the version of its headers");

    if (failures != 0) return 1;
    puts("c_consumer: ok");
    return 0;
}
