import pytest
from hypothesis import given, settings, strategies as st

import skelvane.headers as H


def fresh(data):
    """A new bytes object with this content (never a compiler constant or a cached object)."""
    return bytes(bytearray(data))


class MyBytes(bytes):
    pass


class MyHeader(H.Header):
    pass


# --- canonical names ---------------------------------------------------------------------

@pytest.mark.parametrize('spelling', [b'content-type', b'Content-Type', b'CONTENT-TYPE', b'cOnTeNt-TyPe'])
def test_well_known_name_becomes_the_one_shared_object(spelling):
    shared = H.Header(b'Content-Type', b'x').name
    argument = fresh(spelling)
    name = H.Header(argument, b'y').name
    assert name == b'content-type'
    assert name is shared
    assert name is not argument


@pytest.mark.parametrize('name', [b'content-length', b'set-cookie', b'host', b'accept', b'x-forwarded-for'])
def test_well_known_names_are_shared_across_spellings(name):
    assert H.Header(fresh(name.upper()), b'').name is H.Header(fresh(name), b'').name


def test_lowercase_unknown_name_is_the_argument_itself():
    name = fresh(b'x-skelvane-probe')
    value = fresh(b'A')
    header = H.Header(name, value)
    assert header.name is name
    assert header.value is value


def test_name_with_capitals_becomes_a_new_lowercase_object_and_value_is_untouched():
    name = fresh(b'X-Skelvane-Probe')
    header = H.Header(name, b'A')
    assert header.name == b'x-skelvane-probe'
    assert type(header.name) is bytes
    assert name == b'X-Skelvane-Probe'
    assert header.value == b'A'


@pytest.mark.parametrize('name, expected', [
    (b'', b''),
    (b'X-\xc4', b'x-\xc4'),
    (b'@[`{', b'@[`{'),                      # neighbours of A-Z and a-z
    (b'\xc1\xdaZ\x80\xff', b'\xc1\xdaz\x80\xff'),  # A-Z with the high bit set stay as they are
    (b'A\x00B', b'a\x00b'),
])
def test_only_ascii_capitals_change(name, expected):
    assert H.Header(name, b'').name == expected


def test_every_byte_value_at_every_position_of_short_and_long_names():
    # A capital must be found and converted wherever it sits: in a wide block or in the tail.
    for length in range(1, 70):
        for byte in range(256):
            name = b'a' * (length - 1) + bytes([byte])
            assert H.Header(name, b'').name == name.lower(), (length, byte)
            name = bytes([byte]) + b'a' * (length - 1)
            assert H.Header(name, b'').name == name.lower(), (length, byte)


@settings(deadline=None)
@given(st.binary(min_size=0, max_size=100))
def test_name_is_ascii_lowercase_of_any_bytes(name):
    result = H.Header(name, b'').name
    assert type(result) is bytes
    assert result == name.lower()


# --- arguments ---------------------------------------------------------------------------

@pytest.mark.parametrize('args, message', [
    (('x', b'v'), "Argument 'name' has incorrect type (expected bytes, got str)"),
    ((bytearray(b'x'), b'v'), "Argument 'name' has incorrect type (expected bytes, got bytearray)"),
    ((MyBytes(b'x'), b'v'), "Argument 'name' has incorrect type (expected bytes, got MyBytes)"),
    ((memoryview(b'x'), b'v'), "Argument 'name' has incorrect type (expected bytes, got memoryview)"),
    ((b'x', 'v'), "Argument 'value' has incorrect type (expected bytes, got str)"),
    ((b'x', 1), "Argument 'value' has incorrect type (expected bytes, got int)"),
    ((b'x', MyBytes(b'v')), "Argument 'value' has incorrect type (expected bytes, got MyBytes)"),
])
def test_constructor_accepts_exactly_bytes(args, message):
    with pytest.raises(TypeError) as info:
        H.Header(*args)
    assert str(info.value) == message


def test_keywords_and_none_fields():
    header = H.Header(value=b'1', name=b'A')
    assert (header.name, header.value) == (b'a', b'1')
    header = H.Header(None, None)
    assert header.name is None and header.value is None
    header = H.Header(None, b'v')
    assert header.name is None and header.value == b'v'


def test_uninitialised_header_holds_none():
    header = H.Header.__new__(H.Header)
    assert header.name is None and header.value is None


