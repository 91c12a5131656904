import collections
from collections import UserList, namedtuple
from collections.abc import Mapping

import pytest

import skelvane.headers as H

Pair = namedtuple('Pair', 'name value')


def fresh(data):
    return bytes(bytearray(data))


class MyList(list):
    pass


class MyDict(dict):
    pass


class FixedMapping(Mapping):
    def __init__(self, pairs):
        self._pairs = dict(pairs)

    def __getitem__(self, key):
        return self._pairs[key]

    def __iter__(self):
        return iter(self._pairs)

    def __len__(self):
        return len(self._pairs)


class AddRecorder(H.Headers):
    """Sees every add that goes through attribute lookup."""

    def add(self, name, value):
        self.__dict__.setdefault('added', []).append((name, value))
        super().add(name, value)


# --- add ---------------------------------------------------------------------------------

def test_add_appends_the_insertion_form():
    headers = H.Headers()
    known = H.Header(b'content-type', b'').name
    unknown = fresh(b'x-skelvane-probe')
    value = fresh(b'Mixed')
    headers.add(b'Content-Type', b'a')
    headers.add(unknown, value)
    headers.add(b'X-Skelvane-Probe', b'c')
    headers.add(None, None)
    headers.add(b'content-type', b'a')
    assert headers.values == [(b'content-type', b'a'), (b'x-skelvane-probe', b'Mixed'),
                              (b'x-skelvane-probe', b'c'), (None, None), (b'content-type', b'a')]
    assert all(type(field) is tuple for field in headers.values)
    assert headers.values[0][0] is known and headers.values[4][0] is known
    assert headers.values[1][0] is unknown and headers.values[1][1] is value


@pytest.mark.parametrize('args, message', [
    (('x', b'v'), "Argument 'name' has incorrect type (expected bytes, got str)"),
    ((b'x', bytearray(b'v')), "Argument 'value' has incorrect type (expected bytes, got bytearray)"),
    ((b'x',), 'add() takes exactly 2 positional arguments (1 given)'),
])
def test_add_checks_before_appending(args, message):
    headers = H.Headers([(b'a', b'1')])
    with pytest.raises(TypeError) as info:
        headers.add(*args)
    assert str(info.value) == message
    assert headers.values == [(b'a', b'1')]


# --- set, remove, item assignment and deletion -------------------------------------------

@pytest.mark.parametrize('start, name, expected', [
    ([(b'content-type', b'a'), (b'x', b'1')], b'content-type', [(b'x', b'1'), (b'content-type', b'b')]),
    ([(b'A', b'1'), (b'b', b'2'), (b'a', b'3')], b'a', [(b'b', b'2'), (b'a', b'b')]),
    ([(b'b', b'2')], b'New', [(b'b', b'2'), (b'new', b'b')]),
    ([], b'a', [(b'a', b'b')]),
])
def test_set_replaces_every_field_of_the_name_by_one_at_the_end(start, name, expected):
    headers = H.Headers(list(start))
    storage = headers.values
    headers.set(name, b'b')
    assert headers.values == expected
    assert headers.values is storage
    assert headers.get(name) == (b'b',)


def test_set_after_add_scenario():
    headers = H.Headers()
    headers.add(b'Content-Type', b'a')
    headers.add(b'x', b'1')
    headers.set(b'content-type', b'b')
    assert headers.get(b'content-type') == (b'b',)
    assert headers.values[-1] == (b'content-type', b'b')


@pytest.mark.parametrize('start, key, expected', [
    ([(b'a', b'1'), (b'b', b'2'), (b'A', b'3')], b'a', [(b'b', b'2')]),
    ([(b'a', b'1'), (b'b', b'2'), (b'A', b'3')], b'zzz', [(b'a', b'1'), (b'b', b'2'), (b'A', b'3')]),
    ([(b'a', b'1'), (b'b', b'2'), (b'a', b'1')], b'A', [(b'b', b'2')]),
    ([(b'x', b'1'), (b'a', b'2', b'extra'), (b'y', b'3')], b'a', [(b'x', b'1'), (b'y', b'3')]),
    ([(None, b'1'), (None, b'2')], None, []),
    ([], b'a', []),
])
def test_remove_deletes_every_matching_field_and_keeps_order(start, key, expected):
    headers = H.Headers(list(start))
    storage = headers.values
    headers.remove(key)
    assert headers.values == expected
    assert headers.values is storage


