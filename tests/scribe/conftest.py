"""What the writer tests share: the message model, recording doubles of the ASGI and RSGI
servers, and a way to run a coroutine to its end."""
import asyncio

import pytest

from skelvane.contents import Content, StreamedContent  # noqa: F401 - re-exported for the tests
from skelvane.messages import Response  # noqa: F401


def run(awaitable):
    return asyncio.run(_awaited(awaitable))


async def _awaited(awaitable):
    return await awaitable


class Sink:
    """An ASGI `send` that records each message."""

    def __init__(self):
        self.messages = []

    async def __call__(self, message):
        self.messages.append(message)


class Transport:
    """An RSGI stream transport that records each chunk."""

    def __init__(self, calls):
        self.calls = calls

    async def send_bytes(self, data):
        self.calls.append(('send_bytes', data))

    async def send_str(self, data):
        self.calls.append(('send_str', data))


class Protocol:
    """An RSGI protocol object that records each call; `response_stream` returns the transport
    itself, as the server does (or an awaitable of it, with awaitable_stream)."""

    def __init__(self, awaitable_stream=False):
        self.calls = []
        self.awaitable_stream = awaitable_stream

    def response_empty(self, status, headers):
        self.calls.append(('response_empty', status, headers))

    def response_bytes(self, status, headers, body):
        self.calls.append(('response_bytes', status, headers, body))

    def response_str(self, status, headers, body):
        self.calls.append(('response_str', status, headers, body))

    def response_stream(self, status, headers):
        self.calls.append(('response_stream', status, headers))
        transport = Transport(self.calls)
        if self.awaitable_stream:
            async def opened():
                return transport
            return opened()
        return transport


def parts(*items):
    """A data provider: an async generator function yielding `items`."""
    async def provider():
        for item in items:
            yield item
    return provider


@pytest.fixture
def sink():
    return Sink()


@pytest.fixture
def protocol():
    return Protocol()
