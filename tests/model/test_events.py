"""ServerSentEvent and TextServerSentEvent: fields, the data payload of write_data() and its
overrides, from Python and through the native table."""
import pickle

import pytest

import skelvane.contents as C
from support import exact


def test_fields_and_defaults():
    event = C.ServerSentEvent({'a': 1})
    assert (event.data, event.event, event.id, event.retry, event.comment) == ({'a': 1}, None, None, -1, None)
    event = C.ServerSentEvent(0, 'update', '7', 3000, 'note')
    assert (event.data, event.event, event.id, event.retry, event.comment) == (0, 'update', '7', 3000, 'note')


@pytest.mark.parametrize('field, value, error', [
    ('event', b'update', TypeError), ('id', 7, TypeError), ('comment', ['x'], TypeError),
    ('retry', 2**31, OverflowError), ('retry', '1', TypeError),
])
def test_fields_refuse_wrong_types(field, value, error):
    event = C.ServerSentEvent('x')
    with pytest.raises(error):
        setattr(event, field, value)
    with pytest.raises(error):
        C.ServerSentEvent('x', **{field: value})


@pytest.mark.parametrize('data, text', [
    ({'a': [1, 'é']}, '{"a":[1,"é"]}'), ('text', '"text"'), (0, '0'), (None, 'null'), ([1.5, True], '[1.5,true]'),
])
def test_payload_is_compact_json_text_of_data(binder, data, text):
    event = C.ServerSentEvent(data)
    assert event.write_data() == text
    assert binder.write_data(event) == text


@pytest.mark.parametrize('data, text', [('multi\nline', 'multi\nline'), (42, '42'), (None, 'None')])
def test_text_payload_is_the_text_of_data(binder, data, text):
    event = C.TextServerSentEvent(data, retry=5)
    assert isinstance(event, C.ServerSentEvent) and event.retry == 5
    assert event.write_data() == text
    assert binder.write_data(event) == text


def test_data_that_json_cannot_write_fails_the_payload(binder):
    with pytest.raises(TypeError, match='unsupported'):
        binder.write_data(C.ServerSentEvent(object()))


@pytest.mark.parametrize('base', [C.ServerSentEvent, C.TextServerSentEvent])
def test_an_override_of_write_data_is_used_through_the_table(binder, base):
    class Shouting(base):
        def write_data(self):
            return super().write_data().upper()

    assert binder.write_data(Shouting('quiet')) == base('quiet').write_data().upper()


def test_a_subclass_without_override_keeps_the_native_payload(binder):
    class Plain(C.TextServerSentEvent):
        pass

    assert binder.write_data(Plain(3)) == '3'


def test_events_roundtrip_through_pickle():
    event = C.TextServerSentEvent(['d'], 'e', 'i', 9, 'c')
    copy = pickle.loads(pickle.dumps(event))
    assert type(copy) is C.TextServerSentEvent
    assert (copy.data, copy.event, copy.id, copy.retry, copy.comment) == (['d'], 'e', 'i', 9, 'c')
    with pytest.raises(NotImplementedError, match=exact('__del__')):
        del copy.retry
