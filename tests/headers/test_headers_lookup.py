import pytest
from hypothesis import given, settings, strategies as st

import skelvane.headers as H


class MyBytes(bytes):
    pass


class LowersTo(bytes):
    """A bytes subclass whose own `lower` decides what it is compared as."""

    def lower(self):
        return b'a'


class EqualToEverything:
    def __eq__(self, other):
        return True

    __hash__ = None


class NotComparable:
    def __eq__(self, other):
        raise LookupError('refused')

    __hash__ = None


QUERIES = {
    'get': lambda h, k: h.get(k),
    'get_tuples': lambda h, k: h.get_tuples(k),
    'get_first': lambda h, k: h.get_first(k),
    'get_single': lambda h, k: h.get_single(k),
    'contains': lambda h, k: h.contains(k),
    'getitem': lambda h, k: h[k],
    'in': lambda h, k: k in h,
}


def test_empty_collection_answers_empty():
    headers = H.Headers()
    assert headers.get(b'a') == ()
    assert headers.get_tuples(b'a') == []
    assert headers.get_first(b'a') is None
    assert headers.keys() == ()
    assert headers.contains(b'a') is False
    assert headers[b'a'] == ()
    assert (b'a' in headers) is False
    with pytest.raises(ValueError) as info:
        headers.get_single(b'a')
    assert str(info.value) == 'Headers does not contain one header with the given key'


def test_lookups_ignore_case():
    headers = H.Headers()
    headers.add(b'Accept', b'a')
    headers.add(b'accept', b'b')
    assert headers.get(b'ACCEPT') == (b'a', b'b')
    assert headers.get_first(b'Accept') == b'a'
    assert headers.get_tuples(b'aCCept') == [(b'accept', b'a'), (b'accept', b'b')]
    assert headers[b'ACCEPT'] == (b'a', b'b')
    assert headers.contains(b'ACCEPT') is True
    assert b'AcCePt' in headers
    with pytest.raises(ValueError) as info:
        headers.get_single(b'accept')
    assert str(info.value) == 'Headers contains more than one header with the given key'


def test_lookups_find_names_stored_as_given(mixed):
    assert mixed.get(b'accept') == (b'a', b'b')
    assert mixed.get(b'x-token') == (b'1',)
    assert mixed.get(b'X-TOKEN') == (b'1',)
    assert mixed.get_first(b'Accept') == b'a'
    assert mixed.get_single(b'x-token') == b'1'
    assert mixed.get_single(b'Content-Type') == b'text/html'
    assert mixed.contains(b'content-type') is True
    assert mixed.contains(b'x-missing') is False
    assert mixed.get(b'x-tok') == ()
    assert mixed.get(b'x-tokens') == ()


def test_results_hold_the_stored_objects(mixed):
    found = mixed.get_tuples(b'ACCEPT')
    assert type(found) is list
    assert found[0] is mixed.values[0] and found[1] is mixed.values[2]
    assert found is not mixed.get_tuples(b'accept')
    values = mixed.get(b'accept')
    assert type(values) is tuple
    assert values[0] is mixed.values[0][1]
    assert mixed.get_single(b'x-token') is mixed.values[1][1]
    assert mixed.get_first(b'accept') is mixed.values[0][1]


def test_keys_are_distinct_names_as_stored_in_first_occurrence_order():
    headers = H.Headers([(b'a', b'1'), (b'B', b'2'), (b'a', b'3'), (b'b', b'4'), (b'X-Token', b'5')])
    assert headers.keys() == (b'a', b'B', b'b', b'X-Token')


@settings(deadline=None)
@given(st.binary(min_size=0, max_size=100))
def test_lookup_of_any_name_ignores_ascii_case(name):
    headers = H.Headers([(name, b'given'), (b'\x00' + name, b'other')])
    headers.add(name, b'added')
    for key in (name, name.lower(), name.upper(), name.swapcase()):
        assert headers.get(key) == (b'given', b'added')
        assert headers.contains(key) is True
    assert headers.get(name + b'\x01') == ()


