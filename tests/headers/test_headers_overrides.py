"""Python overrides of the overridable methods, as seen by the native callers inside Headers."""
import pytest

import skelvane.headers as H


class MyTuple(tuple):
    pass


class Raising:
    def __bool__(self):
        raise LookupError('no truth')


def headers_with(**methods):
    """An instance of a fresh subclass whose methods are the given functions."""
    return type('Overriding', (H.Headers,), methods)()


# --- get_single uses get -----------------------------------------------------------------

@pytest.mark.parametrize('result, expected', [
    ((b'only',), b'only'),
    ((None,), None),
    ((b'a', b'b'), (ValueError, 'Headers contains more than one header with the given key')),
    ((), (ValueError, 'Headers does not contain one header with the given key')),
    (5, (TypeError, 'Expected tuple, got int')),
    ([b'x'], (TypeError, 'Expected tuple, got list')),
    (MyTuple([b'x']), (TypeError, 'Expected tuple, got MyTuple')),
    (None, (TypeError, "object of type 'NoneType' has no len()")),
    (('text',), (TypeError, 'Expected bytes, got str')),
])
def test_get_single_calls_the_get_override(result, expected):
    calls = []

    def get(self, name):
        calls.append(name)
        return result

    headers = headers_with(get=get)
    headers.values.append((b'k', b'stored'))
    if isinstance(expected, tuple) and isinstance(expected[0], type):
        with pytest.raises(expected[0]) as info:
            headers.get_single(b'K')
        assert str(info.value) == expected[1]
    else:
        assert headers.get_single(b'K') == expected
    assert calls == [b'K']


def test_get_override_failure_is_a_failure_of_get_single():
    def get(self, name):
        raise LookupError('from override')

    with pytest.raises(LookupError, match='from override'):
        headers_with(get=get).get_single(b'a')


def test_instance_attribute_is_an_override_too():
    class Sub(H.Headers):
        pass

    headers = Sub([(b'a', b'1')])
    headers.get = lambda name: (b'from-instance',)
    assert headers.get_single(b'a') == b'from-instance'


def test_non_callable_override_fails_the_caller():
    with pytest.raises(TypeError):
        headers_with(get=5).get_single(b'a')


def test_python_visible_method_never_dispatches():
    """super() and explicit base calls reach the native body, not the override again."""
    class Upper(H.Headers):
        def get(self, name):
            return tuple(value.upper() for value in super().get(name))

    headers = Upper([(b'a', b'x'), (b'A', b'y')])
    assert headers.get(b'a') == (b'X', b'Y')
    assert H.Headers.get(headers, b'a') == (b'x', b'y')
    with pytest.raises(ValueError):
        headers.get_single(b'a')


def test_subclass_without_overrides_uses_the_native_bodies():
    class Plain(H.Headers):
        pass

    headers = Plain([(b'A', b'1'), (b'b', b'2')])
    headers.set(b'a', b'3')
    assert headers.values == [(b'b', b'2'), (b'a', b'3')]
    assert headers.get_single(b'A') == b'3'
    assert (headers + (b'c', b'4')).values == [(b'b', b'2'), (b'a', b'3'), (b'c', b'4')]


def test_aliasing_the_base_method_runs_the_native_body():
    class Alias(H.Headers):
        get = H.Headers.get
        contains = H.Headers.contains

    headers = Alias([(b'a', b'1')])
    assert headers.get_single(b'A') == b'1'
    headers.set(b'a', b'2')
    assert headers.values == [(b'a', b'2')]


# --- set uses contains, remove and add ---------------------------------------------------

class Logging(H.Headers):
    answer = None

    def contains(self, key):
        self.log.append(('contains', key))
        if self.answer is not None:
            return self.answer
        return super().contains(key)

    def remove(self, key):
        self.log.append(('remove', key))
        super().remove(key)
        return 'ignored'

    def add(self, name, value):
        self.log.append(('add', name, value))
        super().add(name, value)
        return 'ignored'


def logging(values, answer=None):
    headers = Logging(values)
    headers.log = []
    headers.answer = answer
    return headers


def test_set_goes_through_the_overrides():
    headers = logging([(b'a', b'1'), (b'b', b'2')])
    assert headers.set(b'A', b'9') is None
    assert headers.log == [('contains', b'A'), ('remove', b'A'), ('add', b'A', b'9')]
    assert headers.values == [(b'b', b'2'), (b'a', b'9')]


@pytest.mark.parametrize('answer, removes', [
    (True, True), (False, False), (1, True), (0, False), ([1], True), ([], False), ('', False),
])
def test_set_truth_tests_the_contains_override(answer, removes):
    headers = logging([(b'a', b'1')], answer)
    headers.set(b'a', b'2')
    calls = [entry[0] for entry in headers.log]
    assert calls == (['contains', 'remove', 'add'] if removes else ['contains', 'add'])


def test_set_propagates_a_failing_truth_value():
    headers = logging([(b'a', b'1')], Raising())
    with pytest.raises(LookupError, match='no truth'):
        headers.set(b'a', b'2')
    assert headers.values == [(b'a', b'1')]


def test_set_propagates_a_failing_add_override():
    def add(self, name, value):
        raise LookupError('add refused')

    headers = headers_with(add=add)
    with pytest.raises(LookupError, match='add refused'):
        headers.set(b'a', b'1')


def test_set_survives_overrides_that_empty_the_storage():
    def contains(self, key):
        self.values.clear()
        return True

    headers = headers_with(contains=contains)
    headers.values.extend([(b'a', b'1'), (b'b', b'2')])
    headers.set(b'a', b'3')
    assert headers.values == [(b'a', b'3')]


