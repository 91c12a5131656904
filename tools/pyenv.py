"""build/bench-venv: the virtual environment over the toolchain's interpreter and its site
packages into which packages come from PyPI (the benchmark's peers, the granian server).

Each caller installs its own set of packages once and records it in a stamp file of its own,
so that later runs neither fetch again nor wait on the network.
"""
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
VENV = REPO / "build" / "bench-venv"
PYTHON = VENV / "bin" / "python"


def install(packages):
    """Brings `packages` into the environment (creating it), their newest releases from PyPI
    even where the toolchain has them; returns None when that worked, else the reason it did
    not (no network, no pip, no release for this interpreter)."""
    try:
        if not PYTHON.exists():
            subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(VENV)],
                           check=True, capture_output=True, timeout=300)
        # Ignoring the installed copies makes pip fetch every package, or fail when it cannot.
        subprocess.run([str(PYTHON), "-m", "pip", "install", "--upgrade", "--ignore-installed", "--quiet",
                        "--disable-pip-version-check", "--timeout", "15", "--retries", "1", *packages],
                       check=True, capture_output=True, text=True, timeout=900)
        return None
    except subprocess.CalledProcessError as error:
        lines = [line for line in (error.stderr or "").splitlines() if line.strip()]
        return lines[-1].strip() if lines else f"exit status {error.returncode}"
    except (OSError, subprocess.SubprocessError) as error:
        return f"{type(error).__name__}: {error}"


def stamped(name, packages, refresh=False):
    """install(packages) unless the stamp `name` records that it was done; the outcome of an
    attempt ("pypi" or "failed: REASON") is recorded either way."""
    stamp = VENV / f"{name}.stamp"
    wanted = " ".join(packages)
    if not refresh and stamp.exists():
        outcome, _, recorded = stamp.read_text().partition("\n")
        if recorded == wanted:
            return outcome
    reason = install(packages)
    outcome = "pypi" if reason is None else f"failed: {reason}"
    VENV.mkdir(parents=True, exist_ok=True)
    stamp.write_text(f"{outcome}\n{wanted}")
    return outcome
