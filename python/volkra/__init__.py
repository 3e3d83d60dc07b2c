"""volkra: headerless raw texture images through libvolkra.

    import volkra
    rgba = volkra.decode(data, "rgba", 16, 32, 32)    # 32 x 32 x 4 uint8 array
    ci4, palette = volkra.encode(rgba, "rgba", 16, pal=16)

Every function is a thin call into the libvolkra shared library (found as
volkra.library_path() tells) and gives the bytes that the zembrix tool gives
for the same conversion. A refused call raises VolkraError, an OSError that
carries the library's errno and, where the tool has one, its explanation.
"""

from ._diagnostics import set_diagnostics
from ._encode_options import quality
from ._errors import VolkraError, VolkraWarning
from ._forms import FORMATS
from ._guess import Guess, guess
from ._image import decode, encode, read_png, write_png
from ._indexed_png import read_indexed_png, write_indexed_png
from ._library import library as _load_library
from ._make_palette import make_palette
from ._names import name_from_params, params_from_name

try:
    from ._built_with import VERSION as __version__
except ImportError:  # the source tree
    __version__ = "0+source"


def library_path():
    """The path (or, when the system's search found it, the name) of the
    libvolkra that the package loaded, loading it if need be."""
    return _load_library().path


def library_version():
    """The version of the loaded libvolkra, "MAJOR.MINOR.PATCH"."""
    return _load_library().call("volkra_version_string")[0].decode()


__all__ = [
    "FORMATS",
    "Guess",
    "VolkraError",
    "VolkraWarning",
    "decode",
    "encode",
    "guess",
    "library_path",
    "library_version",
    "make_palette",
    "name_from_params",
    "params_from_name",
    "quality",
    "read_indexed_png",
    "read_png",
    "set_diagnostics",
    "write_indexed_png",
    "write_png",
]
