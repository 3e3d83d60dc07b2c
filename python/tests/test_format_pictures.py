"""doc/formats holds what python/make_format_pictures.py makes now."""

import importlib.util

import pytest

import volkra

from conftest import SOURCE


def test_pictures_are_current(tmp_path):
    script = SOURCE / "python" / "make_format_pictures.py"
    found = importlib.util.spec_from_file_location("make_format_pictures", script)
    pictures = importlib.util.module_from_spec(found)
    found.loader.exec_module(pictures)
    pictures.main(tmp_path)
    for form in volkra.FORMATS:
        committed = SOURCE / "doc" / "formats" / f"{form}.png"
        if not committed.exists():
            pytest.fail(f"{committed} is missing: run {script}")
        made = volkra.read_png(tmp_path / f"{form}.png")
        assert made.shape == (128, 128, 4)
        assert (volkra.read_png(committed) == made).all(), f"{committed} is stale: run {script}"
