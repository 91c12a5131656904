"""Random operation sequences on Headers, compared step by step with a small pure-Python model.

The model keeps its own list of fields and follows the documented behaviour of each operation:
names compared in lowercase (ASCII only), two element disciplines for scans, `set` as
contains/remove/add, the operators through `_add_to_instance`. After every step the storage
list of every collection in play must equal the model's list, element for element and type for
type; results and exceptions (type and message) must agree.
"""
from collections.abc import Mapping, MutableSequence

from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, rule

import skelvane.headers as H

POOL_SIZE = 5
MAX_FIELDS = 40  # collections that take another's fields stop growing here (h += h doubles)


class SubHeaders(H.Headers):
    pass


class Unspecified(Exception):
    """The model expects an exception of one of `kinds`, message left to the implementation."""

    def __init__(self, *kinds):
        super().__init__(kinds)
        self.kinds = kinds or (Exception,)


# --- the model -----------------------------------------------------------------------------

def lowered(name):
    return None if name is None else name.lower()


def name_matches(stored, key_form):
    # A stored None meets a bytes key with the AttributeError of None.lower.
    return stored is key_form or stored == key_form or stored.lower() == key_form


def indexed(element):
    """Name and value of an element read by position: only exact tuples of two or more items."""
    if element is None:
        raise TypeError("'NoneType' object is not subscriptable")
    if type(element) is not tuple:
        raise TypeError(f'Expected tuple, got {type(element).__name__}')
    if len(element) < 2:
        raise Unspecified()
    return element[0], element[1]


def unpacked(element):
    """Name and value of an element unpacked into two variables."""
    if type(element) not in (tuple, list):
        raise Unspecified(TypeError)
    if len(element) > 2:
        raise ValueError('too many values to unpack (expected 2)')
    if len(element) < 2:
        count = len(element)
        raise ValueError(f"need more than {count} value{'' if count == 1 else 's'} to unpack")
    for item in element:
        if item is not None and type(item) is not bytes:
            raise TypeError(f'Expected bytes, got {type(item).__name__}')
    return element[0], element[1]


class FieldsOf:
    """The model's view of a collection used as an operand: its fields when the operation began."""

    def __init__(self, fields):
        self.fields = list(fields)


class Model:
    def __init__(self, fields):
        self.fields = fields

    def add(self, name, value):
        self.fields.append((lowered(name), value))

    def add_unpacked(self, item):
        try:
            args = tuple(item)
        except TypeError:
            raise Unspecified(TypeError) from None
        if len(args) != 2:
            raise TypeError(f'add() takes exactly 2 positional arguments ({len(args)} given)')
        self.add(*args)

    def matching_positions(self, name):
        key_form = lowered(name)
        positions = []
        for position, element in enumerate(self.fields):
            stored, _ = indexed(element)
            if name_matches(stored, key_form):
                positions.append(position)
        return positions

    def get(self, name):
        return tuple(self.fields[position][1] for position in self.matching_positions(name))

    def get_first(self, key):
        key_form = lowered(key)
        for element in self.fields:
            stored, value = indexed(element)
            if name_matches(stored, key_form):
                return value
        return None

    def get_single(self, key):
        found = self.get(key)
        if len(found) > 1:
            raise ValueError('Headers contains more than one header with the given key')
        if len(found) < 1:
            raise ValueError('Headers does not contain one header with the given key')
        return found[0]

    def contains(self, key):
        key_form = lowered(key)
        for element in self.fields:
            stored, _ = unpacked(element)
            if name_matches(stored, key_form):
                return True
        return False

    def keys(self):
        names = []
        for element in self.fields:
            stored, _ = unpacked(element)
            if stored not in names:
                names.append(stored)
        return tuple(names)

    def remove(self, key):
        doomed = [self.fields[position] for position in self.matching_positions(key)]
        for element in doomed:
            self.fields.remove(element)

    def set(self, name, value):
        if self.contains(name):
            self.remove(name)
        self.add(name, value)

    def update(self, values):
        for key, value in values.items():
            self.set(key, value)

    def merge(self, values):
        for element in values:
            if element is None:
                continue
            if type(element) is not tuple:
                raise TypeError(f'Expected tuple, got {type(element).__name__}')
            self.fields.append(element)

    def add_many(self, values):
        if isinstance(values, MutableSequence):
            for item in list(values):
                self.add_unpacked(item)
        elif isinstance(values, Mapping):
            for key, value in values.items():
                self.add(key, value)
        else:
            raise ValueError('values must be dict[bytes, bytes] or list[Header]')

    def clone(self):
        return Model([tuple(unpacked(element)) for element in self.fields])

    def add_to_instance(self, other, class_name):
        if isinstance(other, FieldsOf):
            for element in other.fields:
                self.add_unpacked(element)
        elif isinstance(other, H.Header):
            self.add(other.name, other.value)
        elif isinstance(other, tuple):
            if len(other) != 2:
                raise ValueError(f'Cannot add, an invalid tuple {other}.')
            self.add(*other)
        elif isinstance(other, MutableSequence):
            for element in list(other):
                if type(element) is not tuple or len(element) != 2:
                    raise ValueError(
                        f'The sequence contains invalid elements: cannot add {element} to {class_name}')
                self.add(*element)
        else:
            return NotImplemented
        return self

    def plus(self, other):
        result = self.clone()
        if result.add_to_instance(other, 'Headers') is NotImplemented:
            raise Unspecified(TypeError)
        return result

    def plus_in_place(self, other, class_name):
        if self.add_to_instance(other, class_name) is NotImplemented:
            self.plus(other)  # Python falls back to +, which copies first
        return self


