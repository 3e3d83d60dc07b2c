"""The library's diagnostics: on standard error by default, to a handler
when one is set, and back."""

import numpy as np
import pytest

import volkra


def damaged_png(tmp_path):
    path = tmp_path / "cut.png"
    volkra.write_png(path, np.full((16, 16, 4), 7, dtype=np.uint8))
    data = path.read_bytes()
    path.write_bytes(data[: len(data) - 20])  # cut inside the image data
    return path


def test_a_handler_takes_the_lines_and_none_gives_them_back(tmp_path, capfd):
    path = damaged_png(tmp_path)
    lines = []
    volkra.set_diagnostics(lines.append)
    try:
        with pytest.raises(volkra.VolkraError):
            volkra.read_png(path)
    finally:
        volkra.set_diagnostics(None)
    assert lines and all(isinstance(line, str) for line in lines)
    assert any(line.startswith("libpng error: ") for line in lines), lines
    assert capfd.readouterr().err == ""

    with pytest.raises(volkra.VolkraError):
        volkra.read_png(path)
    assert "libpng error: " in capfd.readouterr().err
