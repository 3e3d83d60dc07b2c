"""Builds the volkra package: `pip install ./python` (offline: setuptools,
numpy and pytest are Debian's python3-setuptools, python3-numpy and
python3-pytest).

The package records, in volkra/_built_with.py of the built package, the
version of this tree and the libvolkra shared library to load, taken when it
is built from
  - the environment variable VOLKRA_LIBRARY (the library's path), or else
  - pkg-config's volkra.pc (PKG_CONFIG_PATH applies): <libdir>/libvolkra.so.<major>;
  - none, when neither is there: the package then loads libvolkra.so.1 from
    the system's search path (or VOLKRA_LIBRARY at run time).
"""

import os
import re
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def tree_version():
    """The version of the zembrix tree this package belongs to."""
    with open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8") as cmake:
        return re.search(r"project\(zembrix VERSION ([0-9.]+)", cmake.read()).group(1)


def library_to_record():
    given = os.environ.get("VOLKRA_LIBRARY")
    if given:
        return os.path.abspath(given)
    try:
        libdir, version = (
            subprocess.run(
                ["pkg-config", option, "volkra"], check=True, capture_output=True, text=True
            ).stdout.strip()
            for option in ("--variable=libdir", "--modversion")
        )
    except (OSError, subprocess.CalledProcessError):
        return None
    return os.path.normpath(os.path.join(libdir, "libvolkra.so." + version.split(".")[0]))


class build_py_recording(build_py):
    """build_py that also writes volkra/_built_with.py."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "volkra", "_built_with.py")
        with open(target, "w", encoding="utf-8") as out:
            out.write("# Written when the package was built (setup.py).\n")
            out.write(f"VERSION = {tree_version()!r}\n")
            out.write(f"LIBRARY = {library_to_record()!r}\n")


setup(
    name="volkra",
    version=tree_version(),
    description="Headerless raw texture images through libvolkra (ctypes)",
    packages=["volkra"],
    python_requires=">=3.9",
    install_requires=["numpy"],
    cmdclass={"build_py": build_py_recording},
)
