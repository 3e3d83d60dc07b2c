"""Where the library's diagnostics go: libpng's warnings and errors and the
library's own lines, on standard error unless a handler takes them."""

from ._library import DIAGNOSTICS_FN, library

# The callback that the library holds, kept alive while it does.
_installed = None


def set_diagnostics(handler):
    """Hands each line that the library says ("libpng warning: ...",
    "libpng error: ..." for a damaged file, "libvolkra: ...") to
    handler(line), a str without its newline, instead of printing it on
    standard error; handler None prints them again, and lambda line: None
    silences them. The setting is for the whole process and its threads;
    the handler runs on the thread of the call that says the line. An
    exception it raises cannot pass through the library: ctypes prints it
    and the call goes on."""
    global _installed
    callback = DIAGNOSTICS_FN()  # NULL: standard error
    if handler is not None:
        callback = DIAGNOSTICS_FN(lambda line, _context: handler(line.decode(errors="replace")))
    library().call("volkra_set_diagnostics", callback, None)
    _installed = callback
