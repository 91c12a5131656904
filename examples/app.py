"""The example application, written on the application layer: typed path parameters, JSON,
text, HTML, a body larger than one ASGI message, a streamed body, server-sent events, a
cookie, and the request's header fields. `app` serves the same answers under an ASGI server
(uvicorn) and an RSGI server (granian).

    ./dev serve            # ASGI under uvicorn, http://127.0.0.1:8000/
    ./dev serve rsgi       # RSGI under granian
"""
import asyncio
import html
from collections.abc import AsyncIterator, Callable

from skelvane.app import App, Request, event_stream, set_cookie
from skelvane.contents import (Content, HTMLContent, ServerSentEvent, StreamedContent, TextContent,
                               TextServerSentEvent)
from skelvane.cookies import Cookie
from skelvane.messages import Response

TEXT = b"text/plain; charset=utf-8"
# Above the 61,440 bytes that one ASGI body message carries: it goes out in slices.
LARGE_BODY = b"".join(b"%06d abcdefghijklmnopqrstuvwxyz\n" % line for line in range(3000))
STREAM_CHUNK_FILLER = b"." * 1000
MAX_COUNT = 100_000  # of chunks or events one request may ask for
TICK_SECONDS = 0.01  # between the events of /events/{count}

app = App()


@app.get("/")
def index(request: Request) -> Response:
    """this page (HTML)"""
    items = "".join(f"<li><code>{method} {html.escape(pattern)}</code>: {html.escape(handler.__doc__ or '')}</li>"
                    for method, pattern, handler in app.routes)
    return Response(200, None, HTMLContent(f"<!doctype html><title>skelvane</title><h1>skelvane example</h1>"
                                           f"<ul>{items}</ul>\n"))


@app.get("/hello")
def hello(request: Request) -> str:
    """a plain-text greeting"""
    return "Hello, world!\n"


@app.get("/hello/{name}")
def hello_name(request: Request, name: str) -> str:
    """a greeting by name (percent-decoded)"""
    return f"Hello, {name}!\n"


@app.get("/items/{item_id:int}")
def item(request: Request, item_id: int) -> dict[str, object]:
    """an item as JSON (digits only)"""
    return {"id": item_id, "name": f"item {item_id}", "tags": ["example"]}


@app.delete("/items/{item_id:int}")
def delete_item(request: Request, item_id: int) -> dict[str, int]:
    """deletes an item (pretends to)"""
    return {"deleted": item_id}


@app.get("/files/{rest:path}")
def files(request: Request, rest: str) -> dict[str, str]:
    """the rest of the path, slashes included"""
    return {"path": rest}


@app.get("/headers")
def request_headers(request: Request) -> dict[str, object]:
    """the request's header fields as JSON"""
    user_agent = request.headers.get_first(b"User-Agent")  # found whatever case the client wrote
    return {
        "user-agent": user_agent.decode("latin-1") if user_agent is not None else None,
        "fields": [[name.decode("latin-1"), value.decode("latin-1")]
                   for name, value in request.headers.items()],
    }


@app.get("/cookie")
def cookie(request: Request) -> Response:
    """sets a cookie"""
    response = Response(200, None, TextContent("Cookie set.\n"))
    set_cookie(response, Cookie("session", "0123abcd", path="/", http_only=True, same_site="Lax", max_age=3600))
    return response


@app.get("/large")
def large(request: Request) -> Response:
    """102,000 bytes of text"""
    return Response(200, None, Content(TEXT, LARGE_BODY))


def streamed_lines(count: int, filler: bytes = b"") -> Callable[[], AsyncIterator[bytes]]:
    async def lines() -> AsyncIterator[bytes]:
        for number in range(1, count + 1):
            yield b"chunk %d of %d%s\n" % (number, count, filler)
            await asyncio.sleep(0)
    return lines


@app.get("/stream")
def stream(request: Request) -> Response:
    """a streamed body of 5 chunks"""
    return Response(200, None, StreamedContent(TEXT, streamed_lines(5)))


@app.get("/stream/{count:int}")
def stream_count(request: Request, count: int) -> Response:
    """a streamed body of count chunks of about 1 kB"""
    return Response(200, None, StreamedContent(TEXT, streamed_lines(min(count, MAX_COUNT), STREAM_CHUNK_FILLER)))


@app.get("/events")
def events(request: Request) -> Response:
    """server-sent events: three, then the stream ends"""
    async def source() -> AsyncIterator[ServerSentEvent]:
        yield ServerSentEvent({"message": "hello", "n": 1}, event="greeting", id="1", retry=3000,
                              comment="comments are not events\nand may span lines")
        yield TextServerSentEvent("one event,\nthree lines\nof data", event="poem", id="2")
        yield ServerSentEvent({"done": True}, event="end", id="3")
    return event_stream(source())


@app.get("/events/{count:int}")
def ticks(request: Request, count: int) -> Response:
    """count events, one every 10 ms"""
    async def source() -> AsyncIterator[ServerSentEvent]:
        for number in range(1, min(count, MAX_COUNT) + 1):
            yield TextServerSentEvent(f"tick {number}", event="tick", id=str(number))
            await asyncio.sleep(TICK_SECONDS)
    return event_stream(source())
