"""The application of the wire tests (test_wire.py): responses that hold what the writers must
not pass on as it is, under an ASGI server (`asgi_app`) and an RSGI server (`rsgi_app`) alike.

- /hello/{name}, /files/{rest:path}, /items/{id:int}: the captured values of an escaped path;
- /status/{code:int}: a response of that status holding content (whole, or streamed with
  /status/{code:int}/streamed), an etag and a stale content-length;
- /framed: a response holding a content-length and a transfer-encoding of its own, and
  /same: one Response object sent again for every request;
- /refused/{case}: a response whose header fields cannot go on the wire. The writer refuses it
  before anything is sent, so the application answers 500 in its stead, naming the refusal.
"""
import json

from skelvane.contents import Content, JSONContent, StreamedContent, TextContent
from skelvane.messages import Request, Response
from skelvane.routing import RadixRouter
from skelvane.scribe import instantiate_rsgi_request, send_asgi_response, send_rsgi_response

TEXT = b"text/plain; charset=utf-8"
router = RadixRouter()


def route(pattern, names=None):
    def register(handler):
        router.add_route(b"GET", pattern, handler, names)
        return handler
    return register


@route(b"/", [])
def index(params):
    return Response(200, None, TextContent("wire tests\n"))


@route(b"/hello/{name}", ["name"])
def hello(params):
    return Response(200, None, TextContent(params["name"]))


@route(b"/files/{rest:path}", ["rest"])
def files(params):
    return Response(200, None, JSONContent({"path": params["rest"]}))


@route(b"/items/{id:int}", ["id"])
def item(params):
    return Response(200, None, JSONContent({"id": int(params["id"])}))


def stray_parts():
    async def parts():
        yield b"a stray "
        yield b"body"
    return parts


def held_by(content):
    return [(b"etag", b'"v1"'), (b"content-length", b"10")], content


@route(b"/status/{code:int}", ["code"])
def status(params):
    return Response(int(params["code"]), *held_by(Content(TEXT, b"stray body")))


@route(b"/status/{code:int}/streamed", ["code"])
def status_streamed(params):
    return Response(int(params["code"]), *held_by(StreamedContent(TEXT, stray_parts())))


@route(b"/framed", [])
def framed(params):
    return Response(200, [(b"content-length", b"999"), (b"Transfer-Encoding", b"chunked"), (b"x-app", b"1")],
                    Content(TEXT, b"hello"))


SAME = Response(200, [(b"x-app", b"1")], Content(TEXT, b"the same response"))


@route(b"/same", [])
def same(params):
    return SAME


REFUSED = {
    "value-crlf": ([(b"x-trace", b"1\r\nset-cookie: stolen=1")], TEXT),
    "value-lf": ([(b"x-trace", b"1\nx-injected: 1")], TEXT),
    "value-nul": ([(b"x-trace", b"a\x00b")], TEXT),
    "value-control": ([(b"x-trace", b"a\x01b")], TEXT),
    "value-del": ([(b"x-trace", b"a\x7fb")], TEXT),
    "name-space": ([(b"x trace", b"1")], TEXT),
    "name-empty": ([(b"", b"1")], TEXT),
    "name-colon": ([(b"x-trace:", b"1")], TEXT),
    "content-type": (None, b"text/html\r\nx-injected: 1"),
}


@route(b"/refused/{case}", ["case"])
def refused(params):
    headers, content_type = REFUSED[params["case"]]
    return Response(200, headers, Content(content_type, b"never sent"))


def respond(request):
    found = router.get_match(request.method.encode(), request.raw_path)
    if found is None:
        return Response(404, None, TextContent("Not Found\n"))
    handler, params = found
    return handler(params or {})


def refusal(error):
    return Response(500, None, Content(b"application/json", json.dumps({"refused": str(error)}).encode()))


async def asgi_app(scope, receive, send):
    request = Request(scope["method"], scope["raw_path"], scope["query_string"], scope["headers"], scope)
    try:
        await send_asgi_response(respond(request), send)
    except ValueError as error:  # refused before anything was sent
        await send_asgi_response(refusal(error), send)


class RSGIApplication:
    async def __rsgi__(self, scope, protocol):
        request = instantiate_rsgi_request(scope, protocol)
        try:
            await send_rsgi_response(respond(request), protocol)
        except ValueError as error:
            await send_rsgi_response(refusal(error), protocol)


rsgi_app = RSGIApplication()