def test_failed_reinitialisation_keeps_the_fields():
    header = H.Header(b'a', b'1')
    with pytest.raises(TypeError):
        header.__init__('b', b'2')
    with pytest.raises(TypeError):
        header.__init__(b'b')
    assert (header.name, header.value) == (b'a', b'1')


# --- attributes --------------------------------------------------------------------------

@pytest.mark.parametrize('attribute', ['name', 'value'])
def test_fields_are_read_only(attribute):
    header = H.Header(b'a', b'1')
    with pytest.raises(AttributeError):
        setattr(header, attribute, b'b')
    with pytest.raises(AttributeError):
        delattr(header, attribute)
    assert (header.name, header.value) == (b'a', b'1')


def test_not_hashable():
    with pytest.raises(TypeError):
        hash(H.Header(b'a', b'1'))


def test_subclass_normalises_too():
    header = MyHeader(b'X-A', b'1')
    header.note = 'kept'
    assert (header.name, header.value, header.note) == (b'x-a', b'1', 'kept')


# --- comparison --------------------------------------------------------------------------

@pytest.mark.parametrize('left, right, equal', [
    (H.Header(b'A', b'1'), H.Header(b'a', b'1'), True),
    (H.Header(b'a', b'X'), H.Header(b'a', b'x'), False),
    (H.Header(b'a', b'1'), H.Header(b'b', b'1'), False),
    (H.Header(b'a', b'1'), H.Header(b'a', b'2'), False),
    (H.Header(b'Content-Type', b'1'), H.Header(b'content-type', b'1'), True),
    (H.Header(None, None), H.Header(None, None), True),
    (H.Header(None, b'1'), H.Header(None, b'2'), False),
    (H.Header(b'a', None), H.Header(b'a', b''), False),
    (H.Header(b'a', b'1'), MyHeader(b'A', b'1'), True),
    (MyHeader(b'a', b'1'), H.Header(b'A', b'1'), True),
])
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)
    assert (right == left) is equal


@pytest.mark.parametrize('other', [(b'a', b'1'), [b'a', b'1'], b'a', None, 5])
def test_comparison_with_other_types_is_not_implemented(other):
    header = H.Header(b'a', b'1')
    assert H.Header.__eq__(header, other) is NotImplemented
    assert H.Header.__ne__(header, other) is NotImplemented
    assert (header == other) is False
    assert (header != other) is True


def test_none_name_against_a_bytes_name_raises_attribute_error():
    with pytest.raises(AttributeError):
        H.Header(None, b'1') == H.Header(b'a', b'1')
    with pytest.raises(AttributeError):
        H.Header(b'a', b'1') != H.Header(None, b'1')


@pytest.mark.parametrize('compare', [
    lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b,
], ids=['lt', 'le', 'gt', 'ge'])
def test_ordering_is_refused(compare):
    with pytest.raises(TypeError):
        compare(H.Header(b'a', b'1'), H.Header(b'b', b'1'))
    assert H.Header.__lt__(H.Header(b'a', b'1'), H.Header(b'b', b'1')) is NotImplemented


# --- iteration and text ------------------------------------------------------------------

def test_iteration_yields_name_then_value():
    header = H.Header(b'A', b'1')
    assert list(header) == [b'a', b'1']
    name, value = header
    assert name is header.name and value is header.value
    iterator = iter(header)
    assert next(iterator) == b'a'
    assert next(iterator) == b'1'
    with pytest.raises(StopIteration):
        next(iterator)
    headers = H.Headers()
    headers.add(*header)
    assert headers.values == [(b'a', b'1')]


def test_iteration_reads_each_field_when_it_reaches_it():
    header = H.Header(b'a', b'1')
    iterator = iter(header)
    header.__init__(b'b', b'2')
    assert next(iterator) == b'b'
    header.__init__(b'c', b'3')
    assert next(iterator) == b'3'



@pytest.mark.parametrize('header, text', [
    (H.Header(b'Content-Type', b'text/html'), "<Header b'content-type': b'text/html'>"),
    (H.Header(None, None), '<Header None: None>'),
    (H.Header(b"it's", b'\x00\xff'), '<Header b"it\'s": b\'\\x00\\xff\'>'),
    (H.Header(b'', b''), "<Header b'': b''>"),
])
def test_repr(header, text):
    assert repr(header) == text
