import operator
from collections import namedtuple

import pytest

import skelvane.headers as H

Pair = namedtuple('Pair', 'name value')


class SubHeaders(H.Headers):
    pass


class Recorder:
    """Anything with an `add` can receive the fields."""

    def __init__(self):
        self.calls = []

    def add(self, name, value):
        self.calls.append((name, value))


# --- _add_to_instance and the operators --------------------------------------------------

ADDABLE = [
    pytest.param(H.Headers([(b'A', b'1'), (b'b', b'2')]), [(b'a', b'1'), (b'b', b'2')], id='headers'),
    pytest.param(SubHeaders([(b'S', b'1')]), [(b's', b'1')], id='headers-subclass'),
    pytest.param(H.Header(b'B', b'2'), [(b'b', b'2')], id='header'),
    pytest.param((b'C', b'3'), [(b'c', b'3')], id='tuple'),
    pytest.param(Pair(b'D', b'4'), [(b'd', b'4')], id='tuple-subclass'),
    pytest.param([(b'E', b'5'), (b'f', b'6')], [(b'e', b'5'), (b'f', b'6')], id='list'),
    pytest.param([], [], id='empty-list'),
]

NOT_ADDABLE = [{b'a': b'1'}, 5, None, b'ab', 'ab', frozenset(), iter([(b'a', b'1')])]

INVALID = [
    ((b'a',), "Cannot add, an invalid tuple (b'a',)."),
    ((b'a', b'1', b'2'), "Cannot add, an invalid tuple (b'a', b'1', b'2')."),
    ((), 'Cannot add, an invalid tuple ().'),
    ([H.Header(b'a', b'1')], "The sequence contains invalid elements: cannot add <Header b'a': b'1'> to Headers"),
    ([(b'x', b'1'), [b'a', b'1']], 'The sequence contains invalid elements: cannot add [b\'a\', b\'1\'] to Headers'),
    ([(b'a',)], "The sequence contains invalid elements: cannot add (b'a',) to Headers"),
]


@pytest.mark.parametrize('other, added', ADDABLE)
def test_add_to_instance_adds_through_the_instance(other, added):
    recorder = Recorder()
    assert H.Headers._add_to_instance(recorder, other) is recorder
    assert recorder.calls == [tuple(field) for field in _as_given(other)]
    headers = H.Headers([(b'z', b'0')])
    assert H.Headers._add_to_instance(headers, other) is headers
    assert headers.values == [(b'z', b'0')] + added


def _as_given(other):
    if isinstance(other, H.Header):
        return [(other.name, other.value)]
    if isinstance(other, tuple):
        return [other]
    return list(other)


@pytest.mark.parametrize('other', NOT_ADDABLE)
def test_add_to_instance_returns_not_implemented_for_other_operands(other):
    recorder = Recorder()
    assert H.Headers._add_to_instance(recorder, other) is NotImplemented
    assert H.Headers._add_to_instance(instance=recorder, other=other) is NotImplemented
    assert recorder.calls == []


def test_sequence_error_names_the_class_of_the_instance():
    with pytest.raises(ValueError) as info:
        H.Headers._add_to_instance(Recorder(), [5])
    assert str(info.value) == 'The sequence contains invalid elements: cannot add 5 to Recorder'


@pytest.mark.parametrize('other, added', ADDABLE)
def test_plus_builds_a_new_collection_and_changes_no_operand(other, added):
    left = H.Headers([(b'Z', b'0')])
    left_values = list(left.values)
    before = repr(other)
    result = left + other
    assert type(result) is H.Headers
    assert result is not left and result.values is not left.values
    assert result.values == [(b'Z', b'0')] + added
    assert left.values == left_values
    assert repr(other) == before


@pytest.mark.parametrize('other, added', [p for p in ADDABLE if p.id not in ('headers', 'headers-subclass')])
def test_reflected_plus_puts_the_collection_first(other, added):
    right = H.Headers([(b'Z', b'0')])
    result = other + right
    assert type(result) is H.Headers
    assert result.values == [(b'Z', b'0')] + added
    assert right.values == [(b'Z', b'0')]


def test_sum_of_two_collections_normalises_the_right_ones_names():
    first = H.Headers([(b'A', b'1')])
    second = H.Headers([(b'B', b'2')])
    result = first + second
    assert result.values == [(b'A', b'1'), (b'b', b'2')]
    assert first.values == [(b'A', b'1')] and second.values == [(b'B', b'2')]
    assert (SubHeaders([(b'a', b'1')]) + second).__class__ is H.Headers


def test_in_place_plus_changes_and_returns_the_same_object():
    headers = H.Headers([(b'a', b'0')])
    storage = headers.values
    alias = headers
    alias += (b'B', b'1')
    assert alias is headers and headers.values is storage
    alias += [(b'C', b'2')]
    alias += H.Header(b'D', b'3')
    alias += H.Headers([(b'E', b'4')])
    assert headers.values == [(b'a', b'0'), (b'b', b'1'), (b'c', b'2'), (b'd', b'3'), (b'e', b'4')]


