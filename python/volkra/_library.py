"""The libvolkra shared library: where it is found, and its C functions.

The library is looked for in this order, and the first place that is set is
the only one tried at that step:

1. the environment variable VOLKRA_LIBRARY, the path of the shared library
   (for example build/lib/libvolkra.so of a build tree); when it is set, it
   alone is tried, so that a wrong path is an error rather than a quiet
   fallback;
2. the path recorded when this package was built (see setup.py), when that
   file still exists;
3. the system's search path for libvolkra.so.1 (LD_LIBRARY_PATH, the
   ld.so cache, the default folders).

Every C function that the package calls is one row of PROTOTYPES; functions
that a library of the same soname may lack, having been built before them,
are rows of LATER and raise a VolkraError with ENOSYS when called on a
library without them.
"""

import ctypes
import errno as errno_codes
import functools
import os
from ctypes import POINTER, c_char_p, c_double, c_int, c_int32, c_int64, c_size_t, c_uint8, c_uint16, c_uint32, c_void_p

from ._errors import VolkraError

ENVIRONMENT_VARIABLE = "VOLKRA_LIBRARY"
SONAME = "libvolkra.so.1"


class RawImage(ctypes.Structure):
    """The library's raw_image record."""

    _fields_ = [
        ("fmt", c_int32),
        ("bpp", c_int32),
        ("pal", c_int32),
        ("pal_entries", c_int32),
        ("palette", POINTER(c_uint16)),
        ("width", c_int32),
        ("height", c_int32),
        ("data", POINTER(c_uint8)),
    ]


RECORD = POINTER(RawImage)


class PngFit(ctypes.Structure):
    """raw_png_fit: what png_to_raw_indexed made of a file."""

    _fields_ = [("reason", c_int32), ("entries", c_int32), ("pixel", c_int32), ("index", c_int32)]


class Quality(ctypes.Structure):
    """raw_quality: the figures of rgba32_quality."""

    _fields_ = [("psnr_rgb", c_double), ("psnr_alpha", c_double), ("max_error", c_int32)]


class QualityVisible(ctypes.Structure):
    """raw_quality_visible: the figures of rgba32_quality_visible."""

    _fields_ = [("psnr_rgb", c_double), ("psnr_alpha", c_double), ("seen", c_double),
                ("max_error", c_int32)]


class GuessConstraints(ctypes.Structure):
    """raw_guess_constraints: what a caller knows of data to be guessed."""

    _fields_ = [("fmt", c_int32), ("bpp", c_int32), ("pal", c_int32), ("width", c_int32),
                ("height", c_int32), ("palette", POINTER(c_uint16)), ("pal_entries", c_int32)]


class RawGuess(ctypes.Structure):
    """raw_guess: one interpretation of raw data."""

    _fields_ = [("fmt", c_int32), ("bpp", c_int32), ("pal", c_int32), ("width", c_int32),
                ("height", c_int32), ("score", c_double), ("bytes_left", c_int32),
                ("named", c_int32)]

# volkra_diagnostics_fn: void (*)(const char *line, void *ctx).
DIAGNOSTICS_FN = ctypes.CFUNCTYPE(None, c_char_p, c_void_p)

# name: (result type, argument types). A result of c_void_p stands for a
# pointer that is only tested against NULL.
PROTOTYPES = {
    "raw_get_size": (c_int32, (RECORD,)),
    "raw_get_palsize": (c_int32, (RECORD,)),
    "raw_get_maxpalsize": (c_int32, (RECORD,)),
    "raw_alloc_structures": (c_int, (RECORD,)),
    "raw_clean": (None, (RECORD,)),
    "raw_valid_combo": (c_int, (c_int32, c_int32, c_int32)),
    "raw_to_rgba32": (c_int, (RECORD, RECORD)),
    "rgba32_to_raw": (c_int, (RECORD, RECORD)),
    "name_gen_raw": (c_int32, (c_char_p, RECORD)),
    "raw_gen_name": (c_void_p, (RECORD, c_char_p, c_size_t)),
    "raw_to_png": (c_int, (RECORD, c_char_p)),
    "png_to_raw": (c_int, (c_char_p, RECORD)),
}