def test_remove_scans_before_removing_anything():
    headers = H.Headers([(b'a', b'1'), None])
    with pytest.raises(TypeError) as info:
        headers.remove(b'a')
    assert str(info.value) == "'NoneType' object is not subscriptable"
    assert headers.values == [(b'a', b'1'), None]


def test_item_assignment_and_deletion():
    headers = H.Headers([(b'a', b'1'), (b'b', b'2'), (b'A', b'3')])
    headers[b'A'] = b'9'
    assert headers.values == [(b'b', b'2'), (b'a', b'9')]
    del headers[b'B']
    assert headers.values == [(b'a', b'9')]
    del headers[b'missing']
    assert headers.values == [(b'a', b'9')]
    headers[None] = None
    assert headers.values == [(b'a', b'9'), (None, None)]


@pytest.mark.parametrize('operation, message', [
    (lambda h: h.__setitem__(0, b'v'), "Argument 'key' has incorrect type (expected bytes, got int)"),
    (lambda h: h.__setitem__(b'a', 'v'), "Argument 'value' has incorrect type (expected bytes, got str)"),
    (lambda h: h.__delitem__(0), "Argument 'key' has incorrect type (expected bytes, got int)"),
    (lambda h: h.__delitem__('a'), "Argument 'key' has incorrect type (expected bytes, got str)"),
    (lambda h: h.set('a', b'v'), "Argument 'name' has incorrect type (expected bytes, got str)"),
    (lambda h: h.remove(bytearray(b'a')), "Argument 'key' has incorrect type (expected bytes, got bytearray)"),
])
def test_mutators_check_arguments_first(operation, message):
    headers = H.Headers([(b'a', b'1')])
    with pytest.raises(TypeError) as info:
        operation(headers)
    assert str(info.value) == message
    assert headers.values == [(b'a', b'1')]


# --- merge -------------------------------------------------------------------------------

def test_merge_appends_tuples_unchanged_and_skips_none():
    field = (b'X-Y', b'1')
    short = (b'z',)
    headers = H.Headers([(b'a', b'0')])
    headers.merge([field, None])
    assert headers.values == [(b'a', b'0'), (b'X-Y', b'1')]
    assert headers.values[1] is field
    assert headers.get(b'x-y') == (b'1',)
    headers.merge([short])
    assert headers.values[2] is short
    headers.merge([])
    headers.merge(values=[])
    assert len(headers.values) == 3


@pytest.mark.parametrize('bad, message', [
    (5, 'Expected tuple, got int'),
    ([b'b', b'2'], 'Expected tuple, got list'),
    (Pair(b'b', b'2'), 'Expected tuple, got Pair'),
    (H.Header(b'b', b'2'), 'Expected tuple, got skelvane.headers.Header'),
])
def test_merge_refuses_non_tuples_after_appending_the_ones_before(bad, message):
    headers = H.Headers()
    with pytest.raises(TypeError) as info:
        headers.merge([(b'a', b'1'), bad, (b'c', b'3')])
    assert str(info.value) == message
    assert headers.values == [(b'a', b'1')]


@pytest.mark.parametrize('argument, error, message', [
    (None, TypeError, "'NoneType' object is not iterable"),
    (((b'a', b'1'),), TypeError, "Argument 'values' has incorrect type (expected list, got tuple)"),
    (MyList([(b'a', b'1')]), TypeError, "Argument 'values' has incorrect type (expected list, got MyList)"),
])
def test_merge_argument(argument, error, message):
    headers = H.Headers()
    with pytest.raises(error) as info:
        headers.merge(argument)
    assert str(info.value) == message
    assert headers.values == []


