"""scripts/screenshots.sh makes README's pictures anew: run into a
temporary folder, it must take both, the same size as the committed ones in
docs/, of windows with the titles players see. No pixel comparison: fonts
differ from machine to machine."""

import os
import subprocess
from pathlib import Path

import pytest

from helpers import picture_size

SOURCE = Path(__file__).resolve().parent.parent
TITLES = {"console.png": "C:\\Games\\DUVO\\duvo-portmapper.exe",
          "message-box.png": "duvo-portmapper"}

pytestmark = pytest.mark.skipif(os.environ.get("DUVO_WINE_ARCH", "x64") != "x64",
                                reason="the pictures are the x64 .exe's")


def test_screenshots_script_makes_both_pictures(tmp_path):
    # Given as a relative path, the folder is the caller's, not the project's.
    result = subprocess.run(["bash", str(SOURCE / "scripts" / "screenshots.sh"), "pictures"],
                            cwd=tmp_path, capture_output=True, text=True, timeout=900)
    assert result.returncode == 0, result.stderr
    out = tmp_path / "pictures"
    assert result.stdout.splitlines() == [str(out / name) for name in TITLES]
    for name, title in TITLES.items():
        assert picture_size(out / name) == picture_size(SOURCE / "docs" / name), name
        assert (out / (name + ".title")).read_text() == title
