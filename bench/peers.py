"""The peer libraries measured against skelvane.

The newest release of each comes from PyPI into build/bench-venv (tools/pyenv.py), a virtual
environment over the toolchain's interpreter and its site packages, installed once and
recorded in a stamp file (`--refresh-peers` fetches again).  When that cannot be done (no
network, no pip), the toolchain's Debian packages of the same libraries are used as they are.
"""

import importlib
import importlib.metadata
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
import pyenv  # noqa: E402

PEERS = ("multidict", "starlette", "werkzeug", "falcon", "http-router", "litestar", "msgspec")


def run_with_newest_peers(refresh=False):
    """Re-executes this program under the bench environment's interpreter when it holds the
    peers from PyPI; returns (staying on the current interpreter) otherwise."""
    if Path(sys.prefix).resolve() == pyenv.VENV.resolve():
        return
    if pyenv.stamped("peers", PEERS, refresh) == "pypi":
        python = str(pyenv.PYTHON)
        os.execv(python, [python, os.path.abspath(sys.argv[0]), *sys.argv[1:]])


def load(module_name, *attributes, notes):
    """Imports `module_name` and returns the named attributes, or None (with a note) when
    it does not import: an implementation that is missing is left out of the tables."""
    try:
        module = importlib.import_module(module_name)
        return tuple(getattr(module, name) for name in attributes)
    except Exception as error:
        notes.append(f"{module_name} left out: {type(error).__name__}: {error}")
        return None


def describe(name):
    """('falcon 4.3.1', where it was installed from)."""
    try:
        distribution = importlib.metadata.distribution(name)
    except importlib.metadata.PackageNotFoundError:
        return name, "not installed"
    location = Path(distribution.locate_file("")).resolve()
    in_venv = sys.prefix != sys.base_prefix and location.is_relative_to(Path(sys.prefix).resolve())
    return f"{name} {distribution.version}", "PyPI, in build/bench-venv" if in_venv else "the toolchain's packages"
