"""GET /items/{item_id:int} in falcon's ASGI flavour, as its users write it."""
import falcon.asgi


class ItemResource:
    async def on_get(self, request, response, item_id):
        response.media = {"id": item_id, "name": f"item {item_id}", "tags": ["example"]}


app = falcon.asgi.App()
app.add_route("/items/{item_id:int}", ItemResource())
