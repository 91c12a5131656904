"""What the example application answers on each route, written down here apart from it."""
from dataclasses import dataclass, field

TEXT, JSON, HTML, EVENTS = "text/plain; charset=utf-8", "application/json", "text/html; charset=utf-8", \
    "text/event-stream"
LARGE = b"".join(b"%06d abcdefghijklmnopqrstuvwxyz\n" % line for line in range(3000))
STREAMED = b"".join(b"chunk %d of 5\n" % number for number in range(1, 6))
FIRST_EVENTS = (b'id: 1\n: comments are not events\n: and may span lines\nevent: greeting\n'
                b'data: {"message":"hello","n":1}\nretry: 3000\n\n'
                b'id: 2\nevent: poem\ndata: one event,\ndata: three lines\ndata: of data\n\n'
                b'id: 3\nevent: end\ndata: {"done":true}\n\n')


@dataclass
class Case:
    method: str
    path: str
    status: int
    content_type: str
    body: bytes
    streamed: bool = False  # no length known beforehand: chunked framing
    headers: dict = field(default_factory=dict)  # further headers expected, lowercased names
    exact: bool = True  # else the body starts with `body`

    def __str__(self):
        return f"{self.method} {self.path}"

    def answers_with(self, body):
        return body == self.body if self.exact else body.startswith(self.body)


CASES = [
    Case("GET", "/", 200, HTML, b"<!doctype html><title>skelvane</title><h1>skelvane example</h1><ul><li>",
         exact=False),
    Case("GET", "/hello", 200, TEXT, b"Hello, world!\n"),
    Case("GET", "/hello/J%C3%BCrgen", 200, TEXT, "Hello, Jürgen!\n".encode()),
    Case("GET", "/items/42", 200, JSON, b'{"id":42,"name":"item 42","tags":["example"]}'),
    Case("GET", "/items/4x2", 404, TEXT, b"Not Found"),
    Case("DELETE", "/items/42", 200, JSON, b'{"deleted":42}'),
    Case("POST", "/items/42", 405, TEXT, b"Method Not Allowed", headers={"allow": "GET, HEAD, DELETE"}),
    Case("GET", "/files/docs/a%20b/c.txt", 200, JSON, b'{"path":"docs/a b/c.txt"}'),
    Case("GET", "/cookie", 200, TEXT, b"Cookie set.\n",
         headers={"set-cookie": "session=0123abcd; Max-Age=3600; Path=/; HttpOnly; SameSite=Lax"}),
    Case("GET", "/large", 200, TEXT, LARGE),
    Case("GET", "/stream", 200, TEXT, STREAMED, streamed=True),
    Case("GET", "/events", 200, EVENTS, FIRST_EVENTS, streamed=True, headers={"cache-control": "no-cache"}),
    Case("GET", "/nowhere", 404, TEXT, b"Not Found"),
]
