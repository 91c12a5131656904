"""get_chunks slices a whole body; write_chunks frames a content's parts in the chunked
transfer coding."""
import array
import inspect

import pytest

import skelvane.scribe as S
from skelvane.contents import Content, StreamedContent
from support import Bytes, exact, traceback_entries

from .conftest import parts, run

SIZE = 61440


@pytest.mark.parametrize('size, slices', [
    (0, []), (1, [1]), (SIZE, [SIZE]), (SIZE + 1, [SIZE, 1]), (3 * SIZE + 7, [SIZE, SIZE, SIZE, 7]),
])
def test_get_chunks_slices_then_ends_with_an_empty_slice(size, slices):
    data = bytes(range(256)) * (size // 256) + bytes(size % 256)
    got = list(S.get_chunks(data))
    assert [len(piece) for piece in got] == slices + [0]
    assert b''.join(got) == data
    assert all(type(piece) is bytes for piece in got)


def test_get_chunks_is_a_generator_that_checks_its_argument_at_the_call():
    assert inspect.isgeneratorfunction(S.get_chunks)
    with pytest.raises(TypeError, match=exact("Argument 'data' has incorrect type (expected bytes, got Bytes)")):
        S.get_chunks(Bytes(b'x'))
    generator = S.get_chunks(None)
    with pytest.raises(TypeError, match=exact("object of type 'NoneType' has no len()")) as info:
        next(generator)
    assert traceback_entries(info.value)[-1][0].co_name == 'get_chunks'


def frames(*items, content_type=b'text/plain'):
    async def collect():
        return [frame async for frame in S.write_chunks(StreamedContent(content_type, parts(*items)))]
    return run(collect())


@pytest.mark.parametrize('items, expected', [
    ([], [b'0\r\n\r\n']),
    ([b'hello', b'abcdefghijklmnopqrstuvwxyz'],
     [b'5\r\nhello\r\n', b'1a\r\nabcdefghijklmnopqrstuvwxyz\r\n', b'0\r\n\r\n']),
    ([b'x' * 255], [b'ff\r\n' + b'x' * 255 + b'\r\n', b'0\r\n\r\n']),
    ([b'x' * 4096], [b'1000\r\n' + b'x' * 4096 + b'\r\n', b'0\r\n\r\n']),
    ([bytearray(b'ab'), memoryview(b'cde')], [b'2\r\nab\r\n', b'3\r\ncde\r\n', b'0\r\n\r\n']),
    # An empty part makes no chunk: "0\r\n\r\n" would end the body there.
    ([b'a', b'', b'b', b''], [b'1\r\na\r\n', b'1\r\nb\r\n', b'0\r\n\r\n']),
], ids=['no parts', 'two parts', '255 bytes', '4096 bytes', 'bytes-like', 'empty parts'])
def test_write_chunks_frames(items, expected):
    assert frames(*items) == expected


def test_the_chunk_size_counts_bytes_not_items():
    wide = memoryview(array.array('i', [1, 2, 3]))
    grid = memoryview(bytes(range(6))).cast('B', (2, 3))
    assert frames(wide, grid) == [b'c\r\n' + wide.tobytes() + b'\r\n', b'6\r\n' + bytes(range(6)) + b'\r\n',
                                  b'0\r\n\r\n']


@pytest.mark.parametrize('part, message', [
    ('text', "can't concat str to bytes"),
    (5, "object of type 'int' has no len()"),
])
def test_a_part_that_is_not_bytes_like(part, message):
    with pytest.raises(TypeError, match=exact(message)) as info:
        frames(b'ok', part)
    assert traceback_entries(info.value)[-1][0].co_name == 'write_chunks'


def test_a_failing_part_iterator_propagates_without_the_terminator():
    async def provider():
        yield b'first'
        raise LookupError('broken stream')

    seen = []

    async def collect():
        async for frame in S.write_chunks(StreamedContent(b'a/b', provider)):
            seen.append(frame)
    with pytest.raises(LookupError, match='broken stream'):
        run(collect())
    assert seen == [b'5\r\nfirst\r\n']


class NotAsync(Content):
    def get_parts(self):
        return [b'x']


class NoNext(Content):
    def get_parts(self):
        class Parts:
            def __aiter__(self):
                return 5
        return Parts()


@pytest.mark.parametrize('content, error, message', [
    (NotAsync(b'a/b', b'x'), TypeError, "'async for' requires an object with __aiter__ method, got list"),
    (NoNext(b'a/b', b'x'), TypeError, "'async for' requires an object with __anext__ method, got int"),
    (None, AttributeError, "'NoneType' object has no attribute 'get_parts'"),
])
def test_parts_that_cannot_be_iterated(content, error, message):
    async def collect():
        return [frame async for frame in S.write_chunks(content)]
    with pytest.raises(error, match=exact(message)):
        run(collect())


def test_write_chunks_is_an_async_generator_with_its_documentation():
    assert inspect.isasyncgenfunction(S.write_chunks)
    assert S.write_chunks.__doc__ == ("\n    Writes chunks for transfer encoding. This method only works when using\n"
                                      "    `transfer-encoding: chunked`!\n    ")
    with pytest.raises(TypeError, match=exact(
            "Argument 'http_content' has incorrect type (expected skelvane.contents.Content, got bytes)")):
        S.write_chunks(b'x')