@settings(deadline=None)
@given(st.binary(min_size=1, max_size=40), st.data())
def test_names_of_the_keys_length_match_only_when_equal_in_lowercase(name, data):
    """Names of the key's length are compared a word at a time: one byte changed anywhere, to
    anything (a letter of the other case, a neighbour of the letters such as @ [ ` {, a byte
    above 0x7F), must decide the match exactly as ASCII lowercasing does."""
    position = data.draw(st.integers(0, len(name) - 1))
    byte = data.draw(st.one_of(st.integers(0, 255), st.sampled_from(b'@[`{AZaz\xc1\xe1')))
    stored = name[:position] + bytes([byte]) + name[position + 1:]
    headers = H.Headers([(stored, b'v')])
    key = data.draw(st.sampled_from([name, name.upper(), name.swapcase()]))
    expected = stored.lower() == name.lower()
    assert headers.get(key) == ((b'v',) if expected else ())
    assert headers.contains(key) is expected


# --- storage -----------------------------------------------------------------------------

def test_storage_is_the_list_passed_in():
    storage = []
    headers = H.Headers(storage)
    assert headers.values is storage
    assert H.Headers(values=storage).values is storage
    storage.append((b'a', b'1'))
    assert headers.get(b'a') == (b'1',)
    headers.values.append((b'b', b'2'))
    assert storage[-1] == (b'b', b'2')


def test_no_list_means_a_new_empty_list():
    first, second = H.Headers(), H.Headers(None)
    assert type(first.values) is list and first.values == []
    assert first.values is not second.values


def test_values_is_read_only():
    headers = H.Headers()
    with pytest.raises(AttributeError):
        headers.values = []
    with pytest.raises(AttributeError):
        del headers.values


def test_no_length_truth_or_value_equality():
    headers = H.Headers([(b'a', b'1')])
    with pytest.raises(TypeError):
        len(headers)
    assert bool(H.Headers()) is True
    assert H.Headers() != H.Headers()
    assert headers == headers
    assert headers != H.Headers(headers.values)
    assert hash(headers) == object.__hash__(headers)


# --- keys of None ------------------------------------------------------------------------

def test_none_key_matches_only_none_names():
    headers = H.Headers([(None, b'1'), (None, b'2')])
    assert headers.get(None) == (b'1', b'2')
    assert headers[None] == (b'1', b'2')
    assert None in headers
    assert headers.get_first(None) == b'1'
    assert H.Headers([(b'a', b'1')]).get(None) == ()
    assert H.Headers([(b'a', b'1')]).contains(None) is False


@pytest.mark.parametrize('query', ['get', 'get_first', 'contains'])
def test_stored_none_name_cannot_be_lowered_for_a_bytes_key(query):
    headers = H.Headers([(None, b'1')])
    with pytest.raises(AttributeError):
        QUERIES[query](headers, b'a')


# --- argument checks ---------------------------------------------------------------------

@pytest.mark.parametrize('call, message', [
    (lambda h: h.get('x'), "Argument 'name' has incorrect type (expected bytes, got str)"),
    (lambda h: h.get_tuples(bytearray(b'x')), "Argument 'name' has incorrect type (expected bytes, got bytearray)"),
    (lambda h: h.get_first(MyBytes(b'x')), "Argument 'key' has incorrect type (expected bytes, got MyBytes)"),
    (lambda h: h.get_single(1), "Argument 'key' has incorrect type (expected bytes, got int)"),
    (lambda h: h.contains('x'), "Argument 'key' has incorrect type (expected bytes, got str)"),
    (lambda h: h['x'], "Argument 'item' has incorrect type (expected bytes, got str)"),
    (lambda h: h[0], "Argument 'item' has incorrect type (expected bytes, got int)"),
    (lambda h: 'x' in h, "Argument 'key' has incorrect type (expected bytes, got str)"),
    (lambda h: H.Headers((b'a', b'1')), "Argument 'values' has incorrect type (expected list, got tuple)"),
])
def test_arguments_must_be_exactly_the_declared_type(call, message):
    with pytest.raises(TypeError) as info:
        call(H.Headers([(b'x', b'1')]))
    assert str(info.value) == message


# --- element disciplines -----------------------------------------------------------------

