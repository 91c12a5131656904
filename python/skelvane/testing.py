"""An in-process client for testing an application: it drives the ASGI interface on an
asyncio loop of its own, with no sockets.

    from skelvane.testing import TestClient

    with TestClient(app) as client:      # runs the startup hooks, and the shutdown ones after
        response = client.get("/items/42")
        assert response.status == 200 and response.json() == {"id": 42}
"""
import asyncio
from collections.abc import Awaitable, Callable, Mapping, Sequence
from types import TracebackType
from typing import Any, Self, TypedDict, Unpack
from urllib.parse import quote, unquote, urlencode

import msgspec

__all__ = ["ClientResponse", "TestClient"]

type ASGIApp = Callable[[dict[str, Any], Callable[[], Awaitable[dict[str, Any]]],
                         Callable[[dict[str, Any]], Awaitable[None]]], Awaitable[None]]
type Fields = Mapping[str, str] | Sequence[tuple[str, str]]

# What may stay as it is in the path of a request: the characters of a path segment and the
# percent-escapes already there.
_PATH_SAFE = "/%:@!$&'()*+,;=~"


class RequestOptions(TypedDict, total=False):
    """The optional parts of a request: header fields (names of any case), query fields
    (added to a query in the path), and a body, given as bytes or text, or as `json`."""

    headers: Fields | None
    query: Mapping[str, str | Sequence[str]] | Sequence[tuple[str, str]] | None
    body: bytes | str | None
    json: Any


class ClientResponse:
    """What the application answered: `status`, `headers` ((name, value) pairs of text,
    names lower case, in order) and `body` (bytes, a streamed body collected whole)."""

    __slots__ = ("status", "headers", "body")

    def __init__(self, status: int, headers: list[tuple[str, str]], body: bytes) -> None:
        self.status = status
        self.headers = headers
        self.body = body

    def __repr__(self) -> str:
        return f"<ClientResponse {self.status}, {len(self.body)} bytes>"

    def header(self, name: str) -> str | None:
        """The value of the first field of that name (any case), or None."""
        name = name.lower()
        return next((value for key, value in self.headers if key == name), None)

    @property
    def text(self) -> str:
        """The body decoded by the charset its content type names (UTF-8 if none)."""
        charset = "utf-8"
        for parameter in (self.header("content-type") or "").split(";")[1:]:
            key, _, value = parameter.strip().partition("=")
            if key.lower() == "charset":
                charset = value.strip('"')
        return self.body.decode(charset)

    def json(self) -> Any:
        """The body decoded from JSON."""
        return msgspec.json.decode(self.body)


class TestClient:
    """Sends requests to an ASGI application in this process and returns its answers.

    Used in a `with` block, it runs the application's lifespan (startup hooks on entering,
    shutdown hooks on leaving) and keeps one event loop for all the requests of the block;
    outside one, each request runs on a loop of its own."""

    __test__ = False  # not a test class, whatever pytest reads in its name

    def __init__(self, app: ASGIApp) -> None:
        self.app = app
        self._runner: asyncio.Runner | None = None
        self._lifespan: asyncio.Future[None] | None = None
        self._to_app: asyncio.Queue[dict[str, Any]] | None = None
        self._from_app: asyncio.Queue[dict[str, Any]] | None = None

    def __enter__(self) -> Self:
        self._runner = asyncio.Runner()
        try:
            self._runner.run(self._start_lifespan())
        except BaseException:
            self._runner.close()
            self._runner = None
            raise
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        runner, self._runner = self._runner, None
        assert runner is not None
        try:
            runner.run(self._lifespan_phase("lifespan.shutdown"))
        finally:
            runner.close()

    def get(self, path: str, **options: Unpack[RequestOptions]) -> ClientResponse:
        """A GET request."""
        return self.request("GET", path, **options)

    def head(self, path: str, **options: Unpack[RequestOptions]) -> ClientResponse:
        """A HEAD request."""
        return self.request("HEAD", path, **options)

    def post(self, path: str, **options: Unpack[RequestOptions]) -> ClientResponse:
        """A POST request."""
        return self.request("POST", path, **options)

    def put(self, path: str, **options: Unpack[RequestOptions]) -> ClientResponse:
        """A PUT request."""
        return self.request("PUT", path, **options)

    def patch(self, path: str, **options: Unpack[RequestOptions]) -> ClientResponse:
        """A PATCH request."""
        return self.request("PATCH", path, **options)

    def delete(self, path: str, **options: Unpack[RequestOptions]) -> ClientResponse:
        """A DELETE request."""
        return self.request("DELETE", path, **options)

    def request(self, method: str, path: str, *, headers: Fields | None = None,
                query: Mapping[str, str | Sequence[str]] | Sequence[tuple[str, str]] | None = None,
                body: bytes | str | None = None, json: Any = None) -> ClientResponse:
        """Sends one request and returns the whole answer. `path` may hold a query; `json`
        is sent encoded, with `content-type: application/json` unless `headers` name one."""
        payload = msgspec.json.encode(json) if json is not None else body.encode() if isinstance(body, str) else body
        exchange = _Exchange(self.app, _scope(method, path, headers, query, payload, json is not None), payload)
        if self._runner is not None:
            return self._runner.run(exchange.run())
        return asyncio.run(exchange.run())

    async def _start_lifespan(self) -> None:
        self._to_app, self._from_app = asyncio.Queue(), asyncio.Queue()
        scope = {"type": "lifespan", "asgi": {"version": "3.0", "spec_version": "2.0"}, "state": {}}
        self._lifespan = asyncio.ensure_future(self.app(scope, self._to_app.get, self._from_app.put))
        await self._lifespan_phase("lifespan.startup")

    async def _lifespan_phase(self, phase: str) -> None:
        """Sends the phase's message and waits for the application's answer to it."""
        assert self._to_app is not None and self._from_app is not None and self._lifespan is not None
        await self._to_app.put({"type": phase})
        answer = asyncio.ensure_future(self._from_app.get())
        await asyncio.wait((answer, self._lifespan), return_when=asyncio.FIRST_COMPLETED)
        if not answer.done():
            answer.cancel()
            self._lifespan.result()  # the application's error, if it raised one
            raise RuntimeError(f"the application ended its lifespan without answering {phase}")
        message = answer.result()
        if message["type"] != f"{phase}.complete":
            raise RuntimeError(f"{message['type']}: {message.get('message', '')}")


