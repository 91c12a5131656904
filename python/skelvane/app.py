"""The application layer: routes with typed path parameters, the request a handler receives,
what its result becomes, errors, streams and lifespan hooks, over the native router and
writers. One `App` object is both an ASGI application and an RSGI application.

    from skelvane.app import App

    app = App()

    @app.get("/items/{item_id:int}")
    async def item(request, item_id: int):
        return {"id": item_id}
"""
import asyncio
import functools
import inspect
import logging
import uuid
from collections.abc import AsyncIterable, AsyncIterator, Awaitable, Callable, Iterable
from http import HTTPStatus
from typing import Any, Final
from urllib.parse import quote, unquote_to_bytes

import msgspec

from .contents import Content, ServerSentEvent, StreamedContent, TextContent, parse_www_form_urlencoded
from .cookies import Cookie
from .dispatch import Dispatcher, RequestBase, Route
from .exceptions import BadRequestFormat, HTTPException, MessageAborted
from .headers import Headers
from .messages import Response
from .routing import RadixTree
from .scribe import (_rsgi_raw_path, extract_rsgi_headers, send_asgi_response, send_rsgi_response_sync,
                     set_headers_for_response_content, write_response_cookie, write_sse)

__all__ = ["App", "Request", "event_stream", "set_cookie"]

logger: Final = logging.getLogger("skelvane.app")

_JSON: Final = b"application/json"
_OCTET_STREAM: Final = b"application/octet-stream"
_EVENT_STREAM: Final = b"text/event-stream"
_PHRASES: Final = {status.value: status.phrase for status in HTTPStatus}
_encode_json: Final = msgspec.json.Encoder().encode
_decode_json: Final = msgspec.json.Decoder().decode

type Handler = Callable[..., Any]
type Hook = Callable[[], object]
type _Scope = dict[str, Any]
type _Receive = Callable[[], Awaitable[dict[str, Any]]]
type _Send = Callable[[dict[str, Any]], Awaitable[None]]
type _Found = tuple["_Route", dict[str, str] | None]  # what a tree's match finds: the route, its values


# --- patterns ---------------------------------------------------------------------------

# The parameter types of the router's pattern language, in the order in which it tests a
# parameter's first part for one, and what a captured value becomes.
_TYPES: Final = ("int", "float", "uuid", "str", "string", "path")
_CONVERTERS: Final[dict[str, Callable[[str], Any]]] = {"int": int, "float": float, "uuid": uuid.UUID}
# One position of a route in the router's tree: a static segment (its lowercased bytes), the
# one parameter child of a node, or the one wildcard child of a node.
_PARAMETER: Final = None
_WILDCARD: Final = "*"

type _Position = bytes | str | None


class _Shape:
    """A pattern as the router's tree stores it: the positions from the root to the route's
    node, and each parameter with the position of its node, its name and its type."""

    __slots__ = ("positions", "parameters")

    def __init__(self, pattern: bytes) -> None:
        self.positions: list[_Position] = []
        self.parameters: list[tuple[tuple[_Position, ...], str, str]] = []
        if len(pattern) > 1:
            pattern = pattern.rstrip(b"/")
        segments = [segment for segment in pattern.split(b"/") if segment]
        for index, segment in enumerate(segments):
            if segment.startswith(b"*"):
                self._add(_WILDCARD, "tail", "path")
            elif (segment.startswith(b"{") and segment.endswith(b"}")
                  or segment.startswith(b"<") and segment.endswith(b">") or segment.startswith(b":")):
                name, kind = _parameter(segment)
                self._add(_WILDCARD if kind == "path" else _PARAMETER, name, kind)
            else:
                self.positions.append(segment.lower())
                continue
            if self.positions[-1] == _WILDCARD and index + 1 < len(segments):
                raise ValueError("nothing may follow a wildcard or a path parameter: the router ignores "
                                 f"{b'/'.join(segments[index + 1:])!r}")

    def _add(self, position: _Position, name: str, kind: str) -> None:
        self.positions.append(position)
        self.parameters.append((tuple(self.positions), name, kind))

    @property
    def names(self) -> list[str]:
        return [name for _, name, _ in self.parameters]


