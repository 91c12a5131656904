"""write_sse: one server-sent event in the event-stream format."""
import pytest

import skelvane.scribe as S
from skelvane.contents import ServerSentEvent, TextServerSentEvent
from support import exact


class Braces(ServerSentEvent):
    def write_data(self):
        return '{}'


@pytest.mark.parametrize('event, expected', [
    (Braces(1, event='update', id='7', retry=3000), b'id: 7\nevent: update\ndata: {}\nretry: 3000\n\n'),
    (ServerSentEvent(None), b'\n'),
    (ServerSentEvent(None, event='', id='', comment=''), b'\n'),
    (ServerSentEvent('', retry=0), b'data: ""\nretry: 0\n\n'),
    (TextServerSentEvent('plain text', comment='note'), b': note\ndata: plain text\n\n'),
    (TextServerSentEvent('caf\u00e9'), 'data: caf\u00e9\n\n'.encode()),
    (ServerSentEvent({'a': 1}, event='e', comment='c'), b': c\nevent: e\ndata: {"a":1}\n\n'),
], ids=['every field', 'nothing', 'empty texts', 'retry 0', 'text', 'utf-8', 'order'])
def test_events(event, expected):
    assert S.write_sse(event) == expected


@pytest.mark.parametrize('event, data', [
    (ServerSentEvent(0), b'0'),
    (ServerSentEvent(False), b'false'),
    (ServerSentEvent([]), b'[]'),
    (ServerSentEvent({}), b'{}'),
    (TextServerSentEvent(''), b''),
    (TextServerSentEvent(0), b'0'),
], ids=['zero', 'false', 'empty list', 'empty dict', 'empty text', 'text of zero'])
def test_a_falsy_payload_still_gets_its_data_line(event, data):
    # Without a data line the client never dispatches the event.
    assert S.write_sse(event) == b'data: ' + data + b'\n\n'


def test_the_truth_of_the_payload_is_not_asked():
    class NoTruth:
        def __bool__(self):
            raise AssertionError('asked')

        def __str__(self):
            return 'x'
    assert S.write_sse(TextServerSentEvent(NoTruth())) == b'data: x\n\n'


@pytest.mark.parametrize('field, value, line', [
    # Line breaks in one-line fields are removed, a lone CR included: it ends a line too.
    ('id', 'a\r\nb\nc\rd', b'id: abcd\n'),
    ('event', 'x\ny', b'event: xy\n'),
])
def test_line_breaks_are_removed_from_one_line_fields(field, value, line):
    assert S.write_sse(ServerSentEvent(None, **{field: value})) == line + b'\n'


@pytest.mark.parametrize('comment, lines', [
    ('one\ntwo\r\nthree', [b'one', b'two', b'three']),
    ('ends\n', [b'ends', b'']),
    ('lone\rcr', [b'lone', b'cr']),
])
def test_a_comment_becomes_comment_lines(comment, lines):
    assert S.write_sse(ServerSentEvent(None, comment=comment)) == b''.join(b': ' + line + b'\n' for line in lines) + b'\n'


@pytest.mark.parametrize('payload, lines', [
    ('a\nb', [b'a', b'b']),
    ('a\r\nb\rc\n', [b'a', b'b', b'c', b'']),
])
def test_a_payload_over_several_lines_gets_a_data_line_each(payload, lines):
    # Injection: a line break must not let what follows pass for a field or an event.
    assert S.write_sse(TextServerSentEvent(payload)) == b''.join(b'data: ' + l + b'\n' for l in lines) + b'\n'
    injected = TextServerSentEvent('x\n\nevent: forged')
    assert S.write_sse(injected) == b'data: x\ndata: \ndata: event: forged\n\n'


def test_write_data_is_dispatched_to_an_override():
    class Custom(ServerSentEvent):
        def write_data(self):
            return f'<{self.data}>'
    assert S.write_sse(Custom(5)) == b'data: <5>\n\n'


@pytest.mark.parametrize('result, error, message', [
    (None, AttributeError, "'NoneType' object has no attribute 'encode'"),
    (b'bytes', TypeError, None),
    ('\ud800', UnicodeEncodeError, None),
])
def test_a_payload_that_is_no_text(result, error, message):
    class Custom(ServerSentEvent):
        def write_data(self):
            return result
    with pytest.raises(error, match=exact(message) if message else None):
        S.write_sse(Custom(1))


def test_the_line_break_pattern_is_the_module_global(monkeypatch):
    assert S._NEW_LINES_RX.split('a\r\nb\nc') == ['a', 'b', 'c']
    assert S._NEW_LINES_RX.split('a\rb') == ['a', 'b']
    import re
    monkeypatch.setattr(S, '_NEW_LINES_RX', re.compile('-'))
    assert S.write_sse(ServerSentEvent(None, id='a-b\nc', comment='x-y')) == b'id: ab\nc\n: x\n: y\n\n'
    monkeypatch.delattr(S, '_NEW_LINES_RX')
    assert S.write_sse(ServerSentEvent(1, retry=2)) == b'data: 1\nretry: 2\n\n'
    with pytest.raises(NameError, match=exact("name '_NEW_LINES_RX' is not defined")):
        S.write_sse(ServerSentEvent(None, id='1'))


def test_argument_errors():
    with pytest.raises(TypeError, match=exact(
            "Argument 'event' has incorrect type (expected skelvane.contents.ServerSentEvent, got str)")):
        S.write_sse('x')
    with pytest.raises(AttributeError, match=exact("'NoneType' object has no attribute 'id'")):
        S.write_sse(None)
    assert S.write_sse.__doc__ == '\n    Writes a ServerSentEvent object to bytes.\n    '
