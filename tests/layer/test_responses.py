"""What a handler's result or exception becomes on the wire, event streams and cookies."""
import asyncio
import logging

import pytest

from skelvane.app import event_stream
from skelvane.contents import ServerSentEvent

from .conftest import layer_records

JSON, TEXT, OCTETS = "application/json", "text/plain; charset=utf-8", "application/octet-stream"


@pytest.mark.parametrize("path, status, content_type, body", [
    ("/items/42", 200, JSON, b'{"id":42,"type":"int"}'),
    ("/files/a/b", 200, JSON, b'["a","b"]'),
    ("/hello/you", 200, TEXT, b"Hello, you!"),
    ("/bytes", 200, OCTETS, b"\x00\xff"),
    ("/nothing", 204, None, b""),
    ("/response", 201, TEXT, b"made"),
    ("/teapot", 418, TEXT, b"short and stout"),
    ("/missing", 404, TEXT, b"Not Found"),  # an HTTPException without a message: the status's phrase
])
def test_what_a_result_or_http_exception_becomes(client, path, status, content_type, body):
    response = client.get(path)
    assert (response.status, response.header("content-type"), response.body) == (status, content_type, body)
    if body:
        assert response.header("content-length") == str(len(body))


def test_a_response_keeps_its_own_headers(client):
    assert client.get("/response").header("x-made") == "by hand"


@pytest.mark.parametrize("path, error", [("/fail", "RuntimeError: the handler broke"),
                                         ("/wrong-result", "TypeError: a handler returned int")])
def test_a_failing_handler_is_a_logged_500_and_the_next_request_is_served(client, caplog, path, error):
    with caplog.at_level(logging.ERROR, logger="skelvane.app"):
        response = client.get(path)
    assert (response.status, response.text) == (500, "Internal Server Error")
    [record] = layer_records(caplog)
    assert record.name == "skelvane.app" and record.exc_info is not None
    assert error in caplog.text and f"GET {path}: the handler failed" in record.getMessage()
    assert client.get("/items/1").status == 200


def test_an_event_stream(client):
    response = client.get("/events")
    assert response.status == 200
    assert (response.header("content-type"), response.header("cache-control")) == ("text/event-stream", "no-cache")
    assert response.text == 'id: 1\nevent: tick\ndata: {"n":1}\n\nid: 2\ndata: two\ndata: lines\n\n'


def test_an_event_stream_closes_its_source_when_it_stops_early():
    closed = []

    async def source():
        try:
            while True:
                yield ServerSentEvent("x")
        finally:
            closed.append(True)

    async def take_one():
        parts = event_stream(source()).content.data_provider()
        first = await anext(parts)
        await parts.aclose()
        return first

    assert asyncio.run(take_one()) == b'data: "x"\n\n' and closed == [True]


def test_set_cookie_adds_the_written_cookie(client):
    response = client.get("/cookie")
    assert response.header("set-cookie") == "session=abc; Path=/; HttpOnly"
    assert response.text == "set"
