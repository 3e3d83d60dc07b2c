"""What the package raises and warns."""

import errno as errno_codes
import os


class VolkraError(OSError):
    """A refused call: errno is the library's (or EINVAL for what the package
    refuses itself, as the tool does), strerror its text, function the C
    function that failed (or the package's own), explanation the zembrix
    tool's "note: " for the same cause (None where the tool has none), and
    filename the file concerned, where there is one. As for Python's own
    errors, the errno gives the subclass: a missing file is also a
    FileNotFoundError, a folder given as a file an IsADirectoryError, and so
    on."""

    def __new__(cls, errno, function, explanation=None, filename=None):
        if cls is VolkraError:
            cls = _BY_ERRNO.get(errno, cls)
        return super().__new__(cls, errno, os.strerror(errno))

    def __init__(self, errno, function, explanation=None, filename=None):
        super().__init__(errno, os.strerror(errno))
        self.filename = filename
        self.function = function
        self.explanation = explanation

    def __str__(self):
        text = f"{self.function}: {self.strerror}"
        if self.filename is not None:
            text += f": {os.fsdecode(self.filename)!r}"
        return f"{text} ({self.explanation})" if self.explanation else text


# The VolkraError of each errno that Python gives a subclass of OSError.
_BY_ERRNO = {
    code: type(f"Volkra{base.__name__}", (VolkraError, base), {"__module__": __name__})
    for code, base in (
        (errno_codes.ENOENT, FileNotFoundError),
        (errno_codes.EEXIST, FileExistsError),
        (errno_codes.EISDIR, IsADirectoryError),
        (errno_codes.ENOTDIR, NotADirectoryError),
        (errno_codes.EACCES, PermissionError),
        (errno_codes.EPERM, PermissionError),
    )
}


class VolkraWarning(UserWarning):
    """Something worth knowing about a call that succeeded (the tool's notes
    on success, such as data longer than the image)."""