# --- update ------------------------------------------------------------------------------

def test_update_sets_each_entry_in_dict_order():
    headers = H.Headers([(b'x', b'0'), (b'b', b'old')])
    headers.update({b'A': b'1', b'a': b'2', b'B': b'3'})
    assert headers.values == [(b'x', b'0'), (b'a', b'2'), (b'b', b'3')]
    headers.update(values={})
    assert len(headers.values) == 3


@pytest.mark.parametrize('argument, error, message, kept', [
    (None, AttributeError, "'NoneType' object has no attribute 'items'", []),
    ([(b'a', b'1')], TypeError, "Argument 'values' has incorrect type (expected dict, got list)", []),
    (MyDict({b'a': b'1'}), TypeError, "Argument 'values' has incorrect type (expected dict, got MyDict)", []),
    ({b'a': b'1', 'b': b'2'}, TypeError, "Argument 'key' has incorrect type (expected bytes, got str)",
     [(b'a', b'1')]),
    ({b'a': b'1', b'b': 2}, TypeError, "Argument 'value' has incorrect type (expected bytes, got int)",
     [(b'a', b'1')]),
])
def test_update_errors_keep_the_entries_before(argument, error, message, kept):
    headers = H.Headers()
    with pytest.raises(error) as info:
        headers.update(argument)
    assert str(info.value) == message
    assert headers.values == kept


def test_update_assigns_items_through_the_type():
    class Recording(H.Headers):
        def __setitem__(self, key, value):
            self.__dict__.setdefault('assigned', []).append((key, value))
            super().__setitem__(key, value)

    headers = Recording()
    headers.update({b'A': b'1', b'b': b'2'})
    assert headers.assigned == [(b'A', b'1'), (b'b', b'2')]
    assert headers.values == [(b'a', b'1'), (b'b', b'2')]


def test_update_notices_a_dict_that_changes_size():
    source = {b'a': b'1', b'b': b'2'}

    class Growing(H.Headers):
        def __setitem__(self, key, value):
            source[key + b'!'] = value
            super().__setitem__(key, value)

    headers = Growing()
    with pytest.raises(RuntimeError) as info:
        headers.update(source)
    assert str(info.value) == 'dictionary changed size during iteration'
    assert headers.values == [(b'a', b'1')]


# --- add_many ----------------------------------------------------------------------------

@pytest.mark.parametrize('source, expected', [
    ([(b'a', b'1'), H.Header(b'B', b'2'), [b'C', b'3'], Pair(b'D', b'4')],
     [(b'a', b'1'), (b'b', b'2'), (b'c', b'3'), (b'd', b'4')]),
    ({b'A': b'1', b'b': b'2'}, [(b'a', b'1'), (b'b', b'2')]),
    (FixedMapping({b'X': b'1'}), [(b'x', b'1')]),
    (UserList([(b'U', b'1')]), [(b'u', b'1')]),
    (collections.deque([(b'Q', b'1')]), [(b'q', b'1')]),
    ([], []),
    ({}, []),
])
def test_add_many_adds_each_pair_of_a_mutable_sequence_or_mapping(source, expected):
    headers = H.Headers([(b'first', b'0')])
    headers.add_many(source)
    assert headers.values == [(b'first', b'0')] + expected


@pytest.mark.parametrize('source', [((b'a', b'1'),), 5, None, b'ab', H.Headers([(b'a', b'1')]),
                                    iter([(b'a', b'1')]), H.Header(b'a', b'1')])
def test_add_many_refuses_other_sources(source):
    headers = H.Headers()
    with pytest.raises(ValueError) as info:
        headers.add_many(source)
    assert str(info.value) == 'values must be dict[bytes, bytes] or list[Header]'
    assert headers.values == []


