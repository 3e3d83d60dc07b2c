// libvolkra's C++ layer: what the zembrix tool (cli/) and the tests build on
// beside the C API of libvolkra.h. It is not installed and promises nothing
// to other programs; a change here is a change to the tool's side of the
// library. cli/ includes libvolkra.h, this header and nothing else of lib/.
#pragma once

#include "libvolkra.h"

// volkra::scoped_record: a record whose buffers are released at scope exit.
#include "core/scoped_record.h"

// volkra::output_file: an output file replaced whole or not at all.
#include "output/output_file.h"

// volkra::commit_all: output files put in place together or not at all,
// under a lock between runs; volkra::defer_signal for the tool's signal
// handler; volkra::new_folder: a folder made for outputs, removed on failure.
#include "output/output_set.h"

// volkra::translation: a direct-colour translation of a run of pixels, for
// images read and written in strips; volkra::largest_index of a run of
// indices.
#include "codecs/translation.h"

// volkra::png_export, volkra::png_export_indexed: raw_to_png and
// raw_to_png_indexed that also report the system error of a failed write.
#include "png/png_export.h"
