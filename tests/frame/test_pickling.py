"""Pickling state: the fields in alphabetical order, then the instance dict of a Python subclass."""
import copy
import pickle

import pytest

import skelvane.headers as H

from .support import class_params, load

PROTOCOLS = list(range(pickle.HIGHEST_PROTOCOL + 1))


class PickledHeaders(H.Headers):
    pass


class PickledHeader(H.Header):
    pass


class NotAList(list):
    pass


def state_of(instance):
    """The state an instance hands to pickle, wherever its reduce value carries it."""
    reduced = instance.__reduce_ex__(2)
    if len(reduced) > 2 and reduced[2] is not None:
        return reduced[2]
    return reduced[1][-1]


def roundtrips(instance):
    for protocol in PROTOCOLS:
        yield f'pickle-{protocol}', pickle.loads(pickle.dumps(instance, protocol))
    yield 'copy', copy.copy(instance)
    yield 'deepcopy', copy.deepcopy(instance)


# --- Header ------------------------------------------------------------------------------

def test_header_state_is_name_then_value():
    assert state_of(H.Header(b'Content-Type', b'v')) == (b'content-type', b'v')


@pytest.mark.parametrize('state', [(b'x-a', b'1'), (None, None), (b'X-Kept', b'V'), (b'', None)])
def test_header_is_restored_exactly_as_stored(state):
    header = H.Header.__new__(H.Header)
    header.__setstate__(state)
    assert (header.name, header.value) == state
    for how, restored in roundtrips(header):
        assert type(restored) is H.Header, how
        assert (restored.name, restored.value) == state, how


# --- Headers -----------------------------------------------------------------------------

def test_headers_state_is_the_storage_list():
    storage = [(b'a', b'1')]
    assert state_of(H.Headers(storage)) == (storage,)
    assert state_of(H.Headers(storage))[0] is storage


def test_headers_roundtrip():
    headers = H.Headers([(b'A', b'1'), (b'b', b'2')])
    for how, restored in roundtrips(headers):
        assert type(restored) is H.Headers, how
        assert restored is not headers
        assert restored.values == [(b'A', b'1'), (b'b', b'2')], how
        assert restored.get(b'a') == (b'1',), how
    assert copy.deepcopy(headers).values is not headers.values


def test_uninitialised_headers_roundtrip():
    for how, restored in roundtrips(H.Headers.__new__(H.Headers)):
        assert restored.values is None, how


# --- Python subclasses -------------------------------------------------------------------

@pytest.mark.parametrize('instance, fields', [
    (PickledHeaders([(b'a', b'1')]), lambda h: (h.values,)),
    (PickledHeader(b'A', b'1'), lambda h: (h.name, h.value)),
])
def test_subclass_state_carries_the_instance_dict(instance, fields):
    instance.note = 'kept'
    instance.more = [1, 2]
    assert state_of(instance) == fields(instance) + ({'note': 'kept', 'more': [1, 2]},)
    for how, restored in roundtrips(instance):
        assert type(restored) is type(instance), how
        assert fields(restored) == fields(instance), how
        assert restored.__dict__ == {'note': 'kept', 'more': [1, 2]}, how


# --- restoring a wrongly typed state -----------------------------------------------------

@pytest.mark.parametrize('cls, state', [
    (H.Header, ('name', b'1')),
    (H.Header, (b'name', 1)),
    (H.Header, (bytearray(b'name'), b'1')),
    (H.Header, (b'name', memoryview(b'1'))),
    (H.Headers, (((b'a', b'1'),),)),
    (H.Headers, ('values',)),
    (H.Headers, (NotAList([(b'a', b'1')]),)),
    (H.Headers, ({b'a': b'1'},)),
])
def test_wrongly_typed_state_is_refused(cls, state):
    instance = cls.__new__(cls)
    with pytest.raises(TypeError):
        instance.__setstate__(state)
    _assert_well_typed(instance)


@pytest.mark.parametrize('cls, state', [
    (H.Header, (b'name',)),
    (H.Header, ()),
    (H.Headers, ()),
    (H.Header, None),
    (H.Headers, None),
])
def test_misshapen_state_is_refused(cls, state):
    instance = cls.__new__(cls)
    with pytest.raises((TypeError, ValueError, IndexError)):
        instance.__setstate__(state)
    _assert_well_typed(instance)


def test_refused_state_leaves_an_initialised_object_usable():
    headers = H.Headers([(b'a', b'1')])
    with pytest.raises(TypeError):
        headers.__setstate__(((b'a', b'1'),))
    _assert_well_typed(headers)
    header = H.Header(b'a', b'1')
    with pytest.raises(TypeError):
        header.__setstate__(('a', 1))
    _assert_well_typed(header)


def _assert_well_typed(instance):
    if isinstance(instance, H.Header):
        assert type(instance.name) in (bytes, type(None))
        assert type(instance.value) in (bytes, type(None))
        repr(instance)
        list(instance)
    else:
        assert type(instance.values) in (list, type(None))
        try:
            instance.get(b'a')
        except TypeError:
            assert instance.values is None


# --- every native class ------------------------------------------------------------------

@pytest.mark.parametrize('module_name, class_name, capsules, tracked', class_params())
def test_uninitialised_instance_of_every_class_roundtrips(module_name, class_name, capsules, tracked):
    cls = getattr(load(module_name), class_name)
    instance = cls.__new__(cls)
    state = state_of(instance)
    assert isinstance(state, tuple)
    for how, restored in roundtrips(instance):
        assert type(restored) is cls, how
        assert state_of(restored) == state, how
