"""Startup and shutdown hooks under ASGI's lifespan protocol (through the test client) and
under RSGI's worker hooks."""
import asyncio
import logging

import pytest

from skelvane.app import App
from skelvane.testing import TestClient

from .conftest import layer_records


def test_hooks_run_around_the_requests_of_a_client_block(app, probe):
    with TestClient(app) as client:
        assert client.get("/lifespan").json() == ["startup", "startup async"]
    assert probe.hooks == ["startup", "startup async", "shutdown"]


def test_without_a_block_no_hook_runs(app, probe):
    assert TestClient(app).get("/lifespan").json() == []
    assert probe.hooks == []


def failing_app(phase):
    app = App()

    def hook():
        raise OSError("no database")
    (app.on_startup if phase == "startup" else app.on_shutdown)(hook)
    return app


@pytest.mark.parametrize("phase", ["startup", "shutdown"])
def test_a_failing_hook_fails_its_phase_and_is_logged(caplog, phase):
    with caplog.at_level(logging.ERROR, logger="skelvane.app"):
        with pytest.raises(RuntimeError, match=f"^lifespan.{phase}.failed: OSError: no database$"):
            with TestClient(failing_app(phase)):
                pass
    [record] = layer_records(caplog)
    assert record.exc_info is not None and f"a hook of lifespan.{phase} failed" in record.getMessage()


def test_rsgi_worker_hooks_run_on_the_workers_loop(app, probe):
    loop = asyncio.new_event_loop()
    try:
        app.__rsgi_init__(loop)
        assert probe.hooks == ["startup", "startup async"]
        app.__rsgi_del__(loop)
    finally:
        loop.close()
    assert probe.hooks == ["startup", "startup async", "shutdown"]


def test_rsgi_hooks_called_from_a_running_loop_run_as_a_task(app, probe):
    async def serving():
        app.__rsgi_init__(asyncio.get_running_loop())
        assert probe.hooks == []
        await asyncio.sleep(0.01)
    asyncio.run(serving())
    assert probe.hooks == ["startup", "startup async"]


def test_a_failing_rsgi_startup_hook_stops_the_worker():
    loop = asyncio.new_event_loop()
    try:
        with pytest.raises(OSError, match="no database"):
            failing_app("startup").__rsgi_init__(loop)
    finally:
        loop.close()
