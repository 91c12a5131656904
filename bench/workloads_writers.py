"""The writers on one request's worth of work, each against what does the same without them:

- one small JSON response through send_asgi_response, the Response and its content built in
  the statement, against starlette's JSONResponse called as an ASGI app on the same `send`,
  and against the floor: a coroutine that awaits `send` with the two messages of the same
  response, its body serialised as JSONContent does; then the same with the body already
  serialised (Content, starlette's Response), which leaves the writer's own work;
- extract_rsgi_headers of a browser's 14 request fields as an RSGI server's header map gives
  them (str names and values, `items()`), and send_rsgi_response of the same JSON response to
  a protocol double, against plain Python that does the same.

The coroutines are awaited from a coroutine of the bench, as a framework awaits them from its
own, AWAITS times in a row: `send` awaits nothing, so none suspends.
"""
import msgspec

from harness import Bench, Workload
from peers import describe, load
from skelvane.contents import Content, JSONContent
from skelvane.messages import Response
from skelvane.scribe import extract_rsgi_headers, send_asgi_response, send_rsgi_response
from workloads_headers import BROWSER_REQUEST

ITEM = {"id": 42, "name": "item 42", "tags": ["example"]}
ITEM_BODY = msgspec.json.encode(ITEM)
JSON_TYPE = b"application/json"
AWAITS = 100
SCOPE = {"type": "http"}


def drive(coroutine):
    try:
        coroutine.send(None)
    except StopIteration:
        return
    raise RuntimeError("suspended: the bench's send awaits nothing")


async def send(message):
    pass


def awaiting(call, **names):
    """A Bench that awaits `call` (an expression over `names`) AWAITS times in one coroutine."""
    namespace = dict(names, send=send, drive=drive, ITEM=ITEM, ITEM_BODY=ITEM_BODY, JSON_TYPE=JSON_TYPE, SCOPE=SCOPE)
    exec(f"async def awaiting():\n    for _ in range({AWAITS}):\n        await {call}\n", namespace)
    return Bench("drive(awaiting())", namespace, per_run=AWAITS)


async def floor_response(body, send):
    """The two ASGI messages of a JSON response, and nothing else."""
    await send({"type": "http.response.start", "status": 200,
                "headers": [(b"content-type", b"application/json"), (b"content-length", b"%d" % len(body))]})
    await send({"type": "http.response.body", "body": body, "more_body": False})


class HeaderMap:
    """An RSGI server's request header map: str names and values, repeated names allowed."""

    def __init__(self, pairs):
        self._pairs = pairs

    def items(self):
        return self._pairs


class ProtocolDouble:
    """An RSGI protocol whose calls do nothing."""

    def response_empty(self, status, headers):
        pass

    def response_bytes(self, status, headers, body):
        pass

    def response_str(self, status, headers, body):
        pass


def plain_extract_rsgi_headers(raw_headers):
    return [(name.encode("latin-1"), value.encode("latin-1")) for name, value in raw_headers.items()]


async def plain_send_rsgi_response(response, protocol):
    """send_rsgi_response for whole bodies, in Python: the header pairs as text, the content
    type added unless present, one protocol call."""
    content = response.content
    headers = [(name.decode("latin-1"), value.decode("latin-1")) for name, value in response._raw_headers or ()]
    if content is None or content.body is None:
        protocol.response_empty(response.status, headers)
        return
    if content.type is not None and all(name != "content-type" for name, _ in headers):
        headers.append(("content-type", content.type.decode("latin-1")))
    if isinstance(content.body, str):
        protocol.response_str(response.status, headers, content.body)
    else:
        protocol.response_bytes(response.status, headers, bytes(content.body))


def _asgi_rows(notes):
    common = {"send_asgi_response": send_asgi_response, "Response": Response}
    rows = [
        ("asgi_json", "send_asgi_response: one small JSON response", {
            "floor": awaiting("floor_response(encode(ITEM), send)", floor_response=floor_response,
                              encode=msgspec.json.encode),
            "skelvane": awaiting("send_asgi_response(Response(200, None, JSONContent(ITEM)), send)", **common,
                                 JSONContent=JSONContent),
        }),
        ("asgi_bytes", "send_asgi_response: the same, its body already serialised", {
            "floor": awaiting("floor_response(ITEM_BODY, send)", floor_response=floor_response),
            "skelvane": awaiting("send_asgi_response(Response(200, None, Content(JSON_TYPE, ITEM_BODY)), send)",
                                 **common, Content=Content),
        }),
    ]
    starlette = load("starlette.responses", "JSONResponse", "Response", notes=notes)
    if starlette:
        rows[0][2]["starlette"] = awaiting("JSONResponse(ITEM)(SCOPE, None, send)", JSONResponse=starlette[0])
        rows[1][2]["starlette"] = awaiting('StarletteResponse(ITEM_BODY, media_type="application/json")'
                                           "(SCOPE, None, send)", StarletteResponse=starlette[1])
    return [(key, label, implementations, 1) for key, label, implementations in rows]


def _rsgi_rows(headers, response):
    namespace = {"headers": headers, "protocol": ProtocolDouble(), "response": response}
    return [
        ("rsgi_headers", f"extract_rsgi_headers: {len(BROWSER_REQUEST)} browser request fields", {
            "skelvane": Bench("extract_rsgi_headers(headers)", dict(namespace, extract_rsgi_headers=extract_rsgi_headers)),
            "python": Bench("extract(headers)", dict(namespace, extract=plain_extract_rsgi_headers)),
        }, 1),
        ("rsgi_json", "send_rsgi_response: the same JSON response, built once", {
            "skelvane": awaiting("send_rsgi_response(response, protocol)", **namespace,
                                 send_rsgi_response=send_rsgi_response),
            "python": awaiting("plain_send(response, protocol)", **namespace, plain_send=plain_send_rsgi_response),
        }, 1),
    ]


def _check(headers, notes):
    """Notes a floor or plain implementation whose messages or calls differ from skelvane's:
    a fast wrong answer would make its timings meaningless."""
    def asgi_messages(coroutine_of):
        sent = []

        async def record(message):
            sent.append(message)
        drive(coroutine_of(record))
        return sent

    def rsgi_calls(sender):
        calls = []

        class Recorder:
            def response_bytes(self, *args):
                calls.append(args)
        drive(sender(Response(200, None, JSONContent(ITEM)), Recorder()))
        return calls

    if asgi_messages(lambda record: floor_response(ITEM_BODY, record)) != asgi_messages(
            lambda record: send_asgi_response(Response(200, None, JSONContent(ITEM)), record)):
        notes.append("writers: the floor's ASGI messages differ from skelvane's")
    if plain_extract_rsgi_headers(headers) != extract_rsgi_headers(headers):
        notes.append("writers: the plain header extraction differs from skelvane's")
    if rsgi_calls(plain_send_rsgi_response) != rsgi_calls(send_rsgi_response):
        notes.append("writers: the plain RSGI sender's calls differ from skelvane's")


def workloads(notes):
    headers = HeaderMap([(name.lower(), value) for name, value in BROWSER_REQUEST])
    _check(headers, notes)
    rows = [*_asgi_rows(notes), *_rsgi_rows(headers, Response(200, None, JSONContent(ITEM)))]
    columns = {"floor": "floor", "skelvane": "skelvane", "python": "plain Python"}
    if any("starlette" in row[2] for row in rows):
        columns["starlette"] = describe("starlette")[0]
    return [Workload("writers", "writers: one response's work (ns per operation)", "operation", columns, rows)]
