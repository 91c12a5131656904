from collections.abc import Callable
from typing import Any

class RequestBase:
    """The fields of a request of the application layer, which the dispatch fills in."""

    method: Any
    raw_path: Any
    _source: Any
    _origin: Any
    _max_body_size: Any
    _path: Any
    _query: Any
    _headers: Any
    _cookies: Any
    _body: Any
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class Route:
    """A handler and the shape of its call: its parameter names, their converters, and whether the one value goes by position."""

    handler: Any
    pattern: bytes | None
    is_async: bool
    _names: tuple[str, ...] | None
    _converters: tuple[Callable[[str], Any] | None, ...] | None
    _positional: bool
    _in_order: bool
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class Dispatcher:
    """The native entry points of an application: each request routed, its handler called and its result written, the uncommon cases answered by the subclass's methods."""

    _trees: dict[Any, Any] | None
    max_body_size: Any
    _encode_json: Any
    _asgi_request: Any
    _rsgi_request: Any
    async def __call__(self, scope: Any, receive: Any, send: Any) -> None:
        """The ASGI entry point: HTTP requests and the lifespan protocol."""
    async def __rsgi__(self, scope: Any, protocol: Any) -> None:
        """The RSGI entry point (HTTP)."""
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...
