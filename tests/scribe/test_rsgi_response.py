"""send_rsgi_response_sync, _send_rsgi_stream and send_rsgi_response: the headers as text
pairs, and the body in one protocol call or streamed to the transport."""
import asyncio
import inspect

import pytest

import skelvane.scribe as S
from skelvane.contents import Content, StreamedContent
from skelvane.messages import Response
from support import Bytes, exact, traceback_entries

from .conftest import Protocol, parts, run


def content(type_, body):
    made = Content(None, b'')
    made.type, made.body = type_, body
    return made


def sync(response):
    protocol = Protocol()
    assert S.send_rsgi_response_sync(response, protocol) is None
    return protocol.calls


def test_no_headers_and_no_content():
    assert sync(Response(200)) == [('response_empty', 200, [])]


def test_a_common_content_type_shares_its_prebuilt_pair():
    body = b'{}'
    calls = sync(Response(200, None, content(b'application/json', body)))
    assert calls == [('response_bytes', 200, [('content-type', 'application/json')], body)]
    assert calls[0][3] is body
    again = sync(Response(201, None, content(b'application/json', b'[]')))[0][2]
    assert calls[0][2] is not again and calls[0][2][0] is again[0]


class Appending(Protocol):
    """A protocol wrapper that adds a header to the list it is given, as a tracing or cookie
    middleware does."""

    def record(self, call, status, headers, *body):
        headers.append(('set-cookie', f'user={len(self.calls)}'))
        self.calls.append((call, status, list(headers), *body))

    def response_empty(self, status, headers):
        self.record('response_empty', status, headers)

    def response_bytes(self, status, headers, body):
        self.record('response_bytes', status, headers, body)

    def response_str(self, status, headers, body):
        self.record('response_str', status, headers, body)


@pytest.mark.parametrize('make', [
    lambda: Response(200),
    lambda: Response(200, None, content(b'application/json', b'{}')),
    lambda: Response(200, None, content(b'text/html', b'<p>')),
    lambda: Response(200, None, content(b'x/unknown', 'x')),
    lambda: Response(200, [(b'a', b'b')], content(None, b'x')),
], ids=['no content', 'json', 'html', 'other type', 'own headers'])
def test_every_response_gets_a_header_list_of_its_own(make):
    # One user's set-cookie must never reach another's response.
    protocol = Appending()
    for _ in range(3):
        S.send_rsgi_response_sync(make(), protocol)
    cookies = [[value for name, value in call[2] if name == 'set-cookie'] for call in protocol.calls]
    assert cookies == [['user=0'], ['user=1'], ['user=2']]


@pytest.mark.parametrize('type_, text', [
    (b'application/x-thing', 'application/x-thing'),
    (b'text/\xe9', 'text/\xe9'),
    ('text/csv', 'text/csv'),
    (Bytes(b'a/b'), 'a/b'),
    (5, '5'),
])
def test_other_content_types_are_converted(type_, text):
    assert sync(Response(200, None, content(type_, b'x'))) == [('response_bytes', 200, [('content-type', text)], b'x')]


def test_headers_are_converted_in_order_and_the_content_type_comes_last():
    raw = [(b'set-cookie', b'a=1'), (b'x-custom', b'\xe9'), ('already', 'text'), (5, 6), [b'vary', b'0']]
    calls = sync(Response(200, raw, content(b'text/html', 'page')))
    assert calls == [('response_str', 200, [('set-cookie', 'a=1'), ('x-custom', '\xe9'), ('already', 'text'),
                                            ('5', '6'), ('vary', '0'), ('content-type', 'text/html')], 'page')]
    first, second = calls[0][2][0][0], sync(Response(200, [(b'set-cookie', b'b')]))[0][2][0][0]
    assert first is second


@pytest.mark.parametrize('name', [b'content-type', 'content-type', Bytes(b'content-type')])
def test_a_content_type_among_the_headers_is_kept(name):
    calls = sync(Response(200, [(name, b'text/plain')], content(b'text/html', b'x')))
    assert calls[0][2] == [('content-type', 'text/plain')]


