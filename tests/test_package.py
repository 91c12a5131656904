"""The package's own attributes."""
import tomllib
from pathlib import Path

import skelvane


def test_the_version_is_the_projects():
    project = tomllib.loads((Path(__file__).resolve().parents[1] / "pyproject.toml").read_text())["project"]
    assert skelvane.__version__ == project["version"]
