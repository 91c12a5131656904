"""The example application (examples/app.py) under real servers on loopback: uvicorn for its
ASGI entry point, granian for its RSGI entry point. Each test module gets its own server of
each kind, stopped when the module's tests are done, also when they failed; the server's own
log is checked then for errors of the application."""
import re
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import serving  # noqa: E402


def start(interface, target=None, app_dir=serving.EXAMPLES, env=None):
    """A started Server for the `interface` entry point of an application (the example's by
    default), or the skip that says why it cannot be had here."""
    server, example = serving.EXAMPLE_TARGETS[interface]
    try:
        return serving.Server(server, interface, target or example, app_dir, env).start()
    except serving.Unavailable as reason:
        pytest.skip(str(reason))


def unhandled_errors(log):
    """Lines of a server's log that tell of an error the application did not handle:
    tracebacks, and what uvicorn and granian log at the error level."""
    return [line for line in log.splitlines() if re.search(r"Traceback|ERROR|Exception in ASGI", line)]


def checked(served):
    """Yields the started server, stops it, then checks its log."""
    try:
        yield served
    finally:
        served.stop()
    assert unhandled_errors(served.log()) == [], served.log()


@pytest.fixture(scope="module", params=["asgi", "rsgi"])
def server(request):
    yield from checked(start(request.param))