@pytest.mark.parametrize('name', [b'Content-Type', 'CONTENT-TYPE'])
def test_a_content_type_among_the_headers_is_found_in_any_case(name):
    calls = sync(Response(200, [(name, b'text/plain')], content(b'text/html', b'x')))
    assert calls[0][2] == [(name if isinstance(name, str) else name.decode(), 'text/plain')]


@pytest.mark.parametrize('held', [
    [(b'content-length', b'999')], [('Content-Length', '1')], [(b'transfer-encoding', b'chunked')],
    [(b'Transfer-Encoding', b'chunked'), (b'CONTENT-LENGTH', b'0')],
])
@pytest.mark.parametrize('response_content', [None, content(b'a/b', b'body'), content(b'a/b', None)],
                         ids=['no content', 'whole', 'no body'])
def test_framing_headers_held_by_the_response_are_left_to_the_server(held, response_content):
    # The server frames the body it is given; a held length could only disagree with it.
    calls = sync(Response(200, [(b'x', b'1'), *held], response_content))
    expected = [('x', '1')] + ([('content-type', 'a/b')] if response_content is not None else [])
    assert calls[0][2] == expected


def test_a_streamed_response_leaves_framing_to_the_server():
    protocol = Protocol()
    response = Response(200, [(b'transfer-encoding', b'chunked')], StreamedContent(b'a/b', parts(b'x')))
    run(S.send_rsgi_response(response, protocol))
    assert protocol.calls[0] == ('response_stream', 200, [('content-type', 'a/b')])


def streamed_untouched():
    def provider():
        raise AssertionError('the chunks of a response without body were asked for')
    return StreamedContent(b'a/b', provider)


@pytest.mark.parametrize('status', [100, 103, 204, 304])
@pytest.mark.parametrize('response_content', [None, content(b'a/b', b'stray'), content(b'a/b', 'stray'),
                                              streamed_untouched()], ids=['none', 'bytes', 'text', 'streamed'])
def test_a_status_without_body_is_sent_empty(status, response_content):
    held = [(b'etag', b'"v1"'), (b'content-length', b'5')]
    protocol = Protocol()
    assert run(S.send_rsgi_response(Response(status, held, response_content), protocol)) is None
    assert protocol.calls == [('response_empty', status, [('etag', '"v1"')])]
    assert sync(Response(status, [(b'content-type', b'a/b')], response_content)) == [
        ('response_empty', status, [('content-type', 'a/b')])]


BAD_HEADERS = [
    ((b'x-trace', b'a\r\nset-cookie: stolen=1'), "value of header 'x-trace' holds a control character"),
    ((b'x-trace', b'\x00'), "value of header 'x-trace' holds a control character"),
    (('x-trace', 'a\x7f'), "value of header 'x-trace' holds a control character"),
    (('x-trace', '\u20ac\n'), "value of header 'x-trace' holds a control character"),
    ((b'set-cookie', Bytes(b'a\nb')), "value of header 'set-cookie' holds a control character"),
    ((b'x trace', b'1'), "header name 'x trace' is not a token"),
    ((b'', b'1'), "header name '' is not a token"),
    (('x\u20ac', '1'), "header name 'x\u20ac' is not a token"),
    ((b'caf\xe9', b'1'), "header name 'caf\xe9' is not a token"),
]


@pytest.mark.parametrize('header, message', BAD_HEADERS)
def test_a_header_that_cannot_go_on_the_wire_is_refused_before_any_call(header, message):
    protocol = Protocol()
    for response_content in (content(b'a/b', b'x'), StreamedContent(b'a/b', parts(b'x'))):
        with pytest.raises(ValueError, match=exact(message)) as info:
            S.send_rsgi_response_sync(Response(200, [(b'ok', b'1'), header], response_content), protocol)
        assert traceback_entries(info.value)[-1][0].co_name == 'skelvane.scribe.send_rsgi_response_sync'
    assert protocol.calls == []


