"""Content and its subclasses: fields, parts under asyncio (from Python and through the
native table), the encoded bodies, multipart bodies and URL-encoded forms."""
import asyncio
import collections.abc
import inspect
import pickle

import pytest

import skelvane.contents as C
from support import Bytes, exact

from .conftest import collect


async def chunks(*items):
    for item in items:
        await asyncio.sleep(0)
        yield item


def provider_of(*items):
    return lambda: chunks(*items)


# --- fields --------------------------------------------------------------------------------

def test_content_fields():
    body = bytearray(b'abc')
    content = C.Content(b'text/plain', body)
    assert (content.type, content.body, content.length) == (b'text/plain', body, 3)
    content.type, content.body, content.length = None, 'anything', -2**63
    assert (content.type, content.body, content.length) == (None, 'anything', -2**63)
    content.type = 'text/plain'  # the writers take a str content type as well
    assert content.type == 'text/plain'


@pytest.mark.parametrize('field, value, error, message', [
    ('length', 2**63, OverflowError, None),
    ('length', '1', TypeError, "'str' object cannot be interpreted as an integer"),
])
def test_content_fields_refuse_wrong_types(field, value, error, message):
    content = C.Content(b'a/b', b'1')
    with pytest.raises(error, match=exact(message) if message else None):
        setattr(content, field, value)
    assert (content.type, content.length) == (b'a/b', 1)


@pytest.mark.parametrize('data, length', [
    (b'abc', 3), (Bytes(b'ab'), 2), (bytearray(b'a'), 1), (memoryview(b'abcd')[1:], 3),
    (memoryview(bytes(8)).cast('i'), 8),  # bytes, not items: what content-length counts
])
def test_content_length_is_the_byte_count_of_its_data(data, length):
    content = C.Content(b'a/b', data)
    assert (content.body, content.length) == (data, length)


@pytest.mark.parametrize('data', ['h\u00e9llo', 5, None, [1], object()])
def test_content_data_must_be_bytes_like(data):
    # A text's length counts characters: content-length would not count the bytes sent.
    with pytest.raises(TypeError, match=exact("Argument 'data' has incorrect type (expected bytes, bytearray or "
                                              f"memoryview, got {type(data).__name__})")):
        C.Content(b'a/b', data)


def test_content_data_of_a_released_view_is_refused():
    view = memoryview(b'abc')
    view.release()
    with pytest.raises(ValueError, match='released memoryview'):
        C.Content(b'a/b', view)


class NoTruth:
    def __len__(self):
        raise LookupError('len of the data is read once, by the constructor')


@pytest.mark.parametrize('content', [
    C.Content(b'a/b', b''), C.StreamedContent(None, provider_of()), C.RSGIContent(NoTruth()), C.TextContent(''),
])
def test_truth_of_a_content_never_fails(content):
    assert bool(content) is True


@pytest.mark.parametrize('cls, argument', [(C.RSGIContent, 'protocol'), (C.ASGIContent, 'receive')])
def test_server_contents_keep_the_server_object_and_call_nothing(cls, argument):
    class Untouchable:
        def __getattr__(self, name):
            raise AssertionError(f'{name} was looked up')

    server = Untouchable()
    content = cls(server)
    assert getattr(content, argument) is server
    assert (content.type, content.body, content.length) == (None, None, -1)


# --- parts ---------------------------------------------------------------------------------

@pytest.mark.parametrize('body, parts', [(b'whole', [b'whole']), ('text', ['text']), (None, [])])
def test_get_parts_yields_the_body_once(binder, body, parts):
    content = C.Content(b'a/b', b'')
    content.body = body
    assert collect(content.get_parts()) == parts
    assert collect(binder.get_parts(content)) == parts


