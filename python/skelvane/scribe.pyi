from collections.abc import AsyncIterator, Coroutine, Iterator
from re import Pattern
from typing import Any

from skelvane.contents import Content, ServerSentEvent, StreamedContent
from skelvane.cookies import Cookie
from skelvane.messages import Request, Response

_NEW_LINES_RX: Pattern[str]

def set_headers_for_response_content(message: Response) -> None: ...
def write_response_cookie(cookie: Cookie) -> bytes: ...
def write_chunks(http_content: Content) -> AsyncIterator[bytes]:
    """
    Writes chunks for transfer encoding. This method only works when using
    `transfer-encoding: chunked`!
    """
def get_chunks(data: bytes) -> Iterator[bytes]: ...
async def send_asgi_response(response: Response, send: Any) -> None: ...
def write_sse(event: ServerSentEvent) -> bytes:
    """
    Writes a ServerSentEvent object to bytes.
    """
def extract_rsgi_headers(raw_headers: Any) -> list[tuple[bytes, bytes]]: ...
def instantiate_rsgi_request(scope: Any, protocol: Any) -> Request: ...
def _rsgi_raw_path(path: str) -> bytes:
    """The raw path of an RSGI request whose scope gives path: its UTF-8 bytes escaped again, so that the router's one percent-decoding gives back path."""
def send_rsgi_response_sync(response: Response, protocol: Any) -> Coroutine[Any, Any, None] | None: ...
async def _send_rsgi_stream(response: Response | None, protocol: Any, headers: list[tuple[str, str]] | None,
                            content: StreamedContent) -> None: ...
async def send_rsgi_response(response: Response, protocol: Any) -> None: ...
