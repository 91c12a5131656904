"""An example application built the way a framework uses skelvane: `RadixRouter` picks the
handler, `Headers` reads the request's fields, and `scribe` writes every response, under an
ASGI server (`asgi_app`, e.g. uvicorn) and an RSGI server (`rsgi_app`, e.g. granian) alike.

    ./dev serve            # ASGI under uvicorn, http://127.0.0.1:8000/
    ./dev serve rsgi       # RSGI under granian
"""
import asyncio
import html
import re

from skelvane.contents import (Content, HTMLContent, JSONContent, ServerSentEvent, StreamedContent, TextContent,
                               TextServerSentEvent)
from skelvane.cookies import Cookie
from skelvane.headers import Headers
from skelvane.messages import Request, Response
from skelvane.routing import RadixRouter
from skelvane.scribe import (instantiate_rsgi_request, send_asgi_response, send_rsgi_response, write_response_cookie,
                             write_sse)

try:
    from granian.rsgi import ProtocolClosed as RSGIClientGone
except ImportError:  # not under granian: no RSGI server raises it
    RSGIClientGone = OSError

TEXT = b"text/plain; charset=utf-8"
EVENT_STREAM = b"text/event-stream"
# Above the 61,440 bytes that one ASGI body message carries: it goes out in slices.
LARGE_BODY = b"".join(b"%06d abcdefghijklmnopqrstuvwxyz\n" % line for line in range(3000))
STREAM_CHUNK_FILLER = b"." * 1000
MAX_COUNT = 100_000  # of chunks or events one request may ask for
TICK_SECONDS = 0.01  # between the events of /events/{count}

router = RadixRouter()
ROUTES = []  # (method, pattern, summary), for the index page


def route(method, pattern, summary):
    """Registers the decorated handler(request, params) -> Response under method and pattern."""
    def register(handler):
        names = [name.decode() for name in re.findall(rb"\{(\w+)", pattern)]
        router.add_route(method, pattern, handler, names or None)
        ROUTES.append((method.decode(), pattern.decode(), summary))
        return handler
    return register


@route(b"GET", b"/", "this page (HTML)")
def index(request, params):
    items = "".join(f"<li><code>{method} {html.escape(pattern)}</code>: {html.escape(summary)}</li>"
                    for method, pattern, summary in ROUTES)
    return Response(200, None, HTMLContent(f"<!doctype html><title>skelvane</title><h1>skelvane example</h1>"
                                           f"<ul>{items}</ul>\n"))


@route(b"GET", b"/hello", "a plain-text greeting")
def hello(request, params):
    return Response(200, None, TextContent("Hello, world!\n"))


@route(b"GET", b"/hello/{name}", "a greeting by name (percent-decoded)")
def hello_name(request, params):
    return Response(200, None, TextContent(f"Hello, {params['name']}!\n"))


@route(b"GET", b"/items/{item_id:int}", "an item as JSON (digits only)")
def item(request, params):
    item_id = int(params["item_id"])
    return Response(200, None, JSONContent({"id": item_id, "name": f"item {item_id}", "tags": ["example"]}))


@route(b"DELETE", b"/items/{item_id:int}", "deletes an item (pretends to)")
def delete_item(request, params):
    return Response(200, None, JSONContent({"deleted": int(params["item_id"])}))


@route(b"GET", b"/files/{rest:path}", "the rest of the path, slashes included")
def files(request, params):
    return Response(200, None, JSONContent({"path": params["rest"]}))


@route(b"GET", b"/headers", "the request's header fields as JSON")
def request_headers(request, params):
    headers = Headers(request._raw_headers)
    user_agent = headers.get_first(b"User-Agent")  # found whatever case the client wrote
    return Response(200, None, JSONContent({
        "user-agent": user_agent.decode("latin-1") if user_agent is not None else None,
        "fields": [[name.decode("latin-1"), value.decode("latin-1")] for name, value in headers.items()],
    }))