# --- comparing ------------------------------------------------------------------------------

_FAILED = object()


def same_outcome(real_call, model_call, compare=None):
    """Runs both; asserts equal results or equal exceptions. Returns the real result."""
    try:
        expected, expected_error = model_call(), None
    except Exception as error:
        expected, expected_error = None, error
    try:
        actual = real_call()
    except Exception as error:
        assert not isinstance(error, SystemError), repr(error)
        assert expected_error is not None, f'module raised {error!r}, model gave {expected!r}'
        if isinstance(expected_error, Unspecified):
            assert isinstance(error, expected_error.kinds), f'{error!r} is not one of {expected_error.kinds}'
        else:
            assert (type(error), str(error)) == (type(expected_error), str(expected_error))
        return _FAILED
    assert expected_error is None, f'module gave {actual!r}, model raised {expected_error!r}'
    if compare is None:
        assert type(actual) is type(expected) and actual == expected, (actual, expected)
    else:
        compare(actual, expected)
    return actual


def same_fields(real, model):
    assert real == model
    for got, want in zip(real, model):
        assert type(got) is type(want), (got, want)
        if type(want) in (tuple, list):
            assert [type(item) for item in got] == [type(item) for item in want], (got, want)


# --- data -------------------------------------------------------------------------------------

BASE_NAMES = [b'content-type', b'accept', b'x-token', b'set-cookie', b'host', b'', b'x-\xe4\xf6', b'\xfe\xff']


def spelled(base, mask):
    """`base` with the letters picked by `mask` flipped in case; Latin-1 letters flip too, and must
    then be a different name, since only ASCII letters are folded."""
    out = bytearray(base)
    for position, byte in enumerate(out):
        if mask >> position & 1 and (0x61 <= byte <= 0x7a or 0xe0 <= byte <= 0xfe):
            out[position] = byte ^ 0x20
    return bytes(out)


def either(*strategies):
    """One of the strategies, each as often as it is listed (st.one_of does not weigh its branches)."""
    return st.sampled_from(strategies).flatmap(lambda strategy: strategy)


def mostly(common, rare, ratio=8):
    return either(*[common] * ratio, rare)


names = mostly(st.builds(spelled, st.sampled_from(BASE_NAMES), st.integers(0, 2 ** 12 - 1)),
              st.one_of(st.none(), st.binary(max_size=3)), ratio=4)
values = st.one_of(st.sampled_from([b'1', b'2', b'Text', b'text', b'', None]), st.binary(max_size=3))
pairs = st.tuples(names, values)
headers = st.builds(H.Header, names, values)
odd_elements = st.one_of(
    st.tuples(names, values, values), st.tuples(names), st.just(()), pairs.map(list), st.none())
raw_elements = mostly(pairs, odd_elements)
raw_lists = st.one_of(st.lists(pairs, max_size=6), st.lists(raw_elements, max_size=6))
merge_lists = st.lists(mostly(pairs, st.one_of(st.none(), st.tuples(names, values, values), pairs.map(list)),
                              ratio=5), max_size=4)
