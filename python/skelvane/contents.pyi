from collections.abc import AsyncGenerator, AsyncIterable, Callable, Mapping, Sequence
from typing import Any

_Provider = Callable[[], AsyncIterable[bytes]]
_Body = bytes | bytearray | memoryview

class Content:
    """A message body: its content type, the whole body and its length (negative: unknown)."""

    type: bytes | None
    body: _Body | None
    length: int
    def __init__(self, content_type: bytes | None, data: _Body) -> None: ...
    def get_parts(self) -> AsyncGenerator[Any, None]:
        """The body as one part, as an asynchronous generator (none when the body is None)."""
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class StreamedContent(Content):
    """A body that comes in chunks from data_provider(), an asynchronous generator function."""

    data_provider: _Provider
    def __init__(self, content_type: bytes | None, data_provider: _Provider, data_length: int = -1) -> None: ...
    def get_parts(self) -> AsyncGenerator[Any, None]:
        """The chunks of data_provider(), as an asynchronous generator."""
    def stream(self) -> AsyncGenerator[Any, None]:
        """The chunks of data_provider(), as an asynchronous generator."""
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class ASGIContent(Content):
    """The body of an ASGI request, to be read through the server's receive callable."""

    receive: Any
    def __init__(self, receive: Any) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class RSGIContent(Content):
    """The body of an RSGI request, to be read through the server's protocol object."""

    protocol: Any
    def __init__(self, protocol: Any) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class TextContent(Content):
    """A text body, sent as UTF-8 text/plain."""

    def __init__(self, text: str) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class HTMLContent(Content):
    """An HTML body, sent as UTF-8 text/html."""

    def __init__(self, html: str) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class JSONContent(Content):
    """A body of JSON data, encoded compactly by msgspec."""

    def __init__(self, data: Any) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class FormContent(Content):
    """Form fields, sent URL-encoded."""

    def __init__(self, data: Mapping[Any, Any] | Sequence[tuple[Any, Any]]) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class FormPart:
    """One field of a form: its name and data, with the content type, file name and charset it declares."""

    name: bytes | None
    data: bytes | None
    content_type: bytes | None
    file_name: bytes | None
    charset: bytes | None
    def __init__(self, name: bytes | None, data: bytes | None, content_type: bytes | None = None,
                 file_name: bytes | None = None, charset: bytes | None = None) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class FileBuffer:
    """A file uploaded through a form, held in memory: data is what was received so far."""

    name: bytes | None
    file_name: bytes | None
    content_type: bytes | None
    charset: bytes | None
    data: bytes | None
    def __init__(self, name: bytes | None, file_name: bytes | None = None, content_type: bytes | None = None,
                 charset: bytes | None = None) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class StreamedFormPart:
    """A field of a form whose data comes in chunks from data_provider()."""

    name: bytes | None
    data_provider: _Provider
    content_type: bytes | None
    file_name: bytes | None
    charset: bytes | None
    def __init__(self, name: bytes | None, data_provider: _Provider, content_type: bytes | None = None,
                 file_name: bytes | None = None, charset: bytes | None = None) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class ServerSentEvent:
    """One server-sent event: data (written as JSON text by write_data()), event, id, retry and comment."""

    data: Any
    event: str | None
    id: str | None
    comment: str | None
    retry: int
    def __init__(self, data: Any, event: str | None = None, id: str | None = None, retry: int = -1,
                 comment: str | None = None) -> None: ...
    def write_data(self) -> str:
        """The data payload: the compact JSON text of data."""
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class TextServerSentEvent(ServerSentEvent):
    """A server-sent event whose data payload is the text of data itself."""

    def __init__(self, data: Any, event: str | None = None, id: str | None = None, retry: int = -1,
                 comment: str | None = None) -> None: ...
    def write_data(self) -> str:
        """The data payload: data as text."""
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class MultiPartFormData(Content):
    """Form parts sent as a multipart/form-data body; the boundary is random unless given."""

    def __init__(self, parts: list[FormPart], boundary: bytes | None = None) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

def parse_www_form_urlencoded(body: bytes | str | None) -> dict[str, list[str]]:
    """The fields of a URL-encoded form body: a dict of each name to the list of its values."""