# --- + uses clone ------------------------------------------------------------------------

class Target(H.Headers):
    pass


@pytest.mark.parametrize('combine', [lambda h, o: h + o, lambda h, o: o + h], ids=['add', 'radd'])
def test_plus_calls_the_clone_override(combine):
    made = []

    def clone(self):
        target = Target([(b'from-clone', b'0')])
        made.append(target)
        return target

    headers = headers_with(clone=clone)
    result = combine(headers, (b'A', b'1'))
    assert result is made[0]
    assert result.values == [(b'from-clone', b'0'), (b'a', b'1')]
    assert headers.values == []


@pytest.mark.parametrize('clone_result, error, message', [
    (5, TypeError, 'Cannot convert int to skelvane.headers.Headers'),
    (H.Header(b'a', b'1'), TypeError, 'Cannot convert skelvane.headers.Header to skelvane.headers.Headers'),
    ([], TypeError, 'Cannot convert list to skelvane.headers.Headers'),
    (None, AttributeError, "'NoneType' object has no attribute 'add'"),
])
def test_clone_override_must_give_headers(clone_result, error, message):
    headers = headers_with(clone=lambda self: clone_result)
    with pytest.raises(error) as info:
        headers + (b'a', b'1')
    assert str(info.value) == message


# --- overrides and stored objects that change the storage during a scan ------------------

MUTATIONS = {
    'clear': lambda storage: storage.clear(),
    'extend': lambda storage: storage.extend([(b'a', b'late')] * 3) if len(storage) < 20 else None,
    'drop-first': lambda storage: storage.pop(0) if storage else None,
    'poison': lambda storage: storage.__setitem__(slice(None), [None, (b'a',), 5]),
}


class MutatingName:
    """A stored name that changes the storage list when it is compared or lowered."""

    def __init__(self, storage, mutation, hook):
        self.storage, self.mutation, self.hook = storage, mutation, hook

    def __eq__(self, other):
        if self.hook == 'eq':
            MUTATIONS[self.mutation](self.storage)
        return NotImplemented

    __hash__ = None

    def lower(self):
        if self.hook == 'lower':
            MUTATIONS[self.mutation](self.storage)
        return b'\x00never-a-key'


class MutatingPair:
    """A stored element that changes the storage list when it is unpacked."""

    def __init__(self, storage, mutation):
        self.storage, self.mutation = storage, mutation

    def __iter__(self):
        MUTATIONS[self.mutation](self.storage)
        yield b'q'
        yield b'1'


OPERATIONS = {
    'get': lambda h: h.get(b'a'),
    'get_tuples': lambda h: h.get_tuples(b'a'),
    'get_first': lambda h: h.get_first(b'A'),
    'get_single': lambda h: h.get_single(b'a'),
    'getitem': lambda h: h[b'a'],
    'contains': lambda h: h.contains(b'a'),
    'in': lambda h: b'a' in h,
    'keys': lambda h: h.keys(),
    'remove': lambda h: h.remove(b'a'),
    'delitem': lambda h: h.__delitem__(b'a'),
    'set': lambda h: h.set(b'a', b'v'),
    'clone': lambda h: h.clone(),
    'plus': lambda h: h + (b'a', b'v'),
    'iadd': lambda h: h.__iadd__([(b'n', b'v')]),
    'iterate': lambda h: list(h),
    'repr': lambda h: repr(h),
}


def build(kind, mutation):
    storage = [(b'x', b'0')]
    if kind == 'pair':
        storage.append(MutatingPair(storage, mutation))
    else:
        storage.append((MutatingName(storage, mutation, kind), b'1'))
    storage.extend([(b'a', b'2'), (b'A', b'3')])
    return H.Headers(storage)


@pytest.mark.parametrize('operation', sorted(OPERATIONS))
@pytest.mark.parametrize('mutation', sorted(MUTATIONS))
@pytest.mark.parametrize('kind', ['eq', 'lower', 'pair'])
def test_storage_changed_during_an_operation_ends_in_an_ordinary_outcome(kind, mutation, operation):
    headers = build(kind, mutation)
    storage = headers.values
    try:
        OPERATIONS[operation](headers)
    except Exception as error:
        assert not isinstance(error, SystemError), repr(error)
    assert headers.values is storage
    assert isinstance(repr(headers), str)


@pytest.mark.parametrize('hook', ['eq', 'lower'])
@pytest.mark.parametrize('mutation, expected', [
    ('clear', ()),
    ('extend', (b'2', b'3', b'late', b'late', b'late')),
    ('drop-first', (b'3',)),
    ('poison', TypeError),
])
def test_indexed_scan_rereads_the_length_at_every_step(hook, mutation, expected):
    headers = build(hook, mutation)
    if expected is TypeError:
        with pytest.raises(TypeError) as info:
            headers.get(b'a')
        assert str(info.value) == 'Expected tuple, got int'
    else:
        assert headers.get(b'a') == expected


@pytest.mark.parametrize('mutation, expected', [('clear', False), ('drop-first', True), ('extend', True)])
def test_unpacked_scan_rereads_the_length_at_every_step(mutation, expected):
    assert build('pair', mutation).contains(b'a') is expected


def test_override_that_changes_the_storage_while_get_single_runs():
    def get(self, name):
        result = H.Headers.get(self, name)
        self.values.clear()
        self.values.append(None)
        return result

    headers = headers_with(get=get)
    headers.values.append((b'a', b'1'))
    assert headers.get_single(b'a') == b'1'
    assert headers.values == [None]