@pytest.mark.parametrize('source, message', [
    ([(b'a', b'1'), (b'b', b'2', b'3')], 'add() takes exactly 2 positional arguments (3 given)'),
    ([(b'a', b'1'), (b'b',)], 'add() takes exactly 2 positional arguments (1 given)'),
    ([(b'a', b'1'), ('b', b'2')], "Argument 'name' has incorrect type (expected bytes, got str)"),
    ({b'a': b'1', b'b': '2'}, "Argument 'value' has incorrect type (expected bytes, got str)"),
])
def test_add_many_checks_each_item_like_add_and_keeps_the_ones_before(source, message):
    headers = H.Headers()
    with pytest.raises(TypeError) as info:
        headers.add_many(source)
    assert str(info.value) == message
    assert headers.values == [(b'a', b'1')]


def test_add_many_goes_through_the_add_attribute():
    headers = AddRecorder()
    headers.add_many([(b'A', b'1')])
    headers.add_many(values={b'B': b'2'})
    assert headers.added == [(b'A', b'1'), (b'B', b'2')]
    assert headers.values == [(b'a', b'1'), (b'b', b'2')]


def test_add_many_looks_up_the_abstract_classes_when_it_runs(monkeypatch):
    assert H.MutableSequence is collections.abc.MutableSequence
    assert H.Mapping is collections.abc.Mapping
    assert not isinstance(H.Headers(), collections.abc.Mapping)
    monkeypatch.setattr(H, 'MutableSequence', tuple)
    headers = H.Headers()
    headers.add_many(((b'A', b'1'),))
    assert headers.values == [(b'a', b'1')]
    with pytest.raises(ValueError):
        headers.add_many([(b'b', b'2')])


# --- clone -------------------------------------------------------------------------------

def test_clone_is_a_fresh_list_of_fresh_tuples_over_the_same_objects():
    headers = H.Headers([(b'X-A', b'1'), [b'b', b'2'], H.Header(b'C', b'3'), (None, None)])
    copy = headers.clone()
    assert type(copy) is H.Headers
    assert copy.values == [(b'X-A', b'1'), (b'b', b'2'), (b'c', b'3'), (None, None)]
    assert copy.values is not headers.values
    assert all(type(field) is tuple for field in copy.values)
    for original, copied in zip(headers.values, copy.values):
        name, value = original
        assert copied is not original
        assert copied[0] is name and copied[1] is value
    copy.add(b'new', b'4')
    copy.values[0] = (b'changed', b'')
    assert headers.values[0] == (b'X-A', b'1') and len(headers.values) == 4


def test_clone_of_a_subclass_is_a_plain_headers():
    class Sub(H.Headers):
        pass

    original = Sub([(b'a', b'1')])
    copy = original.clone()
    assert type(copy) is H.Headers
    copy.set(b'a', b'2')
    assert original.values == [(b'a', b'1')]


@pytest.mark.parametrize('element, error, message', [
    ((b'a', b'1', b'2'), ValueError, 'too many values to unpack (expected 2)'),
    ((b'a',), ValueError, 'need more than 1 value to unpack'),
    ((b'a', 'v'), TypeError, 'Expected bytes, got str'),
])
def test_clone_unpacks_each_element(element, error, message):
    with pytest.raises(error) as info:
        H.Headers([(b'x', b'0'), element]).clone()
    assert str(info.value) == message


def test_mutators_on_an_uninitialised_collection():
    headers = H.Headers.__new__(H.Headers)
    for operation in (lambda: headers.add(b'a', b'1'), lambda: headers.merge([(b'a', b'1')])):
        with pytest.raises(AttributeError) as info:
            operation()
        assert str(info.value) == "'NoneType' object has no attribute 'append'"
    for operation in (lambda: headers.remove(b'a'), lambda: headers.set(b'a', b'1'),
                      lambda: headers.clone()):
        with pytest.raises(TypeError) as info:
            operation()
        assert str(info.value) == "'NoneType' object is not iterable"
    assert headers.values is None