# Functions that came after the first interface: a library built before
# them lacks them.
LATER = {
    "raw_get_stored_size": (c_int32, (RECORD,)),
    "volkra_version_string": (c_char_p, ()),
    "png_to_raw_flags": (c_int, (c_char_p, RECORD, c_uint32)),
    "raw_to_png_indexed": (c_int, (RECORD, c_char_p)),
    "png_to_raw_indexed": (c_int, (c_char_p, RECORD, c_int32, POINTER(PngFit))),
    "png_to_raw_indexed_compact": (c_int, (c_char_p, RECORD, c_int32, POINTER(PngFit))),
    "rgba32_to_raw_ex": (c_int, (RECORD, RECORD, c_uint32, POINTER(c_uint16), c_int32)),
    "rgba32_quality": (c_int, (RECORD, RECORD, POINTER(Quality))),
    "rgba32_quality_visible": (c_int, (RECORD, RECORD, POINTER(QualityVisible))),
    "raw_palette_maker_new": (ctypes.c_void_p, (c_uint32,)),
    "raw_palette_maker_add": (c_int, (ctypes.c_void_p, RECORD)),
    "raw_palette_maker_make": (c_int32, (ctypes.c_void_p, c_int32, ctypes.c_char_p)),
    "raw_palette_maker_free": (None, (ctypes.c_void_p,)),
    "raw_form_name": (c_char_p, (c_int32, c_int32, c_int32)),
    "volkra_set_diagnostics": (None, (DIAGNOSTICS_FN, c_void_p)),
    "raw_explain_length": (c_int32, (RECORD, c_int64, c_char_p, c_char_p, c_size_t)),
    "raw_explain_combination": (c_int32, (c_int32, c_int32, c_int32, c_char_p, c_size_t)),
    "raw_explain_size": (c_int32, (RECORD, c_char_p, c_size_t)),
    "raw_explain_index": (c_int32, (RECORD, c_char_p, c_char_p, c_size_t)),
    "raw_explain_name": (c_int32, (c_char_p, c_char_p, c_size_t)),
    "raw_explain_png_import": (c_int32, (c_char_p, c_char_p, c_uint32, c_char_p, c_char_p, c_size_t)),
    "raw_explain_png_export": (c_int32, (RECORD, c_char_p, c_size_t)),
    "raw_explain_png_fit": (c_int32, (POINTER(PngFit), c_char_p, c_int32, c_int32, c_char_p, c_size_t)),
    "raw_explain_palette_alpha": (c_int32, (RECORD, RECORD, c_char_p, c_char_p, c_size_t)),
    "raw_guess_rank": (
        c_int32,
        (POINTER(c_uint8), c_int32, POINTER(GuessConstraints), POINTER(RawGuess), POINTER(RawGuess),
         c_int32),
    ),
}

_recorded_path = None
try:
    from ._built_with import LIBRARY as _recorded_path
except ImportError:  # running from the source tree, not an installed package
    pass


def _locate():
    """The path or name to load, and where it came from."""
    from_environment = os.environ.get(ENVIRONMENT_VARIABLE)
    if from_environment:
        return from_environment, "the environment variable " + ENVIRONMENT_VARIABLE
    if _recorded_path and os.path.exists(_recorded_path):
        return _recorded_path, "the path recorded when the package was built"
    return SONAME, "the system's search path"


class Library:
    """The loaded library and its functions. The library keeps no state and
    every call works on records of its own, so calls from several threads
    run at once (ctypes releases the GIL; errno is kept per thread)."""

    def __init__(self):
        self.path, self.found_by = _locate()
        try:
            self._dll = ctypes.CDLL(self.path, use_errno=True)
        except OSError as e:
            raise OSError(
                errno_codes.ELIBACC,
                f"cannot load libvolkra from {self.path} ({self.found_by}): {e}; "
                f"set {ENVIRONMENT_VARIABLE} to the path of libvolkra.so",
            ) from None
        self._functions = {}
        for table, required in ((PROTOTYPES, True), (LATER, False)):
            for name, (result, arguments) in table.items():
                function = getattr(self._dll, name, None)
                if function is None:
                    if required:
                        raise OSError(errno_codes.ENOSYS, f"{self.path} has no function {name}")
                    continue
                function.restype = result
                function.argtypes = arguments
                self._functions[name] = function

    def has(self, name):
        return name in self._functions

    def function(self, name):
        """The C function, or a VolkraError (ENOSYS) when this library lacks it."""
        try:
            return self._functions[name]
        except KeyError:
            raise VolkraError(
                errno_codes.ENOSYS, name, f"the libvolkra at {self.path} has no {name}"
            ) from None

    def call(self, name, *arguments):
        """Calls a function with errno cleared first: its result and errno."""
        function = self.function(name)
        ctypes.set_errno(0)
        result = function(*arguments)
        return result, ctypes.get_errno()

    def check(self, name, *arguments, explain=None, filename=None):
        """Calls a function whose non-zero result is a failure, raising it
        (with the file concerned, when there is one)."""
        result, error = self.call(name, *arguments)
        if result != 0:
            error = error or errno_codes.EINVAL
            raise VolkraError(error, name, explain() if explain else None, filename)
        return result


@functools.lru_cache(maxsize=None)
def library():
    """The library, loaded on first use."""
    return Library()
