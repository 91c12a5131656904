"""GET /items/{item_id:int} in starlette, as its users write it."""
from starlette.applications import Starlette
from starlette.responses import JSONResponse
from starlette.routing import Route


async def item(request):
    item_id = request.path_params["item_id"]
    return JSONResponse({"id": item_id, "name": f"item {item_id}", "tags": ["example"]})


app = Starlette(routes=[Route("/items/{item_id:int}", item)])
