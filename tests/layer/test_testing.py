"""The test client itself: how it builds a request and collects an answer."""
import pytest

from skelvane.testing import TestClient


async def echo_scope(scope, receive, send):
    """Answers the request as it arrived: scope fields and body, as JSON."""
    import msgspec
    message = await receive()
    body = msgspec.json.encode({
        "method": scope["method"], "path": scope["path"], "raw_path": scope["raw_path"].decode(),
        "query_string": scope["query_string"].decode(), "body": message["body"].decode(),
        "headers": [[name.decode(), value.decode()] for name, value in scope["headers"]]})
    await send({"type": "http.response.start", "status": 200,
                "headers": [(b"Content-Type", b"application/json; charset=latin-1")]})
    for piece in (body[:5], body[5:]):  # in two parts: collected whole
        await send({"type": "http.response.body", "body": piece, "more_body": True})
    await send({"type": "http.response.body", "body": b""})


@pytest.mark.parametrize("call, expected", [
    (lambda client: client.get("/a b/%2F?x=1", query={"y": ["2", "3"]}),
     {"method": "GET", "path": "/a b//", "raw_path": "/a%20b/%2F", "query_string": "x=1&y=2&y=3", "body": "",
      "headers": [["host", "testserver"]]}),
    (lambda client: client.post("/j", json={"k": 1}, headers={"X-Tag": "t"}),
     {"method": "POST", "path": "/j", "raw_path": "/j", "query_string": "", "body": '{"k":1}',
      "headers": [["host", "testserver"], ["x-tag", "t"], ["content-type", "application/json"],
                  ["content-length", "7"]]}),
    (lambda client: client.request("patch", "/t", body="é", headers=[("Host", "h"), ("content-type", "text/x")]),
     {"method": "PATCH", "path": "/t", "raw_path": "/t", "query_string": "", "body": "é",
      "headers": [["host", "h"], ["content-type", "text/x"], ["content-length", "2"]]}),
])
def test_the_request_as_the_application_receives_it(call, expected):
    response = call(TestClient(echo_scope))
    assert response.status == 200 and response.json() == expected
    assert response.headers[0] == ("content-type", "application/json; charset=latin-1")
    assert response.text == response.body.decode("latin-1")


async def silent(scope, receive, send):
    pass


async def unfinished(scope, receive, send):
    await send({"type": "http.response.start", "status": 200, "headers": []})
    await send({"type": "http.response.body", "body": b"x", "more_body": True})


@pytest.mark.parametrize("app, message", [(silent, "answered nothing"), (unfinished, "unfinished")])
def test_an_application_that_does_not_finish_its_answer_fails_the_request(app, message):
    with pytest.raises(RuntimeError, match=message):
        TestClient(app).get("/")


def test_an_application_without_lifespan_fails_the_block():
    with pytest.raises(RuntimeError, match="without answering lifespan.startup"):
        with TestClient(silent):
            pass