add_many_sources = st.one_of(
    st.lists(mostly(pairs, st.one_of(pairs.map(list), headers, st.tuples(names, values, values), st.tuples(names)),
                    ratio=4), max_size=4),
    st.dictionaries(names, values, max_size=3),
    st.lists(pairs, min_size=1, max_size=2).map(tuple),
    st.just(5),
)
operands = st.one_of(
    headers,
    st.lists(st.one_of(names, values), max_size=3).map(tuple),
    pairs,
    st.lists(mostly(pairs, st.one_of(pairs.map(list), st.tuples(names), headers), ratio=4), max_size=3),
    st.sampled_from([{b'a': b'1'}, 5, None]),
)
slots = st.integers(0, POOL_SIZE - 1)


class PoolRef:
    """An operand that is a collection of the pool (`storage`: its storage list instead)."""

    def __init__(self, slot, storage):
        self.slot, self.storage = slot, storage

    def __repr__(self):
        return f'PoolRef({self.slot}, storage={self.storage})'


any_operand = st.one_of(operands, st.builds(PoolRef, slots, st.booleans()))


# --- the machine ------------------------------------------------------------------------------

class Entry:
    def __init__(self, real, model):
        self.real, self.model, self.storage = real, model, real.values


class HeadersMachine(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.pool = []

    def keep(self, real, model):
        self.pool.append(Entry(real, model))
        if len(self.pool) > POOL_SIZE:
            self.pool.pop(0)

    def pick(self, slot):
        return self.pool[slot % len(self.pool)]

    def resolve(self, operand, target):
        """The operand for the module and for the model; None when the result would grow too big."""
        if not isinstance(operand, PoolRef):
            return operand, operand
        entry = self.pick(operand.slot)
        if len(entry.model.fields) + len(target.model.fields) > MAX_FIELDS:
            return None
        if operand.storage:
            return entry.real.values, list(entry.model.fields)
        return entry.real, FieldsOf(entry.model.fields)

    # construction: names kept as given

    @initialize(fields=raw_lists, subclass=st.booleans())
    def first(self, fields, subclass):
        self.construct(fields, subclass)

    @rule(fields=raw_lists, subclass=st.booleans())
    def construct(self, fields, subclass):
        storage = list(fields)
        real = (SubHeaders if subclass else H.Headers)(storage)
        assert real.values is storage
        self.keep(real, Model(list(fields)))

    # mutation

    @rule(slot=slots, name=names, value=values)
    def add(self, slot, name, value):
        entry = self.pick(slot)
        assert same_outcome(lambda: entry.real.add(name, value), lambda: entry.model.add(name, value)) is None

    @rule(slot=slots, name=names, value=values, by_item=st.booleans())
    def set(self, slot, name, value, by_item):
        entry = self.pick(slot)

        def real():
            if by_item:
                entry.real[name] = value
            else:
                return entry.real.set(name, value)

        same_outcome(real, lambda: entry.model.set(name, value))

    @rule(slot=slots, key=names, by_item=st.booleans())
    def remove(self, slot, key, by_item):
        entry = self.pick(slot)

        def real():
            if by_item:
                del entry.real[key]
            else:
                return entry.real.remove(key)

        same_outcome(real, lambda: entry.model.remove(key))

    @rule(slot=slots, fields=merge_lists)
    def merge(self, slot, fields):
        entry = self.pick(slot)
        same_outcome(lambda: entry.real.merge(fields), lambda: entry.model.merge(fields))

    @rule(slot=slots, own=slots)
    def merge_storage(self, slot, own):
        entry, source = self.pick(slot), self.pick(own)
        if len(entry.model.fields) + len(source.model.fields) > MAX_FIELDS:
            return
        snapshot = list(source.model.fields)
        same_outcome(lambda: entry.real.merge(source.real.values), lambda: entry.model.merge(snapshot))

    @rule(slot=slots, mapping=st.dictionaries(names, values, max_size=4))
    def update(self, slot, mapping):
        entry = self.pick(slot)
        same_outcome(lambda: entry.real.update(mapping), lambda: entry.model.update(mapping))

    @rule(slot=slots, source=st.one_of(add_many_sources, st.builds(PoolRef, slots, st.just(True))))
    def add_many(self, slot, source):
        entry = self.pick(slot)
        if (resolved := self.resolve(source, entry)) is None:
            return
        real_source, model_source = resolved
        same_outcome(lambda: entry.real.add_many(real_source), lambda: entry.model.add_many(model_source))

    @rule(slot=slots, position=st.integers(0, 20))
    def delete_from_storage(self, slot, position):
        """The storage list is the collection: changing it from outside changes the collection."""
        entry = self.pick(slot)
        if entry.model.fields:
            position %= len(entry.model.fields)
            del entry.real.values[position]
            del entry.model.fields[position]

    # copies and operators

    @rule(slot=slots)
    def clone(self, slot):
        entry = self.pick(slot)
        copy = same_outcome(entry.real.clone, entry.model.clone, compare=lambda got, want: None)
        if copy is _FAILED:
            return
        expected = entry.model.clone()
        assert type(copy) is H.Headers
        same_fields(copy.values, expected.fields)
        for fresh, stored in zip(copy.values, entry.real.values):
            assert fresh is not stored
            assert fresh[0] is stored[0] and fresh[1] is stored[1]
        self.keep(copy, expected)

    @rule(slot=slots, operand=any_operand, reflected=st.booleans())
    def plus(self, slot, operand, reflected):
        entry = self.pick(slot)
        if (resolved := self.resolve(operand, entry)) is None:
            return
        real_operand, model_operand = resolved
        if reflected and isinstance(operand, PoolRef):
            reflected = False  # two collections: the left one's __add__ decides
        results = []

        def model():
            result = entry.model.plus(model_operand)
            results.append(result)
            return result

        def real():
            return real_operand + entry.real if reflected else entry.real + real_operand

        total = same_outcome(real, model, compare=lambda got, want: None)
        if total is not _FAILED:
            assert type(total) is H.Headers
            assert total is not entry.real and total.values is not entry.real.values
            same_fields(total.values, results[0].fields)
            self.keep(total, results[0])

    @rule(slot=slots, operand=any_operand)
    def plus_in_place(self, slot, operand):
        entry = self.pick(slot)
        if (resolved := self.resolve(operand, entry)) is None:
            return
        real_operand, model_operand = resolved
        class_name = type(entry.real).__name__

        def real():
            target = entry.real
            target += real_operand
            return target

        result = same_outcome(real, lambda: entry.model.plus_in_place(model_operand, class_name),
                              compare=lambda got, want: None)
        assert result is _FAILED or result is entry.real

    # queries

    @rule(slot=slots, name=names, by_item=st.booleans())
    def get(self, slot, name, by_item):
        entry = self.pick(slot)
        same_outcome(lambda: entry.real[name] if by_item else entry.real.get(name), lambda: entry.model.get(name))

    @rule(slot=slots, name=names)
    def get_tuples(self, slot, name):
        entry = self.pick(slot)

        def stored_themselves(got, positions):
            assert type(got) is list and len(got) == len(positions)
            assert all(found is entry.real.values[position] for found, position in zip(got, positions))

        same_outcome(lambda: entry.real.get_tuples(name), lambda: entry.model.matching_positions(name),
                     compare=stored_themselves)

    @rule(slot=slots, key=names)
    def get_first(self, slot, key):
        entry = self.pick(slot)
        same_outcome(lambda: entry.real.get_first(key), lambda: entry.model.get_first(key))

    @rule(slot=slots, key=names)
    def get_single(self, slot, key):
        entry = self.pick(slot)
        same_outcome(lambda: entry.real.get_single(key), lambda: entry.model.get_single(key))

    @rule(slot=slots, key=names, by_operator=st.booleans())
    def contains(self, slot, key, by_operator):
        entry = self.pick(slot)
        same_outcome(lambda: key in entry.real if by_operator else entry.real.contains(key),
                     lambda: entry.model.contains(key))

    @rule(slot=slots)
    def keys(self, slot):
        entry = self.pick(slot)
        same_outcome(entry.real.keys, entry.model.keys)

    @rule(slot=slots)
    def iterate(self, slot):
        entry = self.pick(slot)
        assert all(got is stored for got, stored in zip(list(entry.real), entry.real.values))
        assert len(list(entry.real.items())) == len(entry.real.values)

    @invariant()
    def storage_follows_the_model(self):
        for entry in self.pool:
            assert entry.real.values is entry.storage
            same_fields(entry.real.values, entry.model.fields)


TestHeadersModel = HeadersMachine.TestCase
