import asyncio
import importlib
import os
import subprocess
import sys

import pytest

from support import child_env


@pytest.fixture(scope='session')
def binder():
    """The test module that binds the message model as the writers do and calls it natively."""
    return importlib.import_module('_probe_model_binder')


@pytest.fixture
def run_python(binder):
    """Runs a snippet in a fresh interpreter that imports the same build and the test modules."""
    env = child_env(importlib.import_module('skelvane.contents'))
    prelude = f'import sys\nsys.path.insert(0, {os.path.dirname(binder.__file__)!r})\n'

    def run(code):
        return subprocess.run([sys.executable, '-c', prelude + code], capture_output=True, text=True,
                              timeout=120, env=env)
    return run


def collect(iterable):
    """Every item of an asynchronous iterable, gathered on a fresh event loop."""
    async def gather():
        return [item async for item in iterable]
    return asyncio.run(gather())