@pytest.mark.parametrize('other', NOT_ADDABLE)
@pytest.mark.parametrize('combine', [operator.add, lambda a, b: operator.add(b, a), operator.iadd],
                         ids=['add', 'radd', 'iadd'])
def test_unsupported_operands_raise_type_error(combine, other):
    headers = H.Headers([(b'a', b'1')])
    with pytest.raises(TypeError):
        combine(headers, other)
    assert headers.values == [(b'a', b'1')]


@pytest.mark.parametrize('other, message', INVALID)
def test_invalid_operands_raise_value_error_and_leave_the_left_operand(other, message):
    headers = H.Headers([(b'q', b'0')])
    with pytest.raises(ValueError) as info:
        headers + other
    assert str(info.value) == message
    assert headers.values == [(b'q', b'0')]


def test_in_place_failure_names_the_subclass_and_keeps_what_was_added():
    headers = SubHeaders()
    with pytest.raises(ValueError) as info:
        headers += [(b'a', b'1'), H.Header(b'b', b'2')]
    assert str(info.value) == "The sequence contains invalid elements: cannot add <Header b'b': b'2'> to SubHeaders"
    assert headers.values == [(b'a', b'1')]


def test_operand_items_are_checked_like_add():
    with pytest.raises(TypeError) as info:
        H.Headers() + ('a', b'1')
    assert str(info.value) == "Argument 'name' has incorrect type (expected bytes, got str)"


# --- adding a collection to itself -------------------------------------------------------

SELF_ADDITIONS = [
    ('h += h', "[(b'a', b'1'), (b'B', b'2'), (b'a', b'1'), (b'b', b'2')]"),
    ('h += h.values', "[(b'a', b'1'), (b'B', b'2'), (b'a', b'1'), (b'b', b'2')]"),
    ('h.add_many(h.values)', "[(b'a', b'1'), (b'B', b'2'), (b'a', b'1'), (b'b', b'2')]"),
    ('h.merge(h.values)', "[(b'a', b'1'), (b'B', b'2'), (b'a', b'1'), (b'B', b'2')]"),
    ('h = h + h', "[(b'a', b'1'), (b'B', b'2'), (b'a', b'1'), (b'b', b'2')]"),
    ('h._add_to_instance(h, h)', "[(b'a', b'1'), (b'B', b'2'), (b'a', b'1'), (b'b', b'2')]"),
]


@pytest.mark.parametrize('statement, expected', SELF_ADDITIONS)
def test_adding_a_collection_to_itself_takes_the_fields_it_had(run_python, statement, expected):
    result = run_python(
        'import skelvane.headers as H\n'
        "h = H.Headers([(b'a', b'1'), (b'B', b'2')])\n"
        f'{statement}\n'
        'print(repr(h.values))\n', timeout=60)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == expected


# --- iteration and text ------------------------------------------------------------------

def test_iteration_yields_the_stored_elements():
    fields = [(b'a', b'1'), [b'odd'], None, (b'A', b'2')]
    headers = H.Headers(fields)
    for iterated in (list(headers), list(headers.items()), [field for field in iter(headers)]):
        assert len(iterated) == 4
        assert all(got is stored for got, stored in zip(iterated, fields))


def test_iteration_follows_the_list_while_it_changes():
    headers = H.Headers([(b'a', b'1')])
    seen = []
    for field in headers:
        seen.append(field)
        if len(headers.values) < 3:
            headers.add(b'more', b'x')
    assert len(seen) == 3
    headers = H.Headers([(b'a', b'1'), (b'b', b'2'), (b'c', b'3')])
    seen = []
    for field in headers.items():
        seen.append(field)
        if field == (b'a', b'1'):
            del headers[b'a']
    assert seen == [(b'a', b'1'), (b'c', b'3')]


def test_iteration_reads_the_storage_when_it_starts():
    headers = H.Headers([(b'a', b'1')])
    iterator = headers.items()
    headers.__init__([(b'z', b'2')])
    assert list(iterator) == [(b'z', b'2')]
    iterator = iter(headers)
    assert next(iterator) == (b'z', b'2')
    headers.__init__([(b'y', b'3')])
    assert list(iterator) == []  # the list being iterated is the one read at the start


def test_iterating_an_uninitialised_collection():
    with pytest.raises(TypeError) as info:
        list(H.Headers.__new__(H.Headers))
    assert str(info.value) == "'NoneType' object is not iterable"


@pytest.mark.parametrize('headers, text', [
    (H.Headers(), '<Headers []>'),
    (H.Headers([(b'content-type', b'text/html')]), "<Headers [(b'content-type', b'text/html')]>"),
    (H.Headers([(b'A', None), [b'x'], 5]), "<Headers [(b'A', None), [b'x'], 5]>"),
    (H.Headers.__new__(H.Headers), '<Headers None>'),
])
def test_repr(headers, text):
    assert repr(headers) == text


def test_repr_of_a_self_containing_list_terminates():
    headers = H.Headers()
    headers.values.append(headers.values)
    assert repr(headers) == '<Headers [[...]]>'
