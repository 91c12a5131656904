"""GET /items/{item_id:int} on skelvane's application layer, as its users write it; the same
`app` serves ASGI and RSGI."""
from skelvane.app import App

app = App()


@app.get("/items/{item_id:int}")
async def item(request, item_id):
    return {"id": item_id, "name": f"item {item_id}", "tags": ["example"]}
