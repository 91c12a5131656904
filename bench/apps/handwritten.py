"""GET /items/{item_id:int} written on the native modules by hand, the way the first example
application was: `RadixRouter` picks the handler, the handler converts its parameter and
builds a `Response` with `JSONContent`, and `scribe` writes it, 404 and 405 included. What an
application costs without the application layer."""
from skelvane.contents import JSONContent, TextContent
from skelvane.messages import Request, Response
from skelvane.routing import RadixRouter
from skelvane.scribe import instantiate_rsgi_request, send_asgi_response, send_rsgi_response

router = RadixRouter()


async def item(request, params):
    item_id = int(params["item_id"])
    return Response(200, None, JSONContent({"id": item_id, "name": f"item {item_id}", "tags": ["example"]}))


router.add_route(b"GET", b"/items/{item_id:int}", item, ["item_id"])


async def respond(request):
    """The handler's response, or 404, or 405 naming the methods the path has."""
    method = request.method.encode()
    path = request.raw_path
    found = router.get_match(method, path)
    if found is not None:
        handler, params = found
        return await handler(request, params)
    allowed = [other for other in router.trees if other != method and router.get_match(other, path) is not None]
    if allowed:
        return Response(405, [(b"allow", b", ".join(allowed))], TextContent("Method Not Allowed\n"))
    return Response(404, None, TextContent("Not Found\n"))


async def asgi_app(scope, receive, send):
    request = Request(scope["method"], scope["raw_path"], scope["query_string"], scope["headers"], scope)
    await send_asgi_response(await respond(request), send)


class RSGIApplication:
    async def __rsgi__(self, scope, protocol):
        await send_rsgi_response(await respond(instantiate_rsgi_request(scope, protocol)), protocol)


rsgi_app = RSGIApplication()
