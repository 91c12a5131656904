import re as re
from typing import Any

from urllib.parse import unquote as unquote

_INT_RX: re.Pattern[bytes]
_FLOAT_RX: re.Pattern[bytes]
_UUID_RX: re.Pattern[bytes]

_Params = dict[str, str]
_Match = tuple[Any, _Params | None]
# Names as text, or as bytes decoded as UTF-8 (a list is not covariant: each kind has its own).
_Names = list[str] | list[bytes] | list[str | bytes]

class RouteMatch:
    """A matched route with its handler, its pattern and its decoded values."""

    handler: Any
    pattern: Any
    _values: dict[Any, Any] | None
    route: Any
    def __init__(self, route: Any, values: dict[Any, Any] | None = None) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...
    @property
    def values(self) -> dict[Any, Any] | None: ...
    def __repr__(self) -> str: ...

class RadixNode:
    """One segment of a routing tree: static, parameter and wildcard children, and the route ending here."""

    segment: bytes | None
    route: Any
    children: dict[Any, Any] | None
    param_child: RadixNode | None
    param_name: str | None
    param_names: list[Any] | None
    param_validator: Any
    wildcard_child: RadixNode | None
    wildcard_name: str | None
    wildcard_suffix: bytes | None
    is_leaf: bool
    def __init__(self, segment: bytes | None = b'') -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class RadixTree:
    """The routes of one HTTP method: an exact-path table for static routes and a tree of segments."""

    root: RadixNode | None
    static_routes: dict[Any, Any] | None
    def __init__(self) -> None: ...
    def insert(self, pattern: bytes, route: Any, param_names: _Names | None = None) -> None: ...
    def match(self, path: bytes) -> _Match | None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class RadixRouter:
    """Routes by HTTP method and path: one RadixTree per method."""

    trees: dict[Any, Any] | None
    def __init__(self) -> None: ...
    def add_route(self, method: bytes, pattern: bytes, route: Any, param_names: _Names | None = None) -> None: ...
    def get_match(self, method: bytes, path: bytes | None) -> _Match | None: ...
    def freeze(self) -> None:
        """Freezes the radix router tables for concurrent read-only dispatch."""
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...
