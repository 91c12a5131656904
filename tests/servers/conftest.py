"""Applications under real servers on loopback: the example application (examples/app.py) and
the wire tests' own (wire_app.py), each under uvicorn with httptools, uvicorn with h11 (ASGI)
and granian (RSGI). Each test module gets its own server of each kind per application, stopped
when the module's tests are done, also when they failed; the server's own log is checked then
for errors of the application."""
import re
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import serving  # noqa: E402

HERE = Path(__file__).resolve().parent


def start(kind, target, app_dir, env=None):
    """A started Server of `kind` (one of serving.SERVER_KINDS) for `target` (module:attribute
    in app_dir; "{interface}" in it stands for the kind's interface), or the skip that says why
    it cannot be had here."""
    server, interface, http = serving.SERVER_KINDS[kind]
    try:
        return serving.Server(server, interface, target.format(interface=interface), app_dir, env, http).start()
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


def serving_fixture(target, app_dir):
    """A module-scoped fixture serving `target` under every server kind."""
    @pytest.fixture(scope="module", params=list(serving.SERVER_KINDS))
    def fixture(request):
        yield from checked(start(request.param, target, app_dir))
    return fixture


server = serving_fixture("app:app", serving.EXAMPLES)
wire_server = serving_fixture("wire_app:{interface}_app", HERE)
