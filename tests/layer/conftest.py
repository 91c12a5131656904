"""What the layer's tests share: the application of apps.py with its probe, the test client
around it, and stand-ins of an RSGI server's scope and protocol."""
import asyncio

import pytest

from skelvane.testing import TestClient

from .apps import Probe, build_app


@pytest.fixture
def probe():
    return Probe()


@pytest.fixture
def app(probe):
    return build_app(probe)


def layer_records(caplog):
    """What the layer logged (the debug interpreter's asyncio logs slow callbacks too)."""
    return [record for record in caplog.records if record.name == "skelvane.app"]


@pytest.fixture
def client(app):
    with TestClient(app) as client:
        yield client


class RSGIScope:
    proto = "http"
    http_version = "1.1"
    scheme = "http"

    def __init__(self, method, path, query_string="", headers=None):
        self.method, self.path, self.query_string = method, path, query_string
        self.headers = headers or {}


class RSGIProtocol:
    """An RSGI server's protocol and stream transport for one request: it hands out the body
    in parts (with the empty part a server ends with) and records the answer; the transport
    fails as a closed connection from send number `closed_at` on. As a server does, it sends
    no body to HEAD."""

    def __init__(self, method, body_parts=(), closed_at=None):
        self.method, self.body_parts, self.closed_at = method, body_parts, closed_at
        self.status, self.headers, self.parts, self.streamed, self.sends = None, None, [], False, 0

    async def __call__(self):
        return b"".join(self.body_parts)

    async def __aiter__(self):
        for part in (*self.body_parts, b""):
            yield part

    def _answer(self, status, headers, body=b""):
        assert self.status is None, "answered twice"
        self.status, self.headers = status, list(headers)
        if self.method != "HEAD" and body:
            self.parts.append(body)

    def response_empty(self, status, headers):
        self._answer(status, headers)

    def response_bytes(self, status, headers, body):
        self._answer(status, headers, body)

    def response_str(self, status, headers, body):
        self._answer(status, headers, body.encode())

    def response_stream(self, status, headers):
        self._answer(status, headers)
        self.streamed = True
        return self

    async def send_bytes(self, data):
        self.sends += 1
        if self.closed_at is not None and self.sends >= self.closed_at:
            raise ConnectionResetError("the client has gone")
        self.parts.append(data)

    async def send_str(self, data):
        await self.send_bytes(data.encode())

    @property
    def body(self):
        return b"".join(self.parts)


def rsgi_request(app, method, path, *, query_string="", headers=None, body_parts=(), closed_at=None):
    """The protocol after the application's __rsgi__ answered one request."""
    protocol = RSGIProtocol(method, body_parts, closed_at)
    asyncio.run(app.__rsgi__(RSGIScope(method, path, query_string, headers), protocol))
    return protocol
