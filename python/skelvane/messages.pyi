from collections.abc import Iterable
from typing import Any, Self

from .contents import Content

_Pair = tuple[bytes, bytes]

class Message:
    """An HTTP message: its raw header list of (name, value) pairs and its content."""

    _raw_headers: list[_Pair] | None
    content: Content | None
    def __init__(self, headers: list[_Pair] | None = None, content: Content | None = None) -> None: ...
    def get_headers(self, name: bytes | None) -> tuple[bytes, ...]:
        """The values of the headers named name (any case), in order, as a tuple."""
    def get_first_header(self, name: bytes | None) -> bytes | None:
        """The value of the first header named name (any case), or None."""
    def get_single_header(self, name: bytes | None) -> bytes:
        """The value of the one header named name (any case); ValueError when there is none or more than one."""
    def remove_header(self, name: bytes | None) -> None:
        """Removes every header named name (any case)."""
    def _has_header(self, name: bytes | None) -> bool: ...
    def has_header(self, name: bytes | None) -> bool:
        """Whether a header named name (any case) is present."""
    def _add_header(self, name: bytes | None, value: bytes | None) -> None: ...
    def _add_header_if_missing(self, name: bytes | None, value: bytes | None) -> None: ...
    def add_header(self, name: bytes | None, value: bytes | None) -> None:
        """Appends the header (name, value), keeping those of the same name."""
    def set_header(self, name: bytes | None, value: bytes | None) -> None:
        """Replaces the headers named name (any case) by the one header (name, value)."""
    def content_type(self) -> bytes | None:
        """The value of the first content-type header, else the type of the content, else None."""
    def remove_headers(self, names: Iterable[bytes | None] | None) -> None:
        """Removes every header named by one of names."""
    def get_headers_tuples(self, name: bytes | None) -> list[_Pair]:
        """The (name, value) pairs of the headers named name (any case), as a list."""
    def init_prop(self, name: str | None, value: Any) -> None:
        """Sets the attribute called name to value when it is None."""
    def with_content(self, content: Content | None) -> Self:
        """Sets the content and returns the message."""
    def has_body(self) -> bool:
        """Whether the message has a content whose length is not zero."""
    def declares_content_type(self, type: bytes | None) -> bool:
        """Whether the media type of the message's content type is type (any case)."""
    def declares_json(self) -> bool:
        """Whether the message's content type is application/json or a +json type."""
    def declares_xml(self) -> bool:
        """Whether the message's content type is application/xml, text/xml or a +xml type."""
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class Request(Message):
    """An HTTP request as the server gave it: method, raw path and query, headers and scope."""

    method: str | None
    raw_path: bytes | None
    raw_query: bytes | None
    scope: Any
    def __init__(self, method: str | None, raw_path: bytes | None, raw_query: bytes | None = None,
                 headers: list[_Pair] | None = None, scope: Any = None) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class Response(Message):
    """An HTTP response: a status code, raw headers and content."""

    status: int
    def __init__(self, status: int, headers: list[_Pair] | None = None, content: Content | None = None) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

def acquire_request(method: str | None, raw_path: bytes | None, raw_query: bytes | None, headers: list[_Pair] | None,
                    scope: Any) -> Request:
    """A new Request built from what the server gave; its content is None."""
def release_request(request: Request | None) -> None:
    """Gives a Request back: its content is dropped."""
