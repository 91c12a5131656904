import importlib
import os
import subprocess
import sys

import pytest


@pytest.fixture
def run_python():
    """Runs a snippet in a fresh interpreter that imports the same build; returns the result."""
    headers = importlib.import_module('skelvane.headers')
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(headers.__file__)))
    env = dict(os.environ)
    env['PYTHONPATH'] = os.pathsep.join(p for p in (package_parent, env.get('PYTHONPATH')) if p)

    def run(code, *options, timeout=120):
        return subprocess.run([sys.executable, *options, '-c', code], capture_output=True, text=True,
                              timeout=timeout, env=env)
    return run
