"""GET /items/{item_id:int} in litestar, as its users write it."""
from litestar import Litestar, get


@get("/items/{item_id:int}")
async def item(item_id: int) -> dict[str, object]:
    return {"id": item_id, "name": f"item {item_id}", "tags": ["example"]}


app = Litestar(route_handlers=[item])
