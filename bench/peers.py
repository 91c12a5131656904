"""The peer libraries measured against skelvane.

The newest release of each comes from PyPI into build/bench-venv, a virtual environment
over the toolchain's interpreter and its site packages, installed once and recorded in a
stamp file (`--refresh-peers` fetches again).  When that cannot be done (no network, no
pip), the toolchain's Debian packages of the same libraries are used as they are.
"""

import importlib
import importlib.metadata
import os
import subprocess
import sys
from pathlib import Path

PEERS = ("multidict", "starlette", "werkzeug", "falcon", "http-router")


def _install(venv):
    """Creates the environment and brings the peers to their newest release; tells how it went."""
    python = venv / "bin" / "python"
    try:
        if not python.exists():
            subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                           check=True, capture_output=True, timeout=300)
        # Ignoring the installed copies makes pip fetch every peer, or fail when it cannot.
        subprocess.run([str(python), "-m", "pip", "install", "--upgrade", "--ignore-installed", "--quiet",
                        "--disable-pip-version-check", "--timeout", "15", "--retries", "1", *PEERS],
                       check=True, capture_output=True, timeout=900)
        return "pypi"
    except (OSError, subprocess.SubprocessError):
        return "debian"


def run_with_newest_peers(repo, refresh=False):
    """Re-executes this program under the bench environment's interpreter when it holds the
    peers from PyPI; returns (staying on the current interpreter) otherwise."""
    venv = repo / "build" / "bench-venv"
    if Path(sys.prefix).resolve() == venv.resolve():
        return
    stamp = venv / "peers.stamp"
    wanted = " ".join(PEERS)
    recorded = stamp.read_text().split(" ", 1) if stamp.exists() else []
    if refresh or recorded[1:] != [wanted]:
        outcome = _install(venv)
        venv.mkdir(parents=True, exist_ok=True)
        stamp.write_text(f"{outcome} {wanted}")
        recorded = [outcome]
    if recorded[0] == "pypi":
        python = str(venv / "bin" / "python")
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
