"""Clients of the served application that owe nothing to it: a small HTTP/1.1 client over
raw asyncio streams (keep-alive, chunked decoding, any bytes on the wire), an event-stream
reader that follows the parsing rules of the server-sent events standard, and curl."""
import asyncio
import re
import socket
import struct
import subprocess
from dataclasses import dataclass, field

HOST = "127.0.0.1"


@dataclass
class Answer:
    status: int
    headers: list  # (lowercased name, value) pairs of bytes, in order
    body: bytes
    chunked: bool

    def header(self, name):
        values = [value for key, value in self.headers if key == name]
        assert len(values) <= 1, f"{name!r} given {len(values)} times"
        return values[0] if values else None


class Connection:
    """One keep-alive connection: `ask` sends one request and reads its whole answer."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer

    @classmethod
    async def open(cls, port):
        return cls(*await asyncio.open_connection(HOST, port, limit=1 << 20))

    async def ask(self, method, target, extra=b""):
        """`target` and `extra` (raw header lines, each ended by CRLF) are bytes, sent as they are."""
        self.writer.write(b"%s %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (method.encode(), target, HOST.encode(), extra))
        await self.writer.drain()
        return await self.answer()

    async def answer(self):
        status_line = await self.reader.readuntil(b"\r\n")
        version, status, _ = status_line.split(b" ", 2)
        assert version == b"HTTP/1.1", status_line
        head = await self.reader.readuntil(b"\r\n\r\n")
        headers = [(name.strip().lower(), value.strip())
                   for name, _, value in (line.partition(b":") for line in head.split(b"\r\n") if line)]
        answer = Answer(int(status), headers, b"", chunked=False)
        if (answer.header(b"transfer-encoding") or b"").lower() == b"chunked":
            answer.chunked, answer.body = True, await self._chunked_body()
        elif answer.header(b"content-length") is not None:
            answer.body = await self.reader.readexactly(int(answer.header(b"content-length")))
        return answer

    async def _chunked_body(self):
        parts = []
        while True:
            size = int((await self.reader.readuntil(b"\r\n"))[:-2].split(b";")[0], 16)
            if size == 0:
                assert await self.reader.readuntil(b"\r\n") == b"\r\n", "trailers or a bad last chunk"
                return b"".join(parts)
            parts.append(await self.reader.readexactly(size))
            assert await self.reader.readexactly(2) == b"\r\n", "a chunk not ended by CRLF"

    def close(self, reset=False):
        if reset:  # an abortive close: the peer gets RST, not FIN
            self.writer.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                                            struct.pack("ii", 1, 0))
        self.writer.close()


@dataclass
class Event:
    type: str = "message"
    data: str = ""
    id: str = ""
    retry: int | None = None
    comments: list = field(default_factory=list)


class EventStreamReader:
    """Feeds on the body as it arrives and gives each event when its blank line comes: lines
    end in CRLF, LF or CR; `name: value` with one optional space after the colon; data lines
    joined by LF; a line starting with a colon is a comment."""

    def __init__(self):
        self._pending = ""
        self._event = Event()
        self._data = []

    def feed(self, chunk):
        self._pending += chunk.decode("utf-8")
        *lines, self._pending = re.split(r"\r\n|\n|\r(?!$)", self._pending)
        return [event for line in lines for event in [self._line(line)] if event is not None]

    def _line(self, line):
        if line == "":
            event, self._event = self._event, Event()
            if not self._data:
                return None
            event.data, self._data = "\n".join(self._data), []
            return event
        name, colon, value = line.partition(":")
        if colon and value.startswith(" "):
            value = value[1:]
        if name == "":
            self._event.comments.append(value)
        elif name == "data":
            self._data.append(value)
        elif name == "event":
            self._event.type = value
        elif name == "id" and "\0" not in value:
            self._event.id = value
        elif name == "retry" and value.isdigit():
            self._event.retry = int(value)
        return None


def curl_raw(url, *options):
    """What curl receives, head and body, the body still in its transfer coding."""
    return subprocess.run(["curl", "--silent", "--show-error", "--include", "--raw", "--http1.1", "--max-time", "30",
                           *options, url], check=True, capture_output=True).stdout


def dechunk(framed):
    """The body of a chunked message body, checking each frame's size line and CRLFs."""
    body, rest = b"", framed
    while True:
        size_line, crlf, rest = rest.partition(b"\r\n")
        assert crlf and re.fullmatch(rb"[0-9a-fA-F]+", size_line), f"bad chunk size line {size_line[:20]!r}"
        size = int(size_line, 16)
        if size == 0:
            assert rest == b"\r\n", f"after the last chunk: {rest[:20]!r}"
            return body
        assert rest[size:size + 2] == b"\r\n", "a chunk not ended by CRLF"
        body, rest = body + rest[:size], rest[size + 2:]
