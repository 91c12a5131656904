"""Routes: typed parameters reach the handler converted, 404 and 405 with `allow`, HEAD on GET
routes, and registrations that would misroute refused."""
import json
import uuid

import pytest

from skelvane.app import App
from skelvane.testing import TestClient

from .conftest import rsgi_request

UUID_TEXT = "0AA4E5C8-1B2C-4D3E-8F90-ABCDEF012345"

# (method, path) -> status and JSON of the answer (the text for str results).
CONVERSIONS = [
    ("GET", "/items/42", 200, {"id": 42, "type": "int"}),
    ("GET", "/items/0042/", 200, {"id": 42, "type": "int"}),
    ("GET", "/items/4x2", 404, "Not Found"),
    ("GET", "/items/-1", 404, "Not Found"),
    ("GET", "/items/" + "9" * 5000, 404, "Not Found"),  # digits, but more than an int takes from text
    ("GET", "/prices/4.25", 200, {"value": 4.25, "type": "float"}),
    ("GET", "/prices/4", 200, {"value": 4.0, "type": "float"}),
    ("GET", "/prices/1e3", 404, "Not Found"),
    ("GET", f"/things/{UUID_TEXT}", 200, f"UUID {uuid.UUID(UUID_TEXT)}"),
    ("GET", "/things/not-a-uuid", 404, "Not Found"),
    ("GET", "/hello/J%C3%BCrgen", 200, "Hello, Jürgen!"),
    ("GET", "/hello/a%2Fb", 200, "Hello, a/b!"),
    ("GET", "/hello/100%2541", 200, "Hello, 100%41!"),  # decoded once
    ("GET", "/files/docs/a%20b/c.txt", 200, ["docs", "a b", "c.txt"]),
    ("GET", "/static/site/main.CSS", 200, "site/main"),
    ("GET", "/users/7/a/b", 200, [7, "a/b"]),
    ("GET", "/users/7", 200, [7, ""]),  # the path parameter's empty rest
    ("PUT", "/items/1", 200, {"put": 1}),
    ("PATCH", "/items/1", 200, {"patched": 1}),
    ("GET", "/both", 200, "GET"),
    ("POST", "/both", 200, "POST"),
    ("GET", "/nowhere", 404, "Not Found"),
    ("GET", "/items", 404, "Not Found"),
]


@pytest.mark.parametrize("method, path, status, expected", CONVERSIONS, ids=lambda v: str(v)[:40])
def test_parameters_reach_the_handler_converted_by_type(client, method, path, status, expected):
    response = client.request(method, path)
    assert response.status == status
    assert (response.json() if response.header("content-type") == "application/json" else response.text) == expected


@pytest.mark.parametrize("method, path, allow", [
    ("POST", "/items/1", "GET, HEAD, PUT, PATCH, DELETE"),
    ("DELETE", "/both", "GET, HEAD, POST"),
    ("PUT", "/hello/x", "GET, HEAD"),
])
def test_a_path_of_other_methods_is_405_naming_them(client, method, path, allow):
    response = client.request(method, path)
    assert (response.status, response.text, response.header("allow")) == (405, "Method Not Allowed", allow)


@pytest.mark.parametrize("path", ["/items/42", "/bytes", "/nothing", "/response", "/cookie", "/stream", "/events",
                                  "/teapot", "/nowhere"])
def test_head_answers_the_status_and_headers_of_get_without_a_body(client, path):
    get, head = client.get(path), client.head(path)
    assert (head.status, head.headers, head.body) == (get.status, get.headers, b"")


def test_head_of_an_endless_stream_does_not_start_it(client, probe):
    response = client.head("/endless")
    assert (response.status, response.body, probe.parts) == (200, b"", 0)


def handler(request, **params):
    return params


class ItemHandler:
    def __call__(self, request, item_id):
        return {"item_id": item_id}


# Handlers that take the value in other ways than the second positional parameter.
@pytest.mark.parametrize("handler_", [
    handler,
    lambda request, *, item_id: {"item_id": item_id},
    lambda request, other=None, **params: params,
    lambda request, *args, item_id: {"item_id": item_id},
    ItemHandler(),
], ids=["params", "keyword-only", "other-first", "args", "callable"])
@pytest.mark.parametrize("server", ["asgi", "rsgi"])
def test_the_value_reaches_the_handler_by_its_name(handler_, server):
    app = App()
    app.get("/items/{item_id:int}")(handler_)
    if server == "asgi":
        with TestClient(app) as client:
            body = client.get("/items/0042").body
    else:
        body = rsgi_request(app, "GET", "/items/0042").body
    assert json.loads(body) == {"item_id": 42}


@pytest.mark.parametrize("first, second", [
    ("/b/{id:int}", "/b/{slug}"),  # would make /b/hello a 404
    ("/u/{id:int}", "/u/{name}/posts"),
    ("/u/{id:int}", "/u/{id:float}/posts"),
    ("/u/{id:int}/x", "/u/<int:id>/x"),
    ("/a", "/a/"),
    ("/about", "/About"),
    ("/f/{rest:path}", "/f/*"),
    ("/img/*.png", "/img/*.gif"),
    ("/", ""),
], ids=str)
def test_a_registration_that_would_misroute_is_refused(first, second):
    app = App()
    app.get(first)(handler)
    with pytest.raises(ValueError):
        app.route(second, methods=("POST", "GET"))(handler)
    assert [method for method, _, _ in app.routes] == ["GET"]  # nothing of the refused one stays


@pytest.mark.parametrize("first, second", [
    ("/b/{id:int}", "/b/{id:int}/edit"),
    ("/b/{id:int}", "/b/new"),
    ("/b/{id}", "/b/{id:str}/x"),
    ("/f/{rest:path}", "/f/{name}"),
    ("/f", "/f/{rest:path}"),
], ids=str)
def test_routes_that_share_positions_consistently_are_accepted(first, second):
    app = App()
    app.get(first)(handler)
    app.get(second)(handler)
    app.post(first)(handler)


@pytest.mark.parametrize("pattern, handler_, message", [
    ("/x/{id:foo}", handler, "unknown parameter type 'foo'"),
    ("/x/{a:b:c}", handler, "unknown parameter type 'b:c'"),
    ("/x/{}", handler, "is not an identifier"),
    ("/x/{a}/{a}", handler, "repeated"),
    ("/x/{rest:path}/more", handler, "nothing may follow"),
    ("/x/*/more", handler, "nothing may follow"),
    ("/x/{a}", lambda request: None, "cannot be called as handler(request, a)"),
    ("/x", lambda request, extra: None, "cannot be called as handler(request)"),
])
def test_a_pattern_or_handler_that_cannot_work_is_refused(pattern, handler_, message):
    with pytest.raises(ValueError, match=r".*" + message.replace("(", r"\(").replace(")", r"\)")):
        App().get(pattern)(handler_)


def test_methods_given_as_one_text():
    app = App()
    app.route("/x", methods="delete")(handler)
    assert app.routes == [("DELETE", "/x", handler)]


def test_a_pattern_is_text_or_bytes():
    with pytest.raises(TypeError, match="a pattern is str or bytes"):
        App().get(42)(handler)  # type: ignore[arg-type]
