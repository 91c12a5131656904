import subprocess
import sys

import pytest

import skelvane.headers as H
from support import child_env

# Code that may loop forever on a faulty build (appending to the list it iterates) runs in a
# child process with a bounded address space, so a fault costs one failed test, not the machine.
_CHILD_PRELUDE = """\
import os, resource
if 'asan' not in os.environ.get('LD_PRELOAD', '') and 'ASAN_OPTIONS' not in os.environ:
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
"""


@pytest.fixture
def run_python():
    """Runs a snippet in a fresh interpreter that imports the same build; returns the result."""
    env = child_env(H)

    def run(code, timeout=60):
        return subprocess.run([sys.executable, '-c', _CHILD_PRELUDE + code], capture_output=True,
                              text=True, timeout=timeout, env=env)
    return run


@pytest.fixture
def mixed():
    """Fields with repeated names in several spellings, as handed to the constructor."""
    return H.Headers([
        (b'accept', b'a'),
        (b'X-Token', b'1'),
        (b'ACCEPT', b'b'),
        (b'content-type', b'text/html'),
    ])