@pytest.mark.parametrize('through', ['python', 'table'])
@pytest.mark.parametrize('method', ['get_parts', 'stream'])
def test_streamed_content_passes_chunks_through_unchanged(binder, through, method):
    items = [b'a', 'b', None, b'', memoryview(b'c'), 7]
    content = C.StreamedContent(b'text/plain', provider_of(*items))
    assert (content.body, content.length) == (None, -1)
    parts = getattr(content, method)() if through == 'python' else getattr(binder, method)(content)
    got = collect(parts)
    assert len(got) == len(items) and all(a is b for a, b in zip(got, items))


def test_streamed_content_reads_its_provider_when_iterated():
    content = C.StreamedContent(b'a/b', provider_of(b'old'), 12)
    assert content.length == 12
    parts = content.stream()
    content.data_provider = provider_of(b'new')
    assert collect(parts) == [b'new']


@pytest.mark.parametrize('provider, error, message', [
    (lambda: [b'not async'], TypeError, "'async for' requires an object with __aiter__ method, got list"),
    (lambda: None, TypeError, "'async for' requires an object with __aiter__ method, got NoneType"),
])
def test_streamed_content_with_a_bad_provider_fails_when_iterated(provider, error, message):
    parts = C.StreamedContent(b'a/b', provider).get_parts()
    with pytest.raises(error, match=exact(message)):
        collect(parts)


@pytest.mark.parametrize('provider', [None, b'chunks', chunks(b'x')])
def test_a_provider_that_cannot_be_called_is_refused_at_construction(provider):
    with pytest.raises(TypeError, match=exact("Argument 'data_provider' has incorrect type (expected callable, got "
                                              f"{type(provider).__name__})")):
        C.StreamedContent(b'a/b', provider)
    if inspect.isasyncgen(provider):
        asyncio.run(provider.aclose())


def test_a_provider_assigned_later_fails_when_iterated():
    content = C.StreamedContent(b'a/b', provider_of())
    content.data_provider = None  # the field stays writable
    with pytest.raises(TypeError, match=exact("'NoneType' object is not callable")):
        collect(content.get_parts())


def test_errors_of_the_provider_propagate():
    async def failing():
        yield b'first'
        raise LookupError('broken stream')

    seen = []

    async def consume():
        async for chunk in C.StreamedContent(b'a/b', failing).stream():
            seen.append(chunk)

    with pytest.raises(LookupError, match='broken stream'):
        asyncio.run(consume())
    assert seen == [b'first']


def test_overrides_of_parts_are_used_through_the_table(binder):
    class Doubled(C.StreamedContent):
        async def stream(self):
            async for chunk in self.data_provider():
                yield chunk * 2

        def get_parts(self):
            return chunks(b'own')

    content = Doubled(b'a/b', provider_of(b'x', b'y'))
    assert collect(binder.stream(content)) == [b'xx', b'yy']
    assert collect(binder.get_parts(content)) == [b'own']


def test_parts_come_from_async_generator_functions():
    assert inspect.isasyncgenfunction(C.Content.get_parts)
    assert inspect.isasyncgenfunction(C.StreamedContent.stream)
    assert isinstance(C.Content(b'a/b', b'').get_parts(), collections.abc.AsyncGenerator)


# --- encoded bodies ------------------------------------------------------------------------

@pytest.mark.parametrize('content, type_, body', [
    (C.TextContent('héllo'), b'text/plain; charset=utf-8', 'héllo'.encode()),
    (C.HTMLContent('<p>é</p>'), b'text/html; charset=utf-8', '<p>é</p>'.encode()),
    (C.JSONContent({'a': [1, None], 'é': 'é'}), b'application/json', '{"a":[1,null],"é":"é"}'.encode()),
    (C.FormContent({'q': 'a b', 'x': '&'}), b'application/x-www-form-urlencoded', b'q=a+b&x=%26'),
])
def test_encoded_contents(content, type_, body):
    assert (content.type, content.body, content.length) == (type_, body, len(body))
    assert isinstance(content, C.Content)


