"""What the writers put on the wire where a response or a path holds what must not pass as it
is (wire_app.py), under uvicorn with httptools, uvicorn with h11 and granian, read with a raw
keep-alive client: every answer is followed by another request on the same connection, which
must be answered in order, so that a stray body byte or a wrong length shows."""
import asyncio
import json

import pytest

from .clients import Connection

CHECK = (b"/hello/next", b"next")  # the request after each one, on the same connection


async def exchange(port, *targets):
    """The answers to GET `targets` on one keep-alive connection, then the check request's."""
    connection = await Connection.open(port)
    try:
        answers = [await asyncio.wait_for(connection.ask("GET", target), timeout=30) for target in targets]
        after = await asyncio.wait_for(connection.ask("GET", CHECK[0]), timeout=30)
    finally:
        connection.close()
    assert (after.status, after.body) == (200, CHECK[1]), "the connection lost its step"
    return answers


def ask(server, *targets):
    return asyncio.run(exchange(server.port, *targets))


@pytest.mark.parametrize("target, status, body", [
    # Each escape is decoded once, by the router: the escape of "%" gives "%".
    (b"/hello/%2541", 200, b"%41"),
    (b"/hello/100%25", 200, b"100%"),
    (b"/hello/J%C3%BCrgen", 200, "Jürgen".encode()),
    (b"/hello/what%3F", 200, b"what?"),
    (b"/hello/a%20b", 200, b"a b"),
    (b"/files/%252e%252e/%252e%252e/etc/passwd", 200, b'{"path":"%2e%2e/%2e%2e/etc/passwd"}'),
    (b"/files/%2e%2e/x", 200, b'{"path":"../x"}'),
    (b"/items/42", 200, b'{"id":42}'),
    (b"/items/42%0A", 404, b"Not Found\n"),
    (b"/items/%2534%2532", 404, b"Not Found\n"),
], ids=lambda value: value.decode() if isinstance(value, bytes) else None)
def test_a_path_is_percent_decoded_once(wire_server, target, status, body):
    (answer,) = ask(wire_server, target)
    assert (answer.status, answer.body) == (status, body)


@pytest.mark.parametrize("status", [204, 304])
@pytest.mark.parametrize("path", ["/status/%d", "/status/%d/streamed"], ids=["whole", "streamed"])
def test_a_status_without_body_sends_no_body_and_no_content_headers(wire_server, status, path):
    (answer,) = ask(wire_server, (path % status).encode())
    assert answer.status == status
    assert answer.header(b"etag") == b'"v1"'
    for name in (b"content-length", b"transfer-encoding", b"content-type"):
        assert answer.header(name) is None, (name, answer.headers)
    assert answer.body == b""


def test_framing_headers_held_by_the_response_give_way_to_the_body(wire_server):
    (answer,) = ask(wire_server, b"/framed")
    assert (answer.status, answer.body, answer.header(b"x-app")) == (200, b"hello", b"1")
    assert answer.header(b"content-length") == b"5" and answer.header(b"transfer-encoding") is None


def test_a_response_sent_again_carries_the_same_headers(wire_server):
    answers = ask(wire_server, b"/same", b"/same", b"/same")
    assert [answer.body for answer in answers] == [b"the same response"] * 3
    assert answers[0].headers == answers[1].headers == answers[2].headers
    assert answers[0].header(b"content-length") == b"17"


@pytest.mark.parametrize("case, header", [
    ("value-crlf", "x-trace"), ("value-lf", "x-trace"), ("value-nul", "x-trace"), ("value-control", "x-trace"),
    ("value-del", "x-trace"), ("name-space", "x trace"), ("name-empty", ""), ("name-colon", "x-trace:"),
    ("content-type", "content-type"),
])
def test_a_header_that_cannot_go_on_the_wire_is_refused_before_anything_is_sent(wire_server, case, header):
    (answer,) = ask(wire_server, b"/refused/" + case.encode())
    assert answer.status == 500, (answer.status, answer.headers, answer.body)
    refused = json.loads(answer.body)["refused"]
    assert repr(header) in refused, refused  # b'x-trace' under ASGI, 'x-trace' under RSGI
    names = [name for name, _ in answer.headers]
    assert b"set-cookie" not in names and b"x-injected" not in names and b"x-trace" not in names
