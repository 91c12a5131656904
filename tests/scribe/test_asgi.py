"""send_asgi_response: the start message, then the body whole, sliced or streamed, through
the server's `send`; and its behaviour under a real event loop."""
import asyncio
import gc
import inspect
import weakref

import pytest

import skelvane.scribe as S
from skelvane.contents import Content, StreamedContent
from skelvane.messages import Response
from support import exact, traceback_entries

from .conftest import Sink, parts, run

SIZE = 61440
START = 'http.response.start'
BODY = 'http.response.body'


def sent(response):
    sink = Sink()
    run(S.send_asgi_response(response, sink))
    return sink.messages


def body(data, more_body=None):
    message = {'type': BODY, 'body': data}
    if more_body is not None:
        message['more_body'] = more_body
    return message


def test_no_content():
    response = Response(200)
    messages = sent(response)
    assert messages == [{'type': START, 'status': 200, 'headers': [(b'content-length', b'0')]}, body(b'')]
    assert messages[0]['headers'] is response._raw_headers
    assert list(messages[0]) == ['type', 'status', 'headers']


def streamed_untouched():
    def provider():
        raise AssertionError('the parts of a response without body were asked for')
    return StreamedContent(b'a/b', provider)


@pytest.mark.parametrize('status', [100, 103, 204, 304])
@pytest.mark.parametrize('content', [None, Content(b'a/b', b'stray'), streamed_untouched()],
                         ids=['none', 'whole', 'streamed'])
def test_a_status_without_body_sends_no_body_byte(status, content):
    # A stray body after a 304 would be read on a keep-alive connection as the next response.
    held = [(b'etag', b'"v1"'), (b'content-length', b'5')]
    messages = sent(Response(status, held, content))
    assert messages == [{'type': START, 'status': status, 'headers': [(b'etag', b'"v1"')]}, body(b'')]
    assert sent(Response(status, None, content))[0]['headers'] == []


@pytest.mark.parametrize('held', [[(b'content-length', b'1')], [(b'Transfer-Encoding', b'chunked')]])
def test_the_framing_header_sent_is_the_one_of_the_body(held):
    response = Response(200, [(b'x', b'1'), *held], Content(b'a/b', b'abc'))
    first = sent(response)[0]['headers']
    assert first == [(b'x', b'1'), (b'content-type', b'a/b'), (b'content-length', b'3')]
    assert sent(response)[0]['headers'] == first  # the same response sent again


BAD_HEADERS = [
    # (name, value), the error, its message
    ((b'x-trace', b'a\r\nset-cookie: stolen=1'), ValueError, "value of header b'x-trace' holds a control character"),
    ((b'x-trace', b'a\nb'), ValueError, "value of header b'x-trace' holds a control character"),
    ((b'x-trace', b'a\x00b'), ValueError, "value of header b'x-trace' holds a control character"),
    ((b'x-trace', b'\x01'), ValueError, "value of header b'x-trace' holds a control character"),
    ((b'x-trace', b'abcdefgh\x7f'), ValueError, "value of header b'x-trace' holds a control character"),
    ((b'x-trace', bytearray(b'a\rb')), ValueError, "value of header b'x-trace' holds a control character"),
    ((b'x trace', b'1'), ValueError, "header name b'x trace' is not a token"),
    ((b'', b'1'), ValueError, "header name b'' is not a token"),
    ((b'x-trace:', b'1'), ValueError, "header name b'x-trace:' is not a token"),
    ((b'x\r\ny', b'1'), ValueError, "header name b'x\\r\\ny' is not a token"),
    ((b'caf\xe9', b'1'), ValueError, "header name b'caf\\xe9' is not a token"),
    (('x-trace', b'1'), TypeError, "header name 'x-trace' is not bytes"),
    ((b'x-trace', 'text'), TypeError, "value of header b'x-trace' is str, not bytes"),
    ((b'x-trace', 7), TypeError, "value of header b'x-trace' is int, not bytes"),
]


@pytest.mark.parametrize('header, error, message', BAD_HEADERS)
def test_a_header_that_cannot_go_on_the_wire_is_refused_before_anything_is_sent(header, error, message):
    sink = Sink()
    response = Response(200, [(b'ok', b'1'), header], Content(b'a/b', b'x'))
    with pytest.raises(error, match=exact(message)) as info:
        run(S.send_asgi_response(response, sink))
    assert sink.messages == []
    assert traceback_entries(info.value)[-1][0].co_name == 'send_asgi_response'