@pytest.mark.parametrize('make, error, message', [
    (lambda: C.TextContent(None), AttributeError, "'NoneType' object has no attribute 'encode'"),
    (lambda: C.TextContent(b'x'), TypeError, "Argument 'text' has incorrect type (expected str, got bytes)"),
    (lambda: C.JSONContent(object()), TypeError, None),
    (lambda: C.TextContent('\ud800'), UnicodeEncodeError, None),
])
def test_encoded_contents_refuse_what_they_cannot_encode(make, error, message):
    with pytest.raises(error, match=exact(message) if message else None):
        make()


def test_multipart_form_data_body():
    parts = [C.FormPart(b'field', b'value'),
             C.FormPart(b'up"load\r\n', b'\x00data', b'text/plain\r\nX: y', b'a"b.txt', b'utf-8')]
    content = C.MultiPartFormData(parts, b'BOUNDARY')
    assert content.type == b'multipart/form-data; boundary=BOUNDARY'
    assert content.body == (
        b'--BOUNDARY\r\nContent-Disposition: form-data; name="field"\r\n\r\nvalue\r\n'
        b'--BOUNDARY\r\nContent-Disposition: form-data; name="up%22load%0D%0A"; filename="a%22b.txt"\r\n'
        b'Content-Type: text/plain%0D%0AX: y; charset=utf-8\r\n\r\n\x00data\r\n'
        b'--BOUNDARY--\r\n')
    assert content.length == len(content.body)


def test_multipart_boundary_is_random_unless_given():
    first, second = C.MultiPartFormData([]), C.MultiPartFormData([])
    assert first.type.startswith(b'multipart/form-data; boundary=skelvane-')
    assert first.type != second.type
    assert first.body == b'--' + first.type.split(b'=')[1] + b'--\r\n'


def test_multipart_takes_form_parts_only():
    with pytest.raises(TypeError, match=exact('Cannot convert bytes to skelvane.contents.FormPart')):
        C.MultiPartFormData([C.FormPart(b'a', b''), b'raw'], b'B')


def test_form_part_classes_keep_their_fields():
    provider = provider_of(b'x')
    assert [getattr(C.StreamedFormPart(b'f', provider, b't/p'), name)
            for name in ('name', 'data_provider', 'content_type', 'file_name', 'charset')] == [
        b'f', provider, b't/p', None, None]
    buffer = C.FileBuffer(b'upload', b'a.bin')
    assert (buffer.name, buffer.file_name, buffer.data) == (b'upload', b'a.bin', None)
    buffer.data = b'received'
    with pytest.raises(TypeError, match=exact('Expected bytes, got bytearray')):
        buffer.data = bytearray(b'x')


# --- URL-encoded forms ---------------------------------------------------------------------

@pytest.mark.parametrize('body, fields', [
    (b'a=1&a=2&b=&c=%C3%A9+x', {'a': ['1', '2'], 'b': [''], 'c': ['é x']}),
    ('k=v', {'k': ['v']}),
    (b'', {}),
    (None, {}),
])
def test_parse_www_form_urlencoded(body, fields):
    assert C.parse_www_form_urlencoded(body) == fields


@pytest.mark.parametrize('body, error', [(b'a=\xff', UnicodeDecodeError), (5, TypeError)])
def test_parse_www_form_urlencoded_refuses(body, error):
    with pytest.raises(error):
        C.parse_www_form_urlencoded(body)


# --- pickling ------------------------------------------------------------------------------

@pytest.mark.parametrize('content', [
    C.Content(b'a/b', b'xy'), C.StreamedContent(b'a/b', bytes, 5), C.JSONContent([1]),
    C.MultiPartFormData([C.FormPart(b'a', b'1')], b'B'),
])
def test_contents_roundtrip_through_pickle(content):
    copy = pickle.loads(pickle.dumps(content))
    assert type(copy) is type(content)
    assert (copy.type, copy.body, copy.length) == (content.type, content.body, content.length)
