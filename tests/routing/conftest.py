"""Fixtures shared by the routing tests."""

import subprocess
import sys
import textwrap

import pytest

import skelvane.routing as R
from support import child_env

# Module attributes that the routing code reads at each use and that tests rebind.
_REBINDABLE = ("unquote", "_INT_RX", "_FLOAT_RX", "_UUID_RX")


@pytest.fixture
def module_attrs():
    """The routing module, with the rebindable attributes put back afterwards."""
    saved = {name: getattr(R, name) for name in _REBINDABLE}
    yield R
    for name, value in saved.items():
        setattr(R, name, value)


@pytest.fixture
def run_isolated():
    """Runs a script in a fresh interpreter, so that a crash fails one test instead of the session.

    The script starts with `import skelvane.routing as R`; the child's stdout is returned.
    """

    def run(code, timeout=600):
        script = "import skelvane.routing as R\n" + textwrap.dedent(code)
        proc = subprocess.run(
            [sys.executable, "-X", "faulthandler", "-c", script],
            capture_output=True,
            text=True,
            timeout=timeout,
            env=child_env(R),
        )
        assert proc.returncode == 0, (
            f"child interpreter exited with {proc.returncode}\n"
            f"--- stdout\n{proc.stdout[-4000:]}\n--- stderr\n{proc.stderr[-6000:]}"
        )
        return proc.stdout

    return run


@pytest.fixture
def call_isolated(run_isolated):
    """Calls a module-level function of a test file in a fresh interpreter."""

    def call(path, name, timeout=600):
        out = run_isolated(
            f"""
            import importlib.util
            spec = importlib.util.spec_from_file_location("isolated_scenarios", {str(path)!r})
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            module.{name}()
            print("scenario finished")
            """,
            timeout=timeout,
        )
        assert "scenario finished" in out

    return call
