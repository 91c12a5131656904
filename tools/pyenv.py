"""The virtual environments over the toolchain's interpreter and its site packages into which
packages come from PyPI:

- build/venv: the package's own dependencies (pyproject.toml), for everything ./dev runs;
- build/bench-venv: the benchmark's peers and the granian server, with the package's
  dependencies too, since the applications served and measured from there import the package.

Each caller installs its own set of packages once and records it in a stamp file of its own,
so that later runs neither fetch again nor wait on the network.

    python3 tools/pyenv.py dependencies    # build/venv made ready; prints its interpreter
"""
import subprocess
import sys
import tomllib
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
VENV = REPO / "build" / "bench-venv"
PYTHON = VENV / "bin" / "python"
RUNTIME_VENV = REPO / "build" / "venv"


def dependencies():
    """The package's own dependencies, as pyproject.toml states them."""
    with open(REPO / "pyproject.toml", "rb") as project:
        return tomllib.load(project)["project"]["dependencies"]


def install(packages, venv=VENV):
    """Brings `packages` into the environment `venv` (creating it), their newest releases from
    PyPI even where the toolchain has them; returns None when that worked, else the reason it
    did not (no network, no pip, no release for this interpreter)."""
    python = venv / "bin" / "python"
    try:
        if not python.exists():
            subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                           check=True, capture_output=True, timeout=300)
        # Ignoring the installed copies makes pip fetch every package, or fail when it cannot.
        subprocess.run([str(python), "-m", "pip", "install", "--upgrade", "--ignore-installed", "--quiet",
                        "--disable-pip-version-check", "--timeout", "15", "--retries", "1", *packages],
                       check=True, capture_output=True, text=True, timeout=900)
        return None
    except subprocess.CalledProcessError as error:
        lines = [line for line in (error.stderr or "").splitlines() if line.strip()]
        return lines[-1].strip() if lines else f"exit status {error.returncode}"
    except (OSError, subprocess.SubprocessError) as error:
        return f"{type(error).__name__}: {error}"


def stamped(name, packages, refresh=False, venv=VENV):
    """install(packages, venv) unless the stamp `name` records that it was done; the outcome of
    an attempt ("pypi" or "failed: REASON") is recorded either way. The package's own
    dependencies come with every set."""
    packages = [*packages, *dependencies()]
    stamp = venv / f"{name}.stamp"
    wanted = " ".join(packages)
    if not refresh and stamp.exists():
        outcome, _, recorded = stamp.read_text().partition("\n")
        if recorded == wanted:
            return outcome
    reason = install(packages, venv)
    outcome = "pypi" if reason is None else f"failed: {reason}"
    venv.mkdir(parents=True, exist_ok=True)
    stamp.write_text(f"{outcome}\n{wanted}")
    return outcome


def runtime_python():
    """The interpreter of build/venv, with the package's dependencies; SystemExit saying why
    when they cannot be had."""
    outcome = stamped("dependencies", [], venv=RUNTIME_VENV)
    if outcome != "pypi":  # a failure is tried again at every call: nothing works without them
        outcome = stamped("dependencies", [], refresh=True, venv=RUNTIME_VENV)
    if outcome != "pypi":
        raise SystemExit(f"the package's dependencies ({' '.join(dependencies())}) are not at hand: {outcome}")
    return RUNTIME_VENV / "bin" / "python"


if __name__ == "__main__":
    if sys.argv[1:] != ["dependencies"]:
        raise SystemExit("usage: python3 tools/pyenv.py dependencies")
    print(runtime_python())
