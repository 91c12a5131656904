"""The example application's routes through real clients (httpx, curl): status, content
headers, the framing the server put on the body, cookies, and every body byte for byte, under
uvicorn (ASGI) and granian (RSGI)."""
import json

import httpx
import pytest

from .clients import EventStreamReader, curl_raw, dechunk
from .routes import CASES, EVENTS

@pytest.fixture(scope="module")
def client(server):
    with httpx.Client(base_url=server.url(), timeout=30) as client:
        yield client


@pytest.mark.parametrize("case", CASES, ids=str)
def test_routes_through_httpx(client, case):
    with client.stream(case.method, case.path) as response:
        body = response.read()
    assert response.status_code == case.status
    assert response.headers["content-type"] == case.content_type
    for name, value in case.headers.items():
        assert response.headers.get_list(name) == [value]
    if case.streamed:
        assert response.headers["transfer-encoding"] == "chunked" and "content-length" not in response.headers
    else:
        assert response.headers["content-length"] == str(len(body))
    assert case.answers_with(body), body[:200]


@pytest.mark.parametrize("case", [case for case in CASES if case.method == "GET" and case.path in
                                  ("/items/42", "/large", "/stream", "/events")], ids=str)
def test_raw_framing_through_curl(server, case):
    head, _, framed = curl_raw(server.url(case.path)).partition(b"\r\n\r\n")
    fields = {name.strip().lower(): value.strip() for name, _, value in
              (line.partition(b":") for line in head.split(b"\r\n")[1:])}
    assert head.startswith(b"HTTP/1.1 %d " % case.status)
    if case.streamed:
        assert fields[b"transfer-encoding"] == b"chunked" and b"content-length" not in fields
        assert case.answers_with(dechunk(framed))
    else:
        assert b"transfer-encoding" not in fields and fields[b"content-length"] == str(len(case.body)).encode()
        assert case.answers_with(framed)


def read_events(client, path):
    reader, events = EventStreamReader(), []
    with client.stream("GET", path) as response:
        assert response.headers["content-type"] == EVENTS
        for chunk in response.iter_bytes():
            events += reader.feed(chunk)
    return events


def test_an_event_stream_reads_back_event_by_event(client):
    events = read_events(client, "/events")
    assert [(event.type, event.id, event.retry) for event in events] == [
        ("greeting", "1", 3000), ("poem", "2", None), ("end", "3", None)]
    assert json.loads(events[0].data) == {"message": "hello", "n": 1}
    assert events[0].comments == ["comments are not events", "and may span lines"]
    assert events[1].data == "one event,\nthree lines\nof data"
    assert json.loads(events[2].data) == {"done": True}


def test_events_sent_apart_in_time_arrive_whole(client):
    events = read_events(client, "/events/5")
    assert [(event.type, event.id, event.data) for event in events] == [
        ("tick", str(number), f"tick {number}") for number in range(1, 6)]


def test_request_headers_are_read_whatever_their_case(client):
    response = client.get("/headers", headers={"User-Agent": "e2e/1.0", "X-Repeated": "one"})
    assert response.status_code == 200
    answer = response.json()
    assert answer["user-agent"] == "e2e/1.0"
    assert ["x-repeated", "one"] in [[name.lower(), value] for name, value in answer["fields"]]
