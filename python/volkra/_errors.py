"""What the package raises and warns."""

import os


class VolkraError(OSError):
    """A refused call: errno is the library's (or EINVAL for what the package
    refuses itself, as the tool does), strerror its text, function the C
    function that failed (or the package's own), and explanation the zembrix
    tool's "note: " for the same cause (None where the tool has none)."""

    def __init__(self, errno, function, explanation=None):
        super().__init__(errno, os.strerror(errno))
        self.function = function
        self.explanation = explanation

    def __str__(self):
        text = f"{self.function}: {self.strerror}"
        return f"{text} ({self.explanation})" if self.explanation else text


class VolkraWarning(UserWarning):
    """Something worth knowing about a call that succeeded (the tool's notes
    on success, such as data longer than the image)."""
