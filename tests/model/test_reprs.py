"""What repr shows of messages, contents and cookies: the class and the few fields that tell one
object from another, and a text (never an exception) for whatever a field holds."""
import datetime

import pytest

import skelvane.contents as C
import skelvane.cookies as K
import skelvane.messages as M


async def nothing():
    yield b''


class Odd(str):
    """A str whose own text methods fail: a repr must not call them."""

    def __str__(self, *spec):
        raise RuntimeError('called')

    __repr__ = __format__ = __str__


class MyResponse(M.Response):
    pass


def retyped(content, type_):
    content.type = type_
    return content


@pytest.mark.parametrize('value, text', [
    (M.Response(200, None, C.JSONContent({'a': 1})), '<Response 200 application/json 7 bytes>'),
    (M.Response(204), '<Response 204>'),
    (MyResponse(404, None, C.TextContent('gone')), '<MyResponse 404 text/plain; charset=utf-8 4 bytes>'),
    (M.Response(200, None, C.StreamedContent(b'text/event-stream', nothing)),
     '<Response 200 text/event-stream length unknown>'),
    # The query may carry a token: it stays out.
    (M.Request('GET', b'/items/1', b'token=secret'), '<Request GET /items/1>'),
    (M.Request(None, None), '<Request None None>'),
    (M.Request('PATCH', b'/a\r\nb\xff' + b'x' * 200), '<Request PATCH /a\\x0d\\x0ab\\xff' + 'x' * 94 + '...>'),
    (M.Message(None, C.Content(b'a/b', b'xy')), '<Message a/b 2 bytes>'),
    (C.Content(None, bytearray(3)), '<Content 3 bytes>'),
    (C.HTMLContent('é'), '<HTMLContent text/html; charset=utf-8 2 bytes>'),
    (retyped(C.Content(b'a/b', b''), Odd('text/é')), '<Content text/é 0 bytes>'),
    (retyped(C.Content(b'a/b', b''), [b'a/b']), '<Content (list) 0 bytes>'),
    (retyped(C.Content(b'a/b', b''), 2**80), '<Content (int) 0 bytes>'),
    # A cookie's value is a secret: never shown.
    (K.Cookie('session', 'SECRET', datetime.datetime(2030, 1, 1), 'example.com', '/', True, True, 3600, 'Lax'),
     '<Cookie session domain=example.com path=/ expires max-age=3600 secure httponly samesite=Lax>'),
    (K.Cookie('a', 'SECRET'), '<Cookie a>'),
    (K.Cookie(None, None, max_age=0), '<Cookie None max-age=0>'),
])
def test_repr(value, text):
    assert repr(value) == text
    assert 'SECRET' not in repr(value)