def _parameter(segment: bytes) -> tuple[str, str]:
    """The name and the type of a parameter segment ({id:int}, <int:id>, :id), read as the
    router reads it; an unknown type is refused."""
    inner = segment[1:] if segment.startswith(b":") else segment[1:-1]
    first, colon, second = inner.decode().partition(":")
    name, kind = (second, first) if colon and first in _TYPES else (first, second)
    if kind not in _TYPES and kind != "":
        raise ValueError(f"unknown parameter type {kind!r} in {segment!r}: the types are {', '.join(_TYPES)}")
    if not name.isidentifier():
        raise ValueError(f"the parameter name {name!r} in {segment!r} is not an identifier")
    return name, "str" if kind in ("", "string") else kind


# --- routes -------------------------------------------------------------------------------

class _Route(Route):
    """What the tree holds for one method and pattern: the handler and the shape of its call,
    worked out once. The native dispatch converts the router's values (int, float, uuid; a
    value its type cannot hold matches no route) and calls handler(request, value) where the
    handler binds the one value by position, handler(request, **values) otherwise."""

    __slots__ = ()

    def __init__(self, handler: Handler, pattern: bytes, shape: _Shape) -> None:
        self.handler = handler
        self.pattern = pattern
        self.is_async = inspect.iscoroutinefunction(handler) or inspect.iscoroutinefunction(
            getattr(type(handler), "__call__", None))
        names = tuple(shape.names)
        self._names = names
        self._converters = tuple(_CONVERTERS.get(kind) for _, _, kind in shape.parameters)
        self._positional = len(names) == 1 and _takes_by_position(handler, names[0])
        # A wildcard after other parameters also matches an empty rest of the path; the router
        # then keeps the other values under keys of their positions, not under their names.
        self._in_order = len(names) > 1 and shape.positions[-1] == _WILDCARD


def _takes_by_position(handler: Handler, name: str) -> bool:
    """Whether handler(request, value) binds value to the parameter `name`, as
    handler(request, name=value) does."""
    try:
        bound = inspect.signature(handler).bind(None, None)
    except (TypeError, ValueError):
        return False
    return list(bound.arguments)[1:] == [name]


def _check_handler(handler: Handler, names: list[str], text: str) -> None:
    """Refuses a handler that cannot be called as handler(request, **params)."""
    try:
        signature = inspect.signature(handler)
    except (TypeError, ValueError):  # no signature to read (some built-in callables)
        return
    try:
        signature.bind(None, **dict.fromkeys(names))
    except TypeError as error:
        described = ", ".join(["request", *names])
        raise ValueError(f"{getattr(handler, '__qualname__', handler)!r} cannot be called as "
                         f"handler({described}) for {text}: {error}") from None


# --- requests -----------------------------------------------------------------------------

class Request(RequestBase):
    """The request a handler receives. `method` and `raw_path` are set; `path`, `query`,
    `headers` and `cookies` are worked out on first use; the body is read by `await body()`
    or `await json()`."""

    # The fields are RequestBase's, which the native dispatch fills in without __init__.
    # _origin: the server's scope (the ASGI dict, the RSGI object); _source: where the body
    # comes from (ASGI's receive, the RSGI protocol). Each subclass reads them its way.
    __slots__ = ()

    method: str
    """The method, upper case: "GET", "POST", ..."""
    raw_path: bytes
    """The path as the client sent it, percent-escapes and all."""

    def __init__(self, method: str, raw_path: bytes, source: Any, origin: Any, max_body_size: int) -> None:
        self.method = method
        self.raw_path = raw_path
        self._source = source
        self._origin = origin
        self._max_body_size = max_body_size
        self._path: str | None = None
        self._query: dict[str, list[str]] | None = None
        self._headers: Headers | None = None
        self._cookies: dict[str, str] | None = None
        self._body: bytes | None = None

    def __repr__(self) -> str:
        return f"<Request {self.method} {self.raw_path.decode('latin-1')}>"

    @property
    def path(self) -> str:
        """The path, percent-decoded once (UTF-8; an invalid sequence becomes U+FFFD)."""
        if self._path is None:
            self._path = unquote_to_bytes(self.raw_path).decode("utf-8", "replace")
        return self._path

    @property
    def query(self) -> dict[str, list[str]]:
        """The query string's fields: each name with its values in order (blank ones kept)."""
        if self._query is None:
            raw_query = self._raw_query()
            self._query = parse_www_form_urlencoded(raw_query) if raw_query else {}
        return self._query

    @property
    def headers(self) -> Headers:
        """The header fields, looked up by bytes names whatever their case."""
        if self._headers is None:
            self._headers = Headers(self._raw_headers())
        return self._headers

    @property
    def cookies(self) -> dict[str, str]:
        """The cookies of the `cookie` fields (RFC 6265): name to value, the first of a name
        kept, quotes around a value removed."""
        if self._cookies is None:
            self._cookies = _parse_cookies(self.headers.get(b"cookie"))
        return self._cookies

    async def body(self) -> bytes:
        """The whole body, read once. A body larger than the application's `max_body_size` is
        refused with 413, before it is read when its length is declared."""
        if self._body is None:
            declared = self.headers.get_first(b"content-length")
            if declared is not None and declared.isdigit() and int(declared) > self._max_body_size:
                raise HTTPException(413, _PHRASES[413])
            self._body = await self._read_body()
        return self._body

    async def json(self) -> Any:
        """The body decoded from JSON; a body that is not JSON is answered with 400."""
        try:
            return _decode_json(await self.body())
        except msgspec.DecodeError as error:
            raise BadRequestFormat(f"The request body is not valid JSON: {error}") from None

    def _raw_query(self) -> bytes:
        raise NotImplementedError

    def _raw_headers(self) -> list[tuple[bytes, bytes]]:
        raise NotImplementedError

    async def _read_body(self) -> bytes:
        raise NotImplementedError

    def _add_part(self, parts: list[bytes], size: int, part: bytes) -> int:
        """Keeps one part of the body; the size so far, refused past the limit."""
        size += len(part)
        if size > self._max_body_size:
            raise HTTPException(413, _PHRASES[413])
        parts.append(part)
        return size


