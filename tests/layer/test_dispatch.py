"""The native entry points: every shape of handler call, and a route or an application whose
fields hold what the layer never stores there, under ASGI and RSGI alike. Nothing may crash:
a wrong field fails the request with an ordinary exception (500 where a handler is called)."""
import asyncio
import inspect
import logging

import pytest

from skelvane.app import App
from skelvane.dispatch import Dispatcher, RequestBase, Route
from skelvane.testing import TestClient

from .conftest import rsgi_request

MANY = [f"p{index}" for index in range(10)]  # more values than one vectorcall takes from the stack


def build() -> App:
    app = App()

    @app.get("/one/{value:int}")
    async def one(request, value):
        return {"value": value}

    @app.get("/keyword/{value:int}")
    def keyword(request, *, value):
        return {"value": value}

    @app.get("/any/{a:int}/{b}")
    async def any_names(request, **values):
        return values

    @app.get("/many/" + "/".join("{%s:int}" % name for name in MANY))
    def many(request, **values):
        return [values[name] for name in MANY]

    @app.get("/rest/{a:int}/{rest:path}")
    def rest(request, a, rest):
        return [a, rest]

    @app.get("/sync-text")
    def text(request):
        return "text"

    return app


def answers(app, path):
    """(status, body) under ASGI (the test client) and under RSGI (the protocol stand-in)."""
    with TestClient(app) as client:
        asgi = client.get(path)
    rsgi = rsgi_request(app, "GET", path)
    return (asgi.status, asgi.body), (rsgi.status, rsgi.body)


@pytest.mark.parametrize("path, body", [
    ("/one/7", b'{"value":7}'),
    ("/keyword/7", b'{"value":7}'),
    ("/any/3/x", b'{"a":3,"b":"x"}'),
    ("/many/" + "/".join(str(index) for index in range(10)), b"[0,1,2,3,4,5,6,7,8,9]"),
    ("/rest/1/a/b", b'[1,"a/b"]'),
    ("/rest/1", b'[1,""]'),
    ("/sync-text", b"text"),
])
def test_every_call_shape_gets_the_converted_values(path, body):
    asgi, rsgi = answers(build(), path)
    assert asgi == rsgi == (200, body)


def route_of(app, path):
    found = app._trees["GET"].match(path)
    assert found is not None
    return found[0]


@pytest.mark.parametrize("owner, field, value", [
    ("route", "_names", ("value", "other")),  # more names than converters
    ("route", "_converters", ()),
    ("route", "_names", (b"value",)),  # a name the handler cannot be given
    ("route", "_names", None),
    ("app", "_encode_json", None),
])
def test_a_wrong_field_around_the_handler_is_a_500(caplog, owner, field, value):
    app = build()
    setattr(route_of(app, b"/keyword/1") if owner == "route" else app, field, value)
    with caplog.at_level(logging.ERROR, logger="skelvane.app"):
        asgi, rsgi = answers(app, "/keyword/1")
    assert asgi[0] == rsgi[0] == 500


def test_a_converter_that_changes_the_application_under_the_call():
    app = build()
    route = route_of(app, b"/one/1")

    def convert(text):
        app._trees.clear()  # the tree being used, and the route's own fields
        route._names = ("elsewhere",)
        route._converters = (None,)
        return int(text) * 2

    route._converters = (convert,)
    with TestClient(app) as client:
        assert client.get("/one/21").json() == {"value": 42}
        assert client.get("/one/21").status == 404  # the trees it emptied


@pytest.mark.parametrize("field, value, error", [
    ("_asgi_request", object, TypeError),
    ("_asgi_request", None, TypeError),
    ("_trees", {"GET": "not a tree"}, AttributeError),
])
def test_an_application_with_a_wrong_field_fails_the_asgi_request(field, value, error):
    app = build()
    setattr(app, field, value)
    messages = []

    async def receive():
        return {"type": "http.request", "body": b"", "more_body": False}

    async def send(message):
        messages.append(message)

    scope = {"type": "http", "method": "GET", "path": "/one/1", "raw_path": b"/one/1", "query_string": b"",
             "headers": []}
    with pytest.raises(error):
        asyncio.run(app(scope, receive, send))
    assert messages == []


def test_a_wrong_rsgi_request_class_fails_the_request():
    app = build()
    app._rsgi_request = int
    with pytest.raises(TypeError, match="Cannot convert"):
        rsgi_request(app, "GET", "/one/1")


def test_the_native_classes_are_the_layers_bases():
    app = build()
    assert isinstance(app, Dispatcher)
    assert isinstance(route_of(app, b"/one/1"), Route)
    assert issubclass(app._asgi_request, RequestBase) and issubclass(app._rsgi_request, RequestBase)
    assert inspect.iscoroutinefunction(app.__call__) and inspect.iscoroutinefunction(app.__rsgi__)
