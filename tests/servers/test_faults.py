"""Clients that misbehave: leaving in the middle of a streamed body or an event stream, and
requests with broken percent-escapes, an over-long path or bytes 0x80-0xFF in a header value.
The server answers in an ordinary way, goes on serving, and logs no error of the application
(the check of the `server` fixture, and here right after each fault)."""
import asyncio
import json
import time

import pytest

from .clients import Connection
from .conftest import unhandled_errors

LONG_TAIL = b"a" * 99_993  # "/files/" + this: a path of 100,000 bytes
HIGH_BYTES = b"caf\xe9 \xff\x80"


async def ask_once(port, method, target, extra=b""):
    connection = await Connection.open(port)
    try:
        return await asyncio.wait_for(connection.ask(method, target, extra), timeout=30)
    finally:
        connection.close()


def still_serving(server):
    answer = asyncio.run(ask_once(server.port, "GET", b"/items/7"))
    assert (answer.status, answer.body) == (200, b'{"id":7,"name":"item 7","tags":["example"]}')


@pytest.mark.parametrize("reset", [False, True], ids=["close", "reset"])
@pytest.mark.parametrize("path, first_part", [(b"/stream/10000", b"chunk 1 of 10000."),
                                              (b"/events/1000", b"id: 1\nevent: tick\ndata: tick 1\n\n")])
def test_a_client_leaving_in_the_middle_of_a_stream(server, path, first_part, reset):
    async def leave_after_the_first_part():
        connection = await Connection.open(server.port)
        connection.writer.write(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path)
        head = await asyncio.wait_for(connection.reader.readuntil(b"\r\n\r\n"), timeout=30)
        assert head.startswith(b"HTTP/1.1 200 ") and b"chunked" in head.lower()
        received = b""
        while first_part not in received:
            received += await asyncio.wait_for(connection.reader.read(4096), timeout=30)
        connection.close(reset)
    asyncio.run(leave_after_the_first_part())
    time.sleep(0.3)  # for the server to meet the closed connection on its next send
    still_serving(server)
    assert unhandled_errors(server.log()) == [], server.log()


def check_header_echo(answer):
    """Servers differ in what they do with such a field: passed on as it came (each byte one
    character), or left out; either way the application answers it."""
    assert answer.status == 200
    fields = [value for name, value in json.loads(answer.body)["fields"] if name.lower() == "x-bytes"]
    assert fields in ([], [HIGH_BYTES.decode("latin-1")])


def expect(status_bodies):
    """A check that the answer has one of the statuses, with the body given for it (None: any)."""
    def check(answer):
        assert answer.status in status_bodies, (answer.status, answer.body[:200])
        if status_bodies[answer.status] is not None:
            assert answer.body == status_bodies[answer.status]
    return check


REFUSED_AS_TOO_LONG = {400: None, 414: None, 431: None}

FAULTY_REQUESTS = {
    "malformed percent-escape": (b"/hello/%zz", b"", expect({200: b"Hello, %zz!\n"})),
    "escape of a broken UTF-8 sequence": (b"/files/%E2%82/x", b"", expect({200: '{"path":"\ufffd/x"}'.encode()})),
    "lone percent sign in a typed parameter": (b"/items/%", b"", expect({404: b"Not Found"})),
    "path of 100,000 bytes": (b"/files/" + LONG_TAIL, b"",
                              expect({200: b'{"path":"%s"}' % LONG_TAIL, **REFUSED_AS_TOO_LONG})),
    "path of 8,000 bytes": (b"/files/" + LONG_TAIL[:7_993], b"", expect({200: b'{"path":"%s"}' % LONG_TAIL[:7_993]})),
    "header value with bytes 0x80-0xFF": (b"/headers", b"X-Bytes: " + HIGH_BYTES + b"\r\n", check_header_echo),
}


@pytest.mark.parametrize("target, extra, check", FAULTY_REQUESTS.values(), ids=FAULTY_REQUESTS.keys())
def test_an_odd_request_gets_an_ordinary_answer(server, target, extra, check):
    check(asyncio.run(ask_once(server.port, "GET", target, extra)))
    still_serving(server)
    assert unhandled_errors(server.log()) == [], server.log()
