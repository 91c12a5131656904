"""One application, two interfaces: the same answers under ASGI and RSGI, and a streamed
response that stops producing soon after the client has gone under each."""
import asyncio
import logging
from urllib.parse import unquote

import pytest

from skelvane.testing import TestClient

from .conftest import layer_records, rsgi_request

FRAMING = {"content-length", "transfer-encoding"}  # written by each server its own way

REQUESTS = [("GET", "/items/42"), ("GET", "/hello/J%C3%BCrgen"), ("GET", "/files/a%20b/c"), ("GET", "/bytes"),
            ("GET", "/nothing"), ("GET", "/response"), ("GET", "/teapot"), ("GET", "/fail"), ("GET", "/cookie"),
            ("GET", "/stream"), ("GET", "/events"), ("POST", "/items/1"), ("GET", "/nowhere"), ("HEAD", "/items/42"),
            ("HEAD", "/stream"), ("GET", "/request/x?a=1"), ("DELETE", "/items/3")]


@pytest.mark.parametrize("method, target", REQUESTS, ids=" ".join)
def test_the_same_answers_under_asgi_and_rsgi(app, method, target):
    asgi = TestClient(app).request(method, target, headers={"user-agent": "same"})
    path, _, query = target.partition("?")
    # An RSGI server hands over the path decoded.
    rsgi = rsgi_request(app, method, unquote(path), query_string=query, headers={"user-agent": "same"})
    assert rsgi.status == asgi.status
    assert [(name.lower(), value) for name, value in rsgi.headers] == \
        [(name, value) for name, value in asgi.headers if name not in FRAMING]
    assert rsgi.body == asgi.body


def test_an_rsgi_body_in_parts(app):
    protocol = rsgi_request(app, "POST", "/echo", body_parts=(b"one ", b"two"))
    assert (protocol.status, protocol.body) == (200, b"one two")


def test_an_rsgi_body_past_the_limit(app):
    protocol = rsgi_request(app, "POST", "/echo", body_parts=(b"x" * 40, b"y" * 40))
    assert (protocol.status, protocol.body) == (413, b"Content Too Large")


@pytest.mark.parametrize("path", ["/endless", "/endless-events"])
def test_an_asgi_stream_stops_within_a_part_of_the_client_leaving(app, probe, path):
    sent, gone = [], asyncio.Event()

    async def receive():
        if not sent:
            return {"type": "http.request", "body": b"", "more_body": False}
        await gone.wait()
        return {"type": "http.disconnect"}

    async def send(message):
        sent.append(message)
        if len(sent) == 4:  # the start and three parts: the client leaves
            gone.set()

    scope = {"type": "http", "method": "GET", "path": path, "raw_path": path.encode(), "query_string": b"",
             "headers": []}
    asyncio.run(asyncio.wait_for(app(scope, receive, send), timeout=10))
    assert 3 <= probe.parts <= 4 and probe.closed


@pytest.mark.parametrize("path", ["/endless", "/endless-events"])
def test_an_rsgi_stream_stops_at_the_closed_connection_without_an_error(app, probe, caplog, path):
    with caplog.at_level(logging.DEBUG, logger="skelvane.app"):
        protocol = rsgi_request(app, "GET", path, closed_at=4)
    assert (protocol.status, protocol.streamed, protocol.sends, probe.parts) == (200, True, 4, 4)
    assert layer_records(caplog) == []


def test_an_asgi_websocket_is_refused(app):
    sent = []

    async def send(message):
        sent.append(message)

    asyncio.run(app({"type": "websocket", "path": "/"}, None, send))
    assert sent == [{"type": "websocket.close", "code": 1003}]