class _ASGIRequest(Request):
    """Over the ASGI scope; the body from receive."""

    __slots__ = ()

    def _raw_query(self) -> bytes:
        raw_query: bytes = self._origin.get("query_string", b"")
        return raw_query

    def _raw_headers(self) -> list[tuple[bytes, bytes]]:
        headers = self._origin["headers"]
        return headers if type(headers) is list else list(headers)

    async def _read_body(self) -> bytes:
        receive = self._source
        parts: list[bytes] = []
        size = 0
        while True:
            message = await receive()
            if message["type"] == "http.disconnect":
                raise MessageAborted("the client went away before its request body was read")
            part = message.get("body", b"")
            if part:
                size = self._add_part(parts, size, part)
            if not message.get("more_body", False):
                return b"".join(parts)


class _RSGIRequest(Request):
    """Over the RSGI scope; the body from the protocol."""

    __slots__ = ()

    def _raw_query(self) -> bytes:
        query: str | None = self._origin.query_string
        return query.encode("latin-1") if query else b""

    def _raw_headers(self) -> list[tuple[bytes, bytes]]:
        return extract_rsgi_headers(self._origin.headers)

    async def _read_body(self) -> bytes:
        parts: list[bytes] = []
        size = 0
        try:
            async for part in self._source:
                if part:
                    size = self._add_part(parts, size, part)
        except Exception as error:
            if _connection_closed(error):
                raise MessageAborted("the client went away before its request body was read") from error
            raise
        return b"".join(parts)


def _parse_cookies(fields: Iterable[bytes]) -> dict[str, str]:
    cookies: dict[str, str] = {}
    for field in fields:
        for pair in field.decode("latin-1").split(";"):
            name, equals, value = pair.partition("=")
            name, value = name.strip(), value.strip()
            if not equals or not name:
                continue
            if len(value) > 1 and value[0] == value[-1] == '"':
                value = value[1:-1]
            cookies.setdefault(name, value)
    return cookies


@functools.cache
def _closed_connection_errors() -> tuple[type[BaseException], ...]:
    """The errors by which the RSGI server tells that the client has gone."""
    try:
        from granian.rsgi import ProtocolClosed
    except ImportError:
        return (ConnectionError,)
    return (ProtocolClosed, ConnectionError)


def _connection_closed(error: BaseException) -> bool:
    return isinstance(error, _closed_connection_errors())


# --- responses ----------------------------------------------------------------------------

def _json_response(result: Any) -> Response:
    return Response(200, None, Content(_JSON, _encode_json(result)))


def _text_result(result: str) -> Response:
    return Response(200, None, TextContent(result))


def _bytes_response(result: bytes) -> Response:
    return Response(200, None, Content(_OCTET_STREAM, result))


def _no_content(result: None) -> Response:
    return Response(204)


# What a handler's result becomes, by its exact type.
_RESULTS: Final[dict[type, Callable[[Any], Response]]] = {
    dict: _json_response, list: _json_response, str: _text_result, bytes: _bytes_response,
    type(None): _no_content,
}