@pytest.mark.parametrize('field', ['name', 'value'])
def test_a_refusal_whose_repr_drops_the_header_list(field):
    headers = []

    class Dropping(bytes):
        def __repr__(self):
            headers.clear()  # frees the pair being refused
            gc.collect()
            return 'dropping'
    name, value = (Dropping(b'x y'), b'1') if field == 'name' else (Dropping(b'x'), b'\n')
    headers.append((name, value))
    del name, value
    with pytest.raises(ValueError, match='dropping'):
        run(S.send_asgi_response(Response(200, headers), Sink()))


@pytest.mark.parametrize('value', [b'', b'a\tb', b'caf\xe9 \x80\xff', b'!"#$%&()*+,-./:;<=>?@[\\]^_`{|}~',
                                   b'x' * 1000])
def test_values_without_control_characters_go_out(value):
    name = b"!#$%&'*+-.^_`|~09AZaz"
    assert sent(Response(200, [(name, value)]))[0]['headers'][0] == (name, value)


def test_a_content_type_with_a_line_break_is_refused():
    sink = Sink()
    with pytest.raises(ValueError, match=exact("value of header b'content-type' holds a control character")):
        run(S.send_asgi_response(Response(200, None, Content(b'text/html\r\nx-injected: 1', b'x')), sink))
    assert sink.messages == []


@pytest.mark.parametrize('size, pieces', [
    (0, [(b'', False)]),
    (5, [(b'x' * 5, False)]),
    (SIZE, [(b'x' * SIZE, False)]),
    # Sliced: the module's own get_chunks ends with an empty slice, which ends the body.
    (SIZE + 1, [(b'x' * SIZE, True), (b'x', True), (b'', False)]),
    (2 * SIZE, [(b'x' * SIZE, True), (b'x' * SIZE, True), (b'', False)]),
])
def test_known_body(size, pieces):
    response = Response(200, None, Content(b'text/plain', b'x' * size))
    messages = sent(response)
    assert messages[0]['headers'] == [(b'content-type', b'text/plain'), (b'content-length', str(size).encode())]
    assert messages[1:] == [body(data, more) for data, more in pieces]


def test_a_whole_body_of_none_goes_out_empty():
    content = Content(b'text/plain', b'')
    content.body = None
    assert sent(Response(200, None, content))[1:] == [body(b'', False)]


@pytest.mark.parametrize('items, pieces', [
    ([b'a', b'b'], [(b'a', True), (b'b', True), (b'', False)]),
    # The stream's own empty last piece: exactly one closing message.
    ([b'a', b''], [(b'a', True), (b'', False)]),
    ([], [(b'', False)]),
    # An empty piece in the middle must not end the body early.
    ([b'a', b'', None, b'b'], [(b'a', True), (b'b', True), (b'', False)]),
])
def test_streamed_body(items, pieces):
    messages = sent(Response(200, None, StreamedContent(b'text/plain', parts(*items))))
    assert messages[0]['headers'] == [(b'content-type', b'text/plain'), (b'transfer-encoding', b'chunked')]
    assert messages[1:] == [body(data, more) for data, more in pieces]


def test_streamed_content_with_a_known_length_is_still_streamed():
    content = StreamedContent(b'a/b', parts(b'abc'), 3)
    assert sent(Response(200, None, content))[1:] == [body(b'abc', True), body(b'', False)]


def test_a_content_of_unknown_length_streams_its_parts():
    class Parts(Content):
        def get_parts(self):
            return parts(b'p1', b'p2')()

    content = Parts(b'a/b', b'ignored')
    content.length = -1
    assert sent(Response(200, None, content))[1:] == [body(b'p1', True), body(b'p2', True), body(b'', False)]


@pytest.mark.parametrize('piece', ['text', bytearray(b'x'), type('Sub', (bytes,), {})(b'x')])
def test_a_piece_that_is_not_bytes_stops_the_body(piece):
    sink = Sink()
    with pytest.raises(TypeError, match=f'^Expected bytes, got {type(piece).__name__}$') as info:
        run(S.send_asgi_response(Response(200, None, StreamedContent(b'a/b', parts(b'ok', piece))), sink))
    assert sink.messages[1:] == [body(b'ok', True)]
    assert traceback_entries(info.value)[-1][0].co_name == 'send_asgi_response'


def test_the_sliced_path_finds_get_chunks_in_the_module_at_each_call(monkeypatch):
    response = Response(200, None, Content(b'a/b', b'x' * (SIZE + 1)))
    monkeypatch.setattr(S, 'get_chunks', lambda data: iter([data[:2], b'']))
    assert sent(response)[1:] == [body(b'xx', True), body(b'', False)]
    monkeypatch.delattr(S, 'get_chunks')
    with pytest.raises(NameError, match=exact("name 'get_chunks' is not defined")):
        sent(Response(200, None, Content(b'a/b', b'x' * (SIZE + 1))))


