"""The two floors of the servers' rows: bare applications with no framework at all, for
GET /items/{item_id} (the path is not checked: wrk asks for /items/42 only).

- limit: answers every request with the item's bytes, serialised once at import. Nothing
  answers faster under the same server: what is left is the server's own cost.
- floor: does by hand the work every implementation must do per request: takes the integer
  from the path, encodes the item with msgspec (the encoder skelvane.app uses) and sends the
  same header fields. The like-for-like floor.
"""
import msgspec

encode = msgspec.json.Encoder().encode
JSON = b"application/json"
ITEM_BODY = encode({"id": 42, "name": "item 42", "tags": ["example"]})


async def limit_asgi(scope, receive, send):
    await send({"type": "http.response.start", "status": 200,
                "headers": [(b"content-type", JSON), (b"content-length", b"%d" % len(ITEM_BODY))]})
    await send({"type": "http.response.body", "body": ITEM_BODY})


async def floor_asgi(scope, receive, send):
    item_id = int(scope["path"].rpartition("/")[2])
    body = encode({"id": item_id, "name": f"item {item_id}", "tags": ["example"]})
    await send({"type": "http.response.start", "status": 200,
                "headers": [(b"content-type", JSON), (b"content-length", b"%d" % len(body))]})
    await send({"type": "http.response.body", "body": body})


class LimitRSGI:
    async def __rsgi__(self, scope, protocol):
        protocol.response_bytes(200, [("content-type", "application/json")], ITEM_BODY)


class FloorRSGI:
    async def __rsgi__(self, scope, protocol):
        item_id = int(scope.path.rpartition("/")[2])
        body = encode({"id": item_id, "name": f"item {item_id}", "tags": ["example"]})
        protocol.response_bytes(200, [("content-type", "application/json")], body)


limit_rsgi = LimitRSGI()
floor_rsgi = FloorRSGI()