def _to_response(result: object) -> Response:
    """The response for what a handler returned: a Response as it is; dict or list as JSON;
    str as text; bytes as an octet stream; None as 204."""
    build = _RESULTS.get(type(result))
    if build is not None:
        return build(result)
    if isinstance(result, Response):
        return result
    if isinstance(result, (dict, list)):
        return _json_response(result)
    if isinstance(result, str):
        return _text_result(str(result))
    if isinstance(result, (bytes, bytearray, memoryview)):
        return _bytes_response(bytes(result))
    if inspect.isawaitable(result):
        raise TypeError("a plain function returned an awaitable: declare the handler with async def")
    raise TypeError(f"a handler returned {type(result).__qualname__}: expected a Response, dict, list, str, "
                    "bytes or None")


def _text_response(status: int, text: str, headers: list[tuple[bytes, bytes]] | None = None) -> Response:
    return Response(status, headers, TextContent(text))


def _error_response(error: HTTPException) -> Response:
    status = error.status
    message = error.message
    return _text_response(status, _PHRASES.get(status, "") if message is None else str(message))


def event_stream(source: AsyncIterable[ServerSentEvent]) -> Response:
    """A `text/event-stream` response (with `cache-control: no-cache`) that writes each event
    of `source` as it comes; the stream ends with the source."""
    async def events() -> AsyncIterator[bytes]:
        try:
            async for event in source:
                yield write_sse(event)
        finally:
            close = getattr(source, "aclose", None)
            if close is not None:
                await close()
    return Response(200, [(b"cache-control", b"no-cache")], StreamedContent(_EVENT_STREAM, events))


def set_cookie(response: Response, cookie: Cookie) -> None:
    """Adds the `set-cookie` field of `cookie` to `response`."""
    response.add_header(b"set-cookie", write_response_cookie(cookie))


# --- sending ------------------------------------------------------------------------------

async def _send_asgi_head(response: Response, send: _Send) -> None:
    """The response's status and headers, its body left out (the answer to HEAD)."""
    set_headers_for_response_content(response)
    await send({"type": "http.response.start", "status": response.status, "headers": response._raw_headers or []})
    await send({"type": "http.response.body", "body": b""})


async def _send_asgi_stream(response: Response, receive: _Receive, send: _Send) -> None:
    """Sends a streamed response, and stops its producer as soon as the client has gone
    (the server would drop what it sends, and the producer would run to its end for
    nothing)."""
    sending = asyncio.ensure_future(send_asgi_response(response, send))
    watching = asyncio.ensure_future(_client_gone(receive))
    try:
        await asyncio.wait((sending, watching), return_when=asyncio.FIRST_COMPLETED)
    except BaseException:  # this request itself is cancelled
        sending.cancel()
        watching.cancel()
        raise
    if not sending.done():
        sending.cancel()
        await asyncio.wait((sending,))
        if sending.cancelled():
            return
    watching.cancel()
    sending.result()  # an error of the producer goes on to the server, which ends the connection


async def _client_gone(receive: _Receive) -> None:
    while (await receive())["type"] != "http.disconnect":
        pass


def _send_rsgi_head(response: Response, protocol: Any) -> None:
    """The answer to HEAD. A whole body goes to the server, which sends its length and not
    the body; a streamed one is not produced at all."""
    content = response.content
    if isinstance(content, StreamedContent):
        if content.type:
            response.add_header(b"content-type", content.type)
        response.content = None
    send_rsgi_response_sync(response, protocol)


async def _run_hooks(hooks: list[Hook]) -> None:
    for hook in hooks:
        result = hook()
        if inspect.isawaitable(result):
            await result


# --- the application ----------------------------------------------------------------------