@pytest.mark.parametrize('headers', [None, [(b'a', b'b')]])
@pytest.mark.parametrize('type_', [b'text/html\r\nx-injected: 1', 'text/\x00', Bytes(b'a\nb')])
def test_a_content_type_with_a_control_character_is_refused(headers, type_):
    protocol = Protocol()
    with pytest.raises(ValueError, match=exact("value of header 'content-type' holds a control character")):
        S.send_rsgi_response_sync(Response(200, headers, content(type_, b'x')), protocol)
    assert protocol.calls == []


def test_headers_without_a_content_type():
    assert sync(Response(200, [(b'a', b'b')], content(None, b'x')))[0][2] == [('a', 'b')]


@pytest.mark.parametrize('body, call', [
    (b'bytes', ('response_bytes', b'bytes')),
    ('text', ('response_str', 'text')),
    (bytearray(b'ba'), ('response_bytes', b'ba')),
    (memoryview(b'mv'), ('response_bytes', b'mv')),
    (Bytes(b'sub'), ('response_bytes', b'sub')),
    (42, ('response_str', '42')),
])
def test_whole_bodies(body, call):
    (got,) = sync(Response(200, None, content(None, body)))
    assert (got[0], got[3]) == call and type(got[3]) in (bytes, str)


def test_no_body():
    assert sync(Response(200, None, content(None, None))) == [('response_empty', 200, [])]


def test_a_streamed_body_gives_a_coroutine_that_calls_nothing_yet():
    protocol = Protocol()
    response = Response(200, None, StreamedContent(b'text/plain', parts(b'a', b'', None, 'b', bytearray(b'c'),
                                                                        memoryview(b'd'), 7, Bytes(b'e'))))
    coroutine = S.send_rsgi_response_sync(response, protocol)
    assert asyncio.iscoroutine(coroutine) and protocol.calls == []
    run(coroutine)
    assert protocol.calls == [
        ('response_stream', 200, [('content-type', 'text/plain')]),
        ('send_bytes', b'a'), ('send_str', 'b'), ('send_bytes', b'c'), ('send_bytes', b'd'), ('send_str', '7'),
        ('send_bytes', b'e')]
    assert all(type(call[1]) in (bytes, str) for call in protocol.calls[1:])


def test_the_stream_transport_may_be_given_by_an_awaitable():
    protocol = Protocol(awaitable_stream=True)
    run(S.send_rsgi_response(Response(200, None, StreamedContent(b'a/b', parts(b'x'))), protocol))
    assert protocol.calls[1:] == [('send_bytes', b'x')]


def test_send_rsgi_response_makes_one_call_for_a_whole_body():
    protocol = Protocol()
    assert run(S.send_rsgi_response(Response(200, None, content(b'text/plain', b'x')), protocol)) is None
    assert protocol.calls == [('response_bytes', 200, [('content-type', 'text/plain')], b'x')]


def test_the_streamed_case_finds_send_rsgi_stream_at_each_call(monkeypatch):
    response = Response(200, None, StreamedContent(b'a/b', parts()))
    monkeypatch.setattr(S, '_send_rsgi_stream', lambda *args: ('called', len(args)))
    assert S.send_rsgi_response_sync(response, Protocol()) == ('called', 4)
    monkeypatch.delattr(S, '_send_rsgi_stream')
    with pytest.raises(NameError, match=exact("name '_send_rsgi_stream' is not defined")):
        S.send_rsgi_response_sync(response, Protocol())


@pytest.mark.parametrize('response, error, message', [
    (Response(200, [(b'only',)]), IndexError, 'tuple index out of range'),
    (Response(200, None, content([1], b'x')), TypeError, "cannot use 'list' as a dict key (unhashable type: 'list')"),
    (None, AttributeError, "'NoneType' object has no attribute '_raw_headers'"),
])
def test_failures(response, error, message):
    with pytest.raises(error, match=exact(message)) as info:
        S.send_rsgi_response_sync(response, Protocol())
    assert traceback_entries(info.value)[-1][0].co_name == 'skelvane.scribe.send_rsgi_response_sync'


def test_a_missing_protocol_method():
    with pytest.raises(AttributeError, match='response_empty'):
        S.send_rsgi_response_sync(Response(200), object())


