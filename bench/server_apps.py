"""What the example application (examples/app.py) is measured against under the same server,
on its route GET /items/42: the floor, an application that answers every request with the
very bytes the example answers there and does nothing else, and the same route in starlette."""
import msgspec
from starlette.applications import Starlette
from starlette.responses import JSONResponse
from starlette.routing import Route

ITEM_BODY = msgspec.json.encode({"id": 42, "name": "item 42", "tags": ["example"]})


async def floor_asgi(scope, receive, send):
    await send({"type": "http.response.start", "status": 200,
                "headers": [(b"content-type", b"application/json"), (b"content-length", b"%d" % len(ITEM_BODY))]})
    await send({"type": "http.response.body", "body": ITEM_BODY})


class FloorRSGI:
    async def __rsgi__(self, scope, protocol):
        protocol.response_bytes(200, [("content-type", "application/json")], ITEM_BODY)


floor_rsgi = FloorRSGI()


async def starlette_item(request):
    item_id = request.path_params["item_id"]
    return JSONResponse({"id": item_id, "name": f"item {item_id}", "tags": ["example"]})


starlette_asgi = Starlette(routes=[Route("/items/{item_id:int}", starlette_item)])
