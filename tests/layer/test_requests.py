"""The request a handler receives: path, query, headers and cookies, and the body read once,
within the size limit, also when the client sends it in parts or leaves meanwhile."""
import asyncio

import pytest

from .apps import MAX_BODY_SIZE
from .conftest import layer_records


def test_the_request_attributes(client):
    answer = client.get("/request/a%2541?tag=x&tag=y&empty=&plus=a+b", headers=[
        ("User-Agent", "tests/1.0"), ("Cookie", 'session=abc; theme="dark"; broken; =nameless'),
        ("cookie", "session=later; lang=en")]).json()
    assert answer == {
        "method": "GET", "path": "/request/a%41", "raw_path": "/request/a%2541", "name": "a%41",
        "query": {"tag": ["x", "y"], "empty": [""], "plus": ["a b"]},
        "cookies": {"session": "abc", "theme": "dark", "lang": "en"},  # the first of a name is kept
        "user-agent": "tests/1.0",
    }


def test_a_request_without_query_headers_or_cookies(client):
    answer = client.get("/request/x").json()
    assert (answer["query"], answer["cookies"], answer["user-agent"]) == ({}, {}, None)


@pytest.mark.parametrize("path, body, status, expected", [
    ("/echo", b"raw \x00 bytes", 200, b"raw \x00 bytes"),
    ("/echo", b"", 200, b""),
    ("/echo", b"x" * MAX_BODY_SIZE, 200, b"x" * MAX_BODY_SIZE),
    ("/echo", b"x" * (MAX_BODY_SIZE + 1), 413, b"Content Too Large"),
    ("/json", b'{"a": [1, 2.5, null]}', 200, b'{"received":{"a":[1,2.5,null]}}'),
    ("/json", b'{"a": ', 400, b"The request body is not valid JSON: Input data was truncated"),
    ("/json", b"", 400, b"The request body is not valid JSON: Input data was truncated"),
])
def test_bodies(client, path, body, status, expected):
    response = client.post(path, body=body)
    assert (response.status, response.body) == (status, expected)


def test_a_json_body_from_the_client(client):
    assert client.post("/json", json={"k": ["v"]}).json() == {"received": {"k": ["v"]}}


def asgi_post(app, messages, headers=()):
    """What the application sends when the client's body comes as the given http.request
    messages, and then, if the application asks for more, a disconnect."""
    incoming, sent = messages, []  # consumed as the application reads

    async def receive():
        if incoming:
            return incoming.pop(0)
        await asyncio.sleep(0)
        return {"type": "http.disconnect"}

    async def send(message):
        sent.append(message)

    scope = {"type": "http", "method": "POST", "path": "/echo", "raw_path": b"/echo", "query_string": b"",
             "headers": list(headers)}
    asyncio.run(app(scope, receive, send))
    return sent


def part(body, more=True):
    return {"type": "http.request", "body": body, "more_body": more}


def test_a_body_in_parts_is_joined(app):
    sent = asgi_post(app, [part(b"one "), part(b""), part(b"two"), part(b"", more=False)])
    assert sent[-1]["body"] == b"one two"


def test_a_body_in_parts_past_the_limit_is_refused_without_reading_the_rest(app):
    half = b"x" * (MAX_BODY_SIZE // 2 + 1)
    rest = [part(half), part(half), part(b"never read", more=False)]
    sent = asgi_post(app, rest)
    assert (sent[0]["status"], sent[-1]["body"]) == (413, b"Content Too Large")
    assert rest == [part(b"never read", more=False)]


def test_a_declared_length_past_the_limit_is_refused_before_reading(app):
    rest = [part(b"x", more=False)]
    sent = asgi_post(app, rest, headers=[(b"content-length", b"%d" % (MAX_BODY_SIZE + 1))])
    assert sent[0]["status"] == 413 and rest == [part(b"x", more=False)]


def test_a_client_that_leaves_while_sending_its_body_gets_no_answer(app, caplog):
    assert asgi_post(app, [part(b"the start")]) == []
    assert layer_records(caplog) == []
