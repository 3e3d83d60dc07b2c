"""The order in which the package looks for libvolkra: the environment
variable, the path recorded at build time, the system's search path."""

import errno
import os
import subprocess
import sys

import pytest

import volkra
from volkra import _library

LOADED = volkra.library_path()


def where_found(environment, before=""):
    """What a fresh interpreter with this environment loads: path, how."""
    env = {k: v for k, v in os.environ.items() if k not in ("VOLKRA_LIBRARY", "LD_LIBRARY_PATH")}
    package_root = os.path.dirname(os.path.dirname(volkra.__file__))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_root, env.get("PYTHONPATH")]))
    env.update(environment)
    script = (f"{before}\nfrom volkra import _library\nlib = _library.library()\n"
              "print(lib.path); print(lib.found_by); print(lib.call('raw_valid_combo', 3, 16, 256)[0])")
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines(), done.stderr


def test_environment_variable_first():
    status, (path, how, valid), _ = where_found({"VOLKRA_LIBRARY": os.path.abspath(LOADED)})
    assert (status, path, how, valid) == (
        0, os.path.abspath(LOADED), "the environment variable VOLKRA_LIBRARY", "1")


def test_environment_variable_alone_when_set():
    status, out, err = where_found({"VOLKRA_LIBRARY": "/nonexistent/libvolkra.so"})
    assert status != 0 and out == []
    assert "cannot load libvolkra from /nonexistent/libvolkra.so (the environment variable" in err


def test_recorded_path_next():
    if _library._recorded_path is None:
        pytest.skip("the package runs from its source folder: no path was recorded")
    status, (path, how, _), _ = where_found({})
    assert (status, path, how) == (0, _library._recorded_path,
                                   "the path recorded when the package was built")


def test_system_search_path_last():
    folder = os.path.dirname(os.path.abspath(LOADED))
    if not os.path.exists(os.path.join(folder, _library.SONAME)):
        pytest.skip(f"no {_library.SONAME} beside {LOADED}")
    forget = "import volkra._library as L\nL._recorded_path = None"
    status, (path, how, valid), _ = where_found({"LD_LIBRARY_PATH": folder}, before=forget)
    assert (status, path, how, valid) == (0, "libvolkra.so.1", "the system's search path", "1")


def test_version_is_the_tools(zembrix):
    version = volkra.library_version()
    done = subprocess.run([zembrix, "--version"], capture_output=True, text=True, check=True)
    assert f"(libvolkra {version}," in done.stdout
    if volkra.__version__ != "0+source":
        assert version == volkra.__version__


def test_a_later_function_that_the_library_lacks(monkeypatch):
    monkeypatch.setitem(_library.LATER, "volkra_function_of_the_future", (None, ()))
    lib = _library.Library()
    assert lib.has("raw_to_rgba32") and not lib.has("volkra_function_of_the_future")
    with pytest.raises(volkra.VolkraError) as caught:
        lib.call("volkra_function_of_the_future")
    assert caught.value.errno == errno.ENOSYS
    assert caught.value.explanation == f"the libvolkra at {lib.path} has no volkra_function_of_the_future"