class App(Dispatcher):
    """An application: routes registered with the decorators, lifespan hooks, and the ASGI
    (`await app(scope, receive, send)`) and RSGI (`app.__rsgi__`) entry points that serve
    them with the same answers.

    `max_body_size` bounds what `Request.body()` reads; a larger body is answered with 413.
    """

    def __init__(self, *, max_body_size: int = 1_048_576) -> None:
        # The fields the native entry points read per request (Dispatcher's).
        self.max_body_size = max_body_size
        self._trees: dict[str, RadixTree] = {}
        self._encode_json = _encode_json
        self._asgi_request = _ASGIRequest
        self._rsgi_request = _RSGIRequest
        # Per method: the parameter at each position of the tree (name and type), and the
        # patterns by the position of their route.
        self._parameters: dict[str, dict[tuple[_Position, ...], tuple[str, str, str]]] = {}
        self._ends: dict[str, dict[tuple[_Position, ...], str]] = {}
        self._routes: list[tuple[str, str, Handler]] = []
        self._startup: list[Hook] = []
        self._shutdown: list[Hook] = []

    @property
    def routes(self) -> list[tuple[str, str, Handler]]:
        """(method, pattern, handler) of every route, in the order of registration."""
        return list(self._routes)

    # Registration ---------------------------------------------------------------------

    def route[H: Handler](self, pattern: str | bytes, methods: str | Iterable[str] = ("GET",)) -> Callable[[H], H]:
        """Registers the decorated handler under `pattern` for each of `methods` (one method
        or several). The handler, `async def` or plain `def`, is called as
        handler(request, **params), each parameter converted by its type (int, float, uuid;
        the others str). Refused with ValueError: an unknown type; a parameter name that is
        not an identifier, repeated or not taken by the handler; anything after a path
        parameter or wildcard; a parameter where another route of the same method has one of
        another name or type; a method and pattern registered before."""
        names = [methods] if isinstance(methods, str) else list(methods)

        def register(handler: H) -> H:
            self._add(pattern, [method.upper() for method in names], handler)
            return handler
        return register

    def get[H: Handler](self, pattern: str | bytes) -> Callable[[H], H]:
        """Registers the decorated handler for GET (and so HEAD) requests to `pattern`."""
        return self.route(pattern, ("GET",))

    def post[H: Handler](self, pattern: str | bytes) -> Callable[[H], H]:
        """Registers the decorated handler for POST requests to `pattern`."""
        return self.route(pattern, ("POST",))

    def put[H: Handler](self, pattern: str | bytes) -> Callable[[H], H]:
        """Registers the decorated handler for PUT requests to `pattern`."""
        return self.route(pattern, ("PUT",))

    def patch[H: Handler](self, pattern: str | bytes) -> Callable[[H], H]:
        """Registers the decorated handler for PATCH requests to `pattern`."""
        return self.route(pattern, ("PATCH",))

    def delete[H: Handler](self, pattern: str | bytes) -> Callable[[H], H]:
        """Registers the decorated handler for DELETE requests to `pattern`."""
        return self.route(pattern, ("DELETE",))

    def on_startup[F: Hook](self, hook: F) -> F:
        """Registers a hook (plain or async, no arguments) run before the first request."""
        self._startup.append(hook)
        return hook

    def on_shutdown[F: Hook](self, hook: F) -> F:
        """Registers a hook (plain or async, no arguments) run when the server stops."""
        self._shutdown.append(hook)
        return hook

    def _add(self, pattern: str | bytes, methods: list[str], handler: Handler) -> None:
        if isinstance(pattern, str):
            raw = pattern.encode()
        elif isinstance(pattern, bytes):
            raw = bytes(pattern)
        else:
            raise TypeError(f"a pattern is str or bytes, not {type(pattern).__qualname__}")
        text = raw.decode("utf-8", "replace")
        shape = _Shape(raw)
        names = shape.names
        if len(set(names)) < len(names):
            raise ValueError(f"a parameter name is repeated in {text}")
        _check_handler(handler, names, text)
        # Every method is checked before any is registered.
        for method in methods:
            self._check_conflicts(method, text, shape)
        route = _Route(handler, raw, shape)
        for method in methods:
            end = tuple(shape.positions)
            self._ends.setdefault(method, {})[end] = text
            parameters = self._parameters.setdefault(method, {})
            for position, name, kind in shape.parameters:
                parameters.setdefault(position, (name, kind, text))
            tree = self._trees.get(method)
            if tree is None:
                tree = self._trees[method] = RadixTree()
            tree.insert(raw, route, names or None)
            self._routes.append((method, text, handler))

    def _check_conflicts(self, method: str, text: str, shape: _Shape) -> None:
        other = self._ends.get(method, {}).get(tuple(shape.positions))
        if other is not None:
            raise ValueError(f"{method} {text} takes the place of {method} {other}, registered before")
        parameters = self._parameters.get(method, {})
        for position, name, kind in shape.parameters:
            known = parameters.get(position)
            if known is not None and known[:2] != (name, kind):
                raise ValueError(f"{method} {text}: the parameter {name} ({kind}) sits where {method} {known[2]} "
                                 f"has {known[0]} ({known[1]}); one position has one name and type")

    # Answering ------------------------------------------------------------------------

    # The entry points (__call__ and __rsgi__, Dispatcher's) route each request, call the
    # handler and write a dict or list result as JSON natively; they call the methods below
    # for everything else.

    def _unrouted(self, request: Request) -> _Found | Response:
        """For a request that no route of its method has: HEAD takes GET's route of the path;
        otherwise 404, or 405 naming the methods that have the path in `allow`."""
        if request.method == "HEAD" and (tree := self._trees.get("GET")) is not None:
            found = tree.match(request.raw_path)
            if found is not None:
                return found
        allowed = [method for method, tree in self._trees.items()
                   if method != request.method and tree.match(request.raw_path) is not None]
        if not allowed:
            return self._not_found()
        if "GET" in allowed and "HEAD" not in allowed:
            allowed.insert(allowed.index("GET") + 1, "HEAD")
        return _text_response(405, _PHRASES[405], [(b"allow", ", ".join(allowed).encode())])

    @staticmethod
    def _not_found() -> Response:
        """404: no route has the path, or a value of it is one its type cannot hold."""
        return _text_response(404, _PHRASES[404])

    @staticmethod
    def _failure(request: Request, route: _Route, error: Exception) -> Response:
        """The answer when calling the handler failed with `error`: an HTTPException's status
        and message, or 500 with the traceback logged. (A client gone while its body was read,
        MessageAborted, ends the request before: nobody is left to answer.)"""
        if isinstance(error, HTTPException):
            return _error_response(error)
        logger.error("%s %s: the handler failed", request.method, (route.pattern or b"").decode("utf-8", "replace"),
                     exc_info=error)
        return _text_response(500, _PHRASES[500])

    _to_response = staticmethod(_to_response)

    # ASGI -----------------------------------------------------------------------------

    async def _asgi_other(self, scope: _Scope, receive: _Receive, send: _Send) -> None:
        """The scopes other than HTTP: lifespan; websocket, refused."""
        kind = scope["type"]
        if kind == "lifespan":
            await self._asgi_lifespan(receive, send)
        elif kind == "websocket":
            await send({"type": "websocket.close", "code": 1003})  # not accepted: the server answers 403
        else:
            raise ValueError(f"no support for ASGI scopes of type {kind!r}")

    @staticmethod
    def _asgi_raw_path(scope: _Scope) -> bytes:
        """The raw path of a scope without one (it is optional in ASGI): the decoded path,
        escaped again."""
        return quote(scope["path"]).encode("ascii")

    _send_asgi_head = staticmethod(_send_asgi_head)
    _send_asgi_stream = staticmethod(_send_asgi_stream)

    async def _asgi_lifespan(self, receive: _Receive, send: _Send) -> None:
        while True:
            phase = (await receive())["type"]  # lifespan.startup, then lifespan.shutdown
            try:
                await _run_hooks(self._startup if phase == "lifespan.startup" else self._shutdown)
            except Exception as error:
                logger.exception("a hook of %s failed", phase)
                await send({"type": f"{phase}.failed", "message": f"{type(error).__name__}: {error}"})
                return
            await send({"type": f"{phase}.complete"})
            if phase == "lifespan.shutdown":
                return

    # RSGI -----------------------------------------------------------------------------

    _send_rsgi_head = staticmethod(_send_rsgi_head)
    _connection_closed = staticmethod(_connection_closed)

    def __rsgi_init__(self, loop: asyncio.AbstractEventLoop | None = None) -> None:
        """RSGI: runs the startup hooks when a worker starts, on its loop (given, or the
        current one: servers differ in whether they pass it)."""
        _run_on(loop, _run_hooks(self._startup))

    def __rsgi_del__(self, loop: asyncio.AbstractEventLoop | None = None) -> None:
        """RSGI: runs the shutdown hooks when a worker stops, on its loop (given, or the
        current one)."""
        _run_on(loop, _run_hooks(self._shutdown))


def _run_on(loop: asyncio.AbstractEventLoop | None, hooks: Awaitable[None]) -> None:
    """Runs the hooks to their end on the worker's loop, which is not running yet (or no
    longer); a server that calls from inside a running loop gets them as a task."""
    if loop is None:
        loop = asyncio.get_event_loop()  # the worker's, which the server has made current
    if loop.is_running():
        _pending_hooks.add(task := asyncio.ensure_future(hooks, loop=loop))
        task.add_done_callback(_pending_hooks.discard)
    else:
        loop.run_until_complete(hooks)


_pending_hooks: Final[set[asyncio.Future[None]]] = set()