# An element as stored, and the outcome of each query for the key b'a': a value, or an
# (exception type, message or None) pair.
TOO_MANY = (ValueError, 'too many values to unpack (expected 2)')
EXPECTED_TUPLE_GOT_LIST = (TypeError, 'Expected tuple, got list')
DISCIPLINES = [
    pytest.param((b'a', b'1', b'extra'), {
        'get': (b'1',), 'get_first': b'1', 'get_single': b'1', 'contains': TOO_MANY, 'keys': TOO_MANY,
    }, id='three-item-tuple'),
    pytest.param([b'a', b'1'], {
        'get': EXPECTED_TUPLE_GOT_LIST, 'get_tuples': EXPECTED_TUPLE_GOT_LIST,
        'get_first': EXPECTED_TUPLE_GOT_LIST, 'contains': True, 'keys': (b'a',),
    }, id='list'),
    pytest.param(H.Header(b'A', b'1'), {
        'get': (TypeError, 'Expected tuple, got skelvane.headers.Header'), 'contains': True, 'keys': (b'a',),
    }, id='header'),
    pytest.param(None, {
        'get': (TypeError, "'NoneType' object is not subscriptable"),
        'get_first': (TypeError, "'NoneType' object is not subscriptable"),
        'contains': (TypeError, None), 'keys': (TypeError, None),
    }, id='none'),
    pytest.param(5, {
        'get': (TypeError, 'Expected tuple, got int'), 'contains': (TypeError, None),
    }, id='int'),
    pytest.param((b'a',), {
        'contains': (ValueError, 'need more than 1 value to unpack'),
        'keys': (ValueError, 'need more than 1 value to unpack'),
    }, id='one-item-tuple'),
    pytest.param((), {
        'contains': (ValueError, 'need more than 0 values to unpack'),
        'keys': (ValueError, 'need more than 0 values to unpack'),
    }, id='empty-tuple'),
    pytest.param(('a', b'1'), {
        'get': (), 'get_first': None, 'contains': (TypeError, 'Expected bytes, got str'),
        'keys': (TypeError, 'Expected bytes, got str'),
    }, id='str-name'),
    pytest.param((b'a', 'v'), {
        'get': ('v',), 'get_tuples': [(b'a', 'v')],
        'get_first': (TypeError, 'Expected bytes, got str'),
        'get_single': (TypeError, 'Expected bytes, got str'),
        'contains': (TypeError, 'Expected bytes, got str'),
    }, id='str-value'),
    pytest.param((MyBytes(b'a'), b'1'), {
        'get': (b'1',), 'contains': (TypeError, 'Expected bytes, got MyBytes'),
    }, id='bytes-subclass-name'),
    pytest.param((LowersTo(b'ZZZ'), b'1'), {'get': (b'1',), 'get_first': b'1'}, id='own-lower'),
    pytest.param((EqualToEverything(), b'1'), {'get': (b'1',), 'get_first': b'1'}, id='equal-decides'),
    pytest.param((NotComparable(), b'1'), {'get': (LookupError, 'refused')}, id='failing-eq'),
    pytest.param((object(), b'1'), {'get': (AttributeError, None)}, id='no-lower'),
]


@pytest.mark.parametrize('element, outcomes', DISCIPLINES)
def test_element_disciplines(element, outcomes):
    operations = dict(QUERIES, keys=lambda h, k: h.keys())
    for operation, expected in outcomes.items():
        headers = H.Headers([element])
        if isinstance(expected, tuple) and len(expected) == 2 and isinstance(expected[0], type):
            error, message = expected
            with pytest.raises(error) as info:
                operations[operation](headers, b'a')
            if message is not None:
                assert str(info.value) == message, operation
        else:
            assert operations[operation](headers, b'a') == expected, operation
        assert len(headers.values) == 1 and headers.values[0] is element  # queries change nothing


@pytest.mark.parametrize('query', ['get', 'get_tuples', 'get_first'])
def test_short_tuple_is_refused_without_reading_past_its_end(query):
    for element in [(b'a',), ()]:
        with pytest.raises((IndexError, TypeError, ValueError)):
            QUERIES[query](H.Headers([element]), b'a')


def test_elements_after_the_first_match_are_not_examined():
    headers = H.Headers([(b'a', b'1'), None, [b'b'], 5])
    assert headers.get_first(b'A') == b'1'
    assert headers.contains(b'A') is True
    with pytest.raises(TypeError):
        headers.get(b'a')


def test_scan_continues_past_a_bad_element_only_until_it_is_reached():
    headers = H.Headers([(b'x', b'1'), (b'a', b'2', b'3')])
    assert headers.contains(b'x') is True
    with pytest.raises(ValueError):
        headers.contains(b'a')


@pytest.mark.parametrize('query', sorted(QUERIES) + ['keys'])
def test_uninitialised_collection_cannot_be_scanned(query):
    headers = H.Headers.__new__(H.Headers)
    assert headers.values is None
    operation = dict(QUERIES, keys=lambda h, k: h.keys())[query]
    with pytest.raises(TypeError) as info:
        operation(headers, b'a')
    assert str(info.value) == "'NoneType' object is not iterable"
