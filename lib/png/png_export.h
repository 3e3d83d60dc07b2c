// PNG exports that also report the system error behind a failed write, and
// the indexed import with or without compaction.
#pragma once

#include "libvolkra.h"
#include "output/output_file.h"

namespace volkra {

// raw_to_png, which also gives the errno of a failed write or close of the
// file (0 when none failed): the result of a fatal libpng error is EINVAL
// whatever its cause. `compression` is one of RAW_PNG_COMPRESSION_*.
int png_export(const raw_image *img, const char *path, int *system_error,
               int32_t compression = RAW_PNG_COMPRESSION_DEFAULT);

// png_export into `file`, which it opens for `path`, writes and closes but
// does not commit: the caller puts it in place, alone or with other files
// (commit_all). Until then the target is untouched.
int png_export_into(const raw_image *img, const char *path, output_file &file,
                    int *system_error, int32_t compression = RAW_PNG_COMPRESSION_DEFAULT);

// raw_to_png_indexed, which gives that errno as png_export does.
int png_export_indexed(const raw_image *img, const char *path, int *system_error,
                       int32_t compression = RAW_PNG_COMPRESSION_DEFAULT);

// png_to_raw_indexed, and with `compacting` png_to_raw_indexed_compact.
int png_import_indexed(const char *path, raw_image *img, int32_t pal, raw_png_fit *fit,
                       bool compacting);

}  // namespace volkra