def test_a_large_body_that_is_not_bytes():
    content = Content(b'a/b', b'x' * (SIZE + 1))
    content.body = 'text'
    with pytest.raises(TypeError, match=exact("Argument 'data' has incorrect type (expected bytes, got str)")):
        sent(Response(200, None, content))


def test_send_must_return_an_awaitable():
    with pytest.raises(TypeError, match=exact("object NoneType can't be used in 'await' expression")):
        run(S.send_asgi_response(Response(200), lambda message: None))


def test_a_failing_send_propagates_with_the_entry_of_the_operation():
    async def send(message):
        if message['type'] == BODY:
            raise ConnectionResetError('gone')
    with pytest.raises(ConnectionResetError) as info:
        run(S.send_asgi_response(Response(200), send))
    assert traceback_entries(info.value)[-2][0].co_name == 'send_asgi_response'


@pytest.mark.parametrize('args, message', [
    ((Response(200),), 'send_asgi_response() takes exactly 2 positional arguments (1 given)'),
    ((b'x', None), "Argument 'response' has incorrect type (expected skelvane.messages.Response, got bytes)"),
])
def test_argument_errors_come_at_the_call(args, message):
    with pytest.raises(TypeError, match=exact(message)):
        S.send_asgi_response(*args)


def test_a_coroutine_function_that_sends_nothing_until_awaited():
    assert inspect.iscoroutinefunction(S.send_asgi_response)
    assert S.send_asgi_response._is_coroutine is asyncio.coroutines._is_coroutine
    sink = Sink()
    coroutine = S.send_asgi_response(Response(200), sink)
    assert sink.messages == []
    coroutine.close()
    with pytest.raises(AttributeError, match=exact("'NoneType' object has no attribute 'content'")):
        run(S.send_asgi_response(None, sink))


# --- under an event loop ------------------------------------------------------------------------

class Gate:
    """A `send` or part source that blocks on a future until released or cancelled."""

    def __init__(self):
        self.future = None
        self.messages = []

    async def send(self, message):
        self.messages.append(message)
        if message['type'] == BODY:
            self.future = asyncio.get_running_loop().create_future()
            await self.future


@pytest.mark.parametrize('where', ['send', 'part'])
def test_a_cancelled_sender_stops_and_leaves_nothing_behind(where):
    gate = Gate()
    waiting = []

    async def slow_parts():
        yield b'first'
        waiting.append(asyncio.get_running_loop().create_future())
        await waiting[-1]
        yield b'never'

    class Held(Response):  # a subclass instance can be watched through a weak reference
        pass

    async def main():
        response = Held(200, None, StreamedContent(b'a/b', slow_parts))
        task = asyncio.ensure_future(S.send_asgi_response(response, gate.send if where == 'send' else Sink()))
        for _ in range(5):
            await asyncio.sleep(0)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        return weakref.ref(response), task
    response, task = asyncio.run(main())
    if where == 'send':
        assert [message.get('body') for message in gate.messages] == [None, b'first']
    del task
    gc.collect()
    assert response() is None


def test_concurrent_senders_share_no_state():
    async def one(index):
        sink = Sink()
        payload = str(index).encode() * (index % 7 + 1)
        await S.send_asgi_response(Response(200 + index % 3, None, StreamedContent(b'a/b', parts(payload))), sink)
        return index, sink.messages

    async def main():
        return await asyncio.gather(*(one(index) for index in range(200)))
    for index, messages in asyncio.run(main()):
        assert messages[0]['status'] == 200 + index % 3
        assert messages[1]['body'] == str(index).encode() * (index % 7 + 1)


def test_under_uvloop_when_installed():
    uvloop = pytest.importorskip('uvloop')
    sink = Sink()
    uvloop.run(S.send_asgi_response(Response(200, None, StreamedContent(b'a/b', parts(b'x'))), sink))
    assert [message.get('body') for message in sink.messages] == [None, b'x', b'']


def test_a_failing_part_iterator_propagates_with_the_entry_of_the_operation():
    async def failing():
        yield b'one'
        raise LookupError('lost')
    sink = Sink()
    with pytest.raises(LookupError, match='lost') as info:
        run(S.send_asgi_response(Response(200, None, StreamedContent(b'a/b', failing)), sink))
    assert [message.get('body') for message in sink.messages] == [None, b'one']
    assert 'send_asgi_response' in [code.co_name for code, _ in traceback_entries(info.value)]