@route(b"GET", b"/cookie", "sets a cookie")
def cookie(request, params):
    set_cookie = write_response_cookie(Cookie("session", "0123abcd", path="/", http_only=True, same_site="Lax",
                                              max_age=3600))
    return Response(200, [(b"set-cookie", set_cookie)], TextContent("Cookie set.\n"))


@route(b"GET", b"/large", f"{len(LARGE_BODY):,} bytes of text")
def large(request, params):
    return Response(200, None, Content(TEXT, LARGE_BODY))


def streamed_lines(count, filler=b""):
    async def lines():
        for number in range(1, count + 1):
            yield b"chunk %d of %d%s\n" % (number, count, filler)
            await asyncio.sleep(0)
    return lines


@route(b"GET", b"/stream", "a streamed body of 5 chunks")
def stream(request, params):
    return Response(200, None, StreamedContent(TEXT, streamed_lines(5)))


@route(b"GET", b"/stream/{count:int}", "a streamed body of count chunks of about 1 kB")
def stream_count(request, params):
    return Response(200, None, StreamedContent(TEXT, streamed_lines(min(int(params["count"]), MAX_COUNT),
                                                                   STREAM_CHUNK_FILLER)))


def event_stream(provider):
    return Response(200, [(b"cache-control", b"no-cache")], StreamedContent(EVENT_STREAM, provider))


@route(b"GET", b"/events", "server-sent events: three, then the stream ends")
def events(request, params):
    async def provider():
        yield write_sse(ServerSentEvent({"message": "hello", "n": 1}, event="greeting", id="1", retry=3000,
                                        comment="comments are not events\nand may span lines"))
        yield write_sse(TextServerSentEvent("one event,\nthree lines\nof data", event="poem", id="2"))
        yield write_sse(ServerSentEvent({"done": True}, event="end", id="3"))
    return event_stream(provider)


@route(b"GET", b"/events/{count:int}", f"count events, one every {TICK_SECONDS * 1000:.0f} ms")
def ticks(request, params):
    async def provider():
        for number in range(1, min(int(params["count"]), MAX_COUNT) + 1):
            yield write_sse(TextServerSentEvent(f"tick {number}", event="tick", id=str(number)))
            await asyncio.sleep(TICK_SECONDS)
    return event_stream(provider)


def respond(request):
    """The handler's response, or 404, or 405 naming the methods the path has."""
    method = request.method.encode()
    path = request.raw_path
    found = router.get_match(method, path)
    if found is not None:
        handler, params = found
        return handler(request, params)
    allowed = [other for other in router.trees if other != method and router.get_match(other, path) is not None]
    if allowed:
        return Response(405, [(b"allow", b", ".join(allowed))], TextContent("Method Not Allowed\n"))
    return Response(404, None, TextContent("Not Found\n"))


async def asgi_app(scope, receive, send):
    """The ASGI entry point (HTTP only: serve it with lifespan off)."""
    request = Request(scope["method"], scope["raw_path"], scope["query_string"], scope["headers"], scope)
    response = respond(request)
    if isinstance(response.content, StreamedContent):
        await send_while_connected(response, receive, send)
    else:
        await send_asgi_response(response, send)


async def send_while_connected(response, receive, send):
    """Sends a streamed response, stopping its producer as soon as the client is gone (the
    server then ignores what is sent, and the producer would run to its end for nothing)."""
    sending = asyncio.ensure_future(send_asgi_response(response, send))
    watching = asyncio.ensure_future(disconnected(receive))
    await asyncio.wait((sending, watching), return_when=asyncio.FIRST_COMPLETED)
    if sending.done():
        watching.cancel()
        sending.result()
    else:
        sending.cancel()
        try:
            await sending
        except asyncio.CancelledError:
            pass


async def disconnected(receive):
    while (await receive())["type"] != "http.disconnect":
        pass


class RSGIApplication:
    async def __rsgi__(self, scope, protocol):
        request = instantiate_rsgi_request(scope, protocol)
        try:
            await send_rsgi_response(respond(request), protocol)
        except RSGIClientGone:
            pass  # the client left in the middle of a streamed body


rsgi_app = RSGIApplication()