@pytest.mark.parametrize('transport_result, message', [
    (None, "object NoneType can't be used in 'await' expression"),
])
def test_transport_calls_must_be_awaitable(transport_result, message):
    class Transport:
        def send_bytes(self, data):
            return transport_result

    class Plain(Protocol):
        def response_stream(self, status, headers):
            return Transport()
    with pytest.raises(TypeError, match=exact(message)) as info:
        run(S.send_rsgi_response(Response(200, None, StreamedContent(b'a/b', parts(b'x'))), Plain()))
    assert '_send_rsgi_stream' in [code.co_name for code, _ in traceback_entries(info.value)]


def test_send_rsgi_stream_with_no_content_fails_after_opening_the_stream():
    protocol = Protocol()
    with pytest.raises(AttributeError, match=exact("'NoneType' object has no attribute 'stream'")):
        run(S._send_rsgi_stream(Response(200), protocol, None, None))
    assert protocol.calls == [('response_stream', 200, None)]


def test_a_cancelled_stream_sends_nothing_more():
    waiting = []

    async def slow():
        yield b'first'
        waiting.append(asyncio.get_running_loop().create_future())
        await waiting[-1]
        yield b'never'

    async def main():
        protocol = Protocol()
        task = asyncio.ensure_future(S.send_rsgi_response(Response(200, None, StreamedContent(b'a/b', slow)), protocol))
        for _ in range(5):
            await asyncio.sleep(0)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        return protocol.calls
    assert [call[0] for call in asyncio.run(main())] == ['response_stream', 'send_bytes']


@pytest.mark.parametrize('call, message', [
    (lambda: S.send_rsgi_response_sync(Response(200)),
     'send_rsgi_response_sync() takes exactly 2 positional arguments (1 given)'),
    (lambda: S._send_rsgi_stream(Response(200), None, (), None),
     "Argument 'headers' has incorrect type (expected list, got tuple)"),
    (lambda: S._send_rsgi_stream(Response(200), None, [], Content(b'a', b'')),
     "Argument 'content' has incorrect type (expected skelvane.contents.StreamedContent, got "
     "skelvane.contents.Content)"),
    (lambda: S.send_rsgi_response(1, 2), "Argument 'response' has incorrect type "
     "(expected skelvane.messages.Response, got int)"),
])
def test_argument_errors_come_at_the_call(call, message):
    with pytest.raises(TypeError, match=exact(message)):
        call()


def test_the_coroutine_functions_are_marked():
    for function in (S._send_rsgi_stream, S.send_rsgi_response, S.send_asgi_response):
        assert inspect.iscoroutinefunction(function)
        assert function._is_coroutine is asyncio.coroutines._is_coroutine
    assert not inspect.iscoroutinefunction(S.send_rsgi_response_sync)


@pytest.mark.parametrize('make', [
    lambda: S.send_asgi_response(Response(200), None),
    lambda: S.send_rsgi_response(Response(200), None),
    lambda: S._send_rsgi_stream(Response(200), None, None, None),
], ids=['send_asgi_response', 'send_rsgi_response', '_send_rsgi_stream'])
def test_a_coroutine_names_its_module(make):
    coroutine = make()
    assert coroutine.__module__ == 'skelvane.scribe'
    coroutine.close()


def test_a_stream_cancelled_in_a_transport_call_sends_nothing_more():
    class Blocking(Protocol):
        def response_stream(self, status, headers):
            calls = self.calls

            class Slow:
                async def send_bytes(self, data):
                    calls.append(('send_bytes', data))
                    await asyncio.get_running_loop().create_future()
            return Slow()

    async def main():
        protocol = Blocking()
        content = StreamedContent(b'a/b', parts(b'one', b'two'))
        task = asyncio.ensure_future(S.send_rsgi_response(Response(200, None, content), protocol))
        for _ in range(5):
            await asyncio.sleep(0)
        task.cancel()
        with pytest.raises(asyncio.CancelledError) as info:
            await task
        return protocol.calls, info.value
    calls, error = asyncio.run(main())
    assert calls == [('send_bytes', b'one')]
    assert '_send_rsgi_stream' in [code.co_name for code, _ in traceback_entries(error)]