def _scope(method: str, path: str, headers: Fields | None,
           query: Mapping[str, str | Sequence[str]] | Sequence[tuple[str, str]] | None,
           body: bytes | None, is_json: bool) -> dict[str, Any]:
    path, _, query_string = path.partition("?")
    if query:
        added = urlencode(query, doseq=True)
        query_string = f"{query_string}&{added}" if query_string else added
    raw_path = quote(path, safe=_PATH_SAFE).encode("ascii")
    given = list(headers.items()) if isinstance(headers, Mapping) else list(headers or ())
    fields = [(name.lower().encode("latin-1"), value.encode("latin-1")) for name, value in given]
    names = {name for name, _ in fields}
    if b"host" not in names:
        fields.insert(0, (b"host", b"testserver"))
    if is_json and b"content-type" not in names:
        fields.append((b"content-type", b"application/json"))
    if body is not None and b"content-length" not in names:
        fields.append((b"content-length", b"%d" % len(body)))
    return {"type": "http", "asgi": {"version": "3.0", "spec_version": "2.4"}, "http_version": "1.1",
            "method": method.upper(), "scheme": "http", "path": unquote(path), "raw_path": raw_path,
            "query_string": query_string.encode("latin-1"), "root_path": "", "headers": fields,
            "client": ("127.0.0.1", 50000), "server": ("testserver", 80)}


class _Exchange:
    """One request: the application's receive and send, and the answer they collect."""

    def __init__(self, app: ASGIApp, scope: dict[str, Any], body: bytes | None) -> None:
        self.app, self.scope = app, scope
        self.body = body or b""
        self.body_sent = False
        self.complete = asyncio.Event()
        self.status: int | None = None
        self.headers: list[tuple[str, str]] = []
        self.parts: list[bytes] = []

    async def run(self) -> ClientResponse:
        await self.app(self.scope, self.receive, self.send)
        if self.status is None:
            raise RuntimeError(f"the application answered nothing to {self.scope['method']} {self.scope['path']}")
        if not self.complete.is_set():
            raise RuntimeError(f"the application left its answer to {self.scope['method']} {self.scope['path']} "
                               "unfinished")
        return ClientResponse(self.status, self.headers, b"".join(self.parts))

    async def receive(self) -> dict[str, Any]:
        if not self.body_sent:
            self.body_sent = True
            return {"type": "http.request", "body": self.body, "more_body": False}
        await self.complete.wait()  # as a server does: the client stays until it has its answer
        return {"type": "http.disconnect"}

    async def send(self, message: dict[str, Any]) -> None:
        if message["type"] == "http.response.start":
            if self.status is not None:
                raise RuntimeError("http.response.start sent twice")
            self.status = message["status"]
            self.headers = [(name.decode("latin-1").lower(), value.decode("latin-1"))
                            for name, value in message.get("headers", ())]
        elif message["type"] == "http.response.body":
            if self.status is None or self.complete.is_set():
                raise RuntimeError("http.response.body sent out of order")
            self.parts.append(message.get("body", b""))
            if not message.get("more_body", False):
                self.complete.set()
