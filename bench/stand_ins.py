"""Requests served in-process, without sockets, for the per-layer profile (profile_layers.py).

- `UvicornConnection`: uvicorn's own HTTP protocol object (httptools), loaded as its command
  line loads an application (`Config.load`: the proxy-headers middleware included) on the
  event loop it picks (uvloop when installed), on one keep-alive connection whose transport
  keeps what the server writes. Each request goes in as the bytes wrk sends, through
  `data_received`, as when the loop reads them from a socket; the server's keep-alive timer,
  its default header fields and its response cycle all run as they do under load.
- `RSGIStandIn`: granian's side of RSGI, whose real code is native and cannot run without
  its sockets: for each request a new scope (the attributes granian's has, its header map
  with the same methods) and a new protocol whose response calls keep what they are given,
  then the application's `__rsgi__` awaited on the event loop. What this costs stands for
  granian's own work; it is not a measure of it.

Both answer `serve(count)` with the last response, as (status, header fields, body).
"""
import asyncio
import email.utils
import importlib
import sys

from implementations import APPS, PATH

sys.path.insert(0, str(APPS))

REQUEST = b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n\r\n" % PATH.encode()  # what wrk sends


def new_event_loop():
    try:
        import uvloop
    except ImportError:
        return asyncio.new_event_loop()
    return uvloop.new_event_loop()


def load(target):
    """The object `module:attribute` names in bench/apps."""
    module, _, attribute = target.partition(":")
    return getattr(importlib.import_module(module), attribute)


class LoopbackTransport(asyncio.Transport):
    """The connection's transport: keeps what the server writes; never pauses or closes."""

    EXTRA = {"sockname": ("127.0.0.1", 8000), "peername": ("127.0.0.1", 50000)}

    def __init__(self):
        super().__init__()
        self.written = bytearray()

    def get_extra_info(self, name, default=None):
        return self.EXTRA.get(name, default)

    def write(self, data):
        self.written += data

    def is_closing(self):
        return False

    def close(self):
        raise RuntimeError("the server closed the connection")

    def pause_reading(self):
        pass

    def resume_reading(self):
        pass


class UvicornConnection:
    def __init__(self, target):
        from uvicorn.config import Config
        from uvicorn.protocols.http.httptools_impl import HttpToolsProtocol
        from uvicorn.server import ServerState

        self.loop = new_event_loop()
        asyncio.set_event_loop(self.loop)
        config = Config(target, http="httptools", lifespan="off", access_log=False)
        config.load()
        self.state = ServerState()
        self.state.default_headers = [(b"date", email.utils.formatdate(usegmt=True).encode()),
                                      *config.encoded_headers]
        self.transport = LoopbackTransport()
        self.protocol = HttpToolsProtocol(config, self.state, {}, _loop=self.loop)
        self.protocol.connection_made(self.transport)

    async def _requests(self, count):
        for _ in range(count):
            self.protocol.data_received(REQUEST)
            (task,) = self.state.tasks
            await task

    def serve(self, count):
        self.transport.written.clear()
        self.loop.run_until_complete(self._requests(count))
        last = bytes(self.transport.written).rpartition(b"HTTP/1.1 ")[2]
        head, _, body = last.partition(b"\r\n\r\n")
        status, *lines = head.decode("latin-1").split("\r\n")
        return status.split(" ", 1)[0], [tuple(line.split(": ", 1)) for line in lines], body


class HeaderMap:
    """granian's request header map: lower-case str names and str values."""

    def __init__(self, pairs):
        self._pairs = pairs

    def keys(self):
        return [name for name, _ in self._pairs]

    def values(self):
        return [value for _, value in self._pairs]

    def items(self):
        return list(self._pairs)

    def get(self, key, default=None):
        return next((value for name, value in self._pairs if name == key), default)

    def get_all(self, key):
        return [value for name, value in self._pairs if name == key]

    def __contains__(self, key):
        return any(name == key for name, _ in self._pairs)

    def __getitem__(self, key):
        for name, value in self._pairs:
            if name == key:
                return value
        raise KeyError(key)


class Scope:
    proto = "http"
    http_version = "1.1"
    rsgi_version = "1.5"
    server = "127.0.0.1:8000"
    client = "127.0.0.1:50000"
    scheme = "http"
    authority = None

    def __init__(self, method, path, query_string, headers):
        self.method, self.path, self.query_string, self.headers = method, path, query_string, headers


class Protocol:
    """One request's protocol object: an empty body, a client that stays, and the response
    calls an application may make, each keeping what it is given."""

    def __init__(self):
        self.response = None

    async def __call__(self):
        return b""

    def __aiter__(self):
        return self._chunks()

    async def _chunks(self):
        return
        yield

    async def client_disconnect(self):
        await asyncio.get_running_loop().create_future()  # the client never leaves

    def response_empty(self, status, headers):
        self.response = (status, headers, b"")

    def response_bytes(self, status, headers, body):
        self.response = (status, headers, body)

    def response_str(self, status, headers, body):
        self.response = (status, headers, body.encode())

    def response_stream(self, status, headers):
        self.response = (status, headers, b"")
        return StreamTransport(self)


class StreamTransport:
    def __init__(self, protocol):
        self._protocol = protocol

    async def send_bytes(self, data):
        status, headers, body = self._protocol.response
        self._protocol.response = (status, headers, body + data)

    async def send_str(self, data):
        await self.send_bytes(data.encode())


class RSGIStandIn:
    def __init__(self, target):
        self.loop = new_event_loop()
        asyncio.set_event_loop(self.loop)
        self.app = load(target)
        init = getattr(self.app, "__rsgi_init__", None)
        if init is not None:
            init(self.loop)

    async def _requests(self, count):
        for _ in range(count):
            protocol = Protocol()
            scope = Scope("GET", PATH, "", HeaderMap([("host", "127.0.0.1:8000")]))
            await self.app.__rsgi__(scope, protocol)
        return protocol.response

    def serve(self, count):
        status, headers, body = self.loop.run_until_complete(self._requests(count))
        return str(status), headers, body


STAND_INS = {"uvicorn": UvicornConnection, "rsgi": RSGIStandIn}
