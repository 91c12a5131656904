"""The application layer under real servers, uvicorn (ASGI) and granian (RSGI), through real
clients: request bodies, HEAD, streams the client leaves, and the lifespan hooks."""
import asyncio
import time
from pathlib import Path

import httpx
import pytest
import serving

from .clients import Connection, curl_raw
from .conftest import checked, start, unhandled_errors

HERE = Path(__file__).resolve().parent


def layer_server(kind, **env):
    return start(kind, "layer_app:app", HERE, env)


@pytest.fixture(scope="module", params=list(serving.SERVER_KINDS))
def server(request):
    yield from checked(layer_server(request.param))


@pytest.fixture(scope="module")
def client(server):
    with httpx.Client(base_url=server.url(), timeout=30) as client:
        yield client


@pytest.mark.parametrize("path, content, status, body", [
    ("/echo", b"one body", 200, b"one body"),
    ("/echo", [b"sent ", b"in ", b"parts"], 200, b"sent in parts"),
    ("/echo", b"x" * 65, 413, b"Content Too Large"),
    ("/echo", [b"x" * 40, b"x" * 40], 413, b"Content Too Large"),
    ("/json", b'{"a": [1]}', 200, b'{"received":{"a":[1]}}'),
    ("/json", b"{", 400, b"The request body is not valid JSON: Input data was truncated"),
], ids=["whole", "chunked", "too large", "too large in parts", "json", "not json"])
def test_request_bodies(client, path, content, status, body):
    # A list is sent part by part: an iterator's length is unknown, so httpx sends it chunked.
    response = client.post(path, content=iter(content) if isinstance(content, list) else content)
    assert (response.status_code, response.content) == (status, body)


@pytest.mark.parametrize("path", ["/items/42", "/hello/you", "/nothing", "/teapot", "/nowhere"])
def test_head_has_the_status_and_length_of_get_and_no_body(server, path):
    head = curl_raw(server.url(path), "--head")
    get_head, _, get_body = curl_raw(server.url(path)).partition(b"\r\n\r\n")
    assert head.endswith(b"\r\n\r\n")  # the head alone: curl read no body
    fields = [line.lower() for line in head.split(b"\r\n")[:-2] if not line.lower().startswith(b"date:")]
    assert fields == [line.lower() for line in get_head.split(b"\r\n") if not line.lower().startswith(b"date:")]


def test_head_of_an_endless_stream_ends_without_producing(server, client):
    before = client.get("/probe").json()["parts"]
    head = curl_raw(server.url("/endless"), "--head")
    assert head.startswith(b"HTTP/1.1 200 ") and b"text/plain" in head
    assert client.get("/probe").json()["parts"] == before


def parts_produced(client):
    return client.get("/probe").json()["parts"]


@pytest.mark.parametrize("reset", [False, True], ids=["close", "reset"])
@pytest.mark.parametrize("path", ["/endless", "/endless-events"])
def test_a_stream_stops_producing_once_the_client_has_gone(server, client, path, reset):
    async def leave_after_some_parts():
        connection = await Connection.open(server.port)
        connection.writer.write(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path.encode())
        head = await asyncio.wait_for(connection.reader.readuntil(b"\r\n\r\n"), timeout=30)
        assert head.startswith(b"HTTP/1.1 200 ")
        await asyncio.wait_for(connection.reader.read(4096), timeout=30)
        connection.close(reset)
    asyncio.run(leave_after_some_parts())
    deadline, counts = time.monotonic() + 10, [parts_produced(client)]
    while True:  # one part every millisecond while producing: still for a while means stopped
        time.sleep(0.2)
        counts.append(parts_produced(client))
        if counts[-1] == counts[-2] or time.monotonic() > deadline:
            break
    assert counts[-1] == counts[-2], counts
    assert unhandled_errors(server.log()) == [], server.log()


@pytest.mark.parametrize("kind", list(serving.SERVER_KINDS))
def test_lifespan_hooks_run_when_the_server_starts_and_stops(kind, tmp_path):
    mark = tmp_path / "shutdown"
    server = layer_server(kind, LAYER_SHUTDOWN_FILE=str(mark))
    try:
        assert httpx.get(server.url("/lifespan"), timeout=30).json() == ["startup", "startup async"]
    finally:
        server.stop()
    assert mark.read_text() == "startup startup async shutdown"
    assert unhandled_errors(server.log()) == [], server.log()
