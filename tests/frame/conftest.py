import importlib
import subprocess
import sys

import pytest

from support import child_env


@pytest.fixture
def run_python():
    """Runs a snippet in a fresh interpreter that imports the same build; returns the result."""
    env = child_env(importlib.import_module('skelvane.headers'))

    def run(code, *options, timeout=120):
        return subprocess.run([sys.executable, *options, '-c', code], capture_output=True, text=True,
                              timeout=timeout, env=env)
    return run
