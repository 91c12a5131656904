"""Declared imports and exports between native modules: a sibling's classes with their size
and native method table, its native functions by prototype, and variables by address."""
import importlib
import pickle

import pytest

from support import exact


@pytest.fixture(scope='module')
def exporter():
    return importlib.import_module('_probe_exporter')


def test_importer_reaches_the_exported_entries(exporter):
    importer = importlib.import_module('_probe_importer')
    assert importer.call_twice(21) == 42
    # Published by address before the exporter's body set it: the importer reads the value now.
    assert importer.read_limit() == 61440
    thing = exporter.Thing('box')
    thing.count = 3
    thing.total = 2**40
    assert importer.describe(thing) == 'box x3 (1099511627776)'
    special = exporter.Special('crate')
    special.note = ['inside']
    # A subclass's table starts with its base's slots.
    assert importer.describe(special) == 'crate x0 (0)'
    assert importer.extra(special) == ['inside']


def test_exported_entries_carry_their_prototypes(exporter):
    entries = exporter.__native_entries__
    assert list(entries) == ['LIMIT', 'twice', 'describe']
    assert [str(capsule).split('"')[1] for capsule in entries.values()] == [
        'int', 'object(object, int)', 'object(Thing, int)']


@pytest.mark.parametrize('module, error, message', [
    ('_probe_importer_missing', ImportError, '_probe_exporter does not export thrice'),
    ('_probe_importer_prototype', TypeError,
     "_probe_exporter.twice has the prototype 'object(object, int)', expected 'object(object)'"),
    ('_probe_importer_size', ValueError, None),
])
def test_a_mismatching_sibling_fails_the_import(exporter, module, error, message):
    with pytest.raises(error, match=exact(message) if message else 'fewer than the') as info:
        importlib.import_module(module)
    entry = info.value.__traceback__
    while entry.tb_next is not None:
        entry = entry.tb_next
    assert entry.tb_frame.f_code.co_name == f'init {module}'


@pytest.mark.parametrize('field, value, error', [
    ('count', 2**31, OverflowError),
    ('count', 'x', TypeError),
    ('total', 2**63, OverflowError),
    ('total', 1.5, TypeError),
    ('label', b'x', TypeError),
])
def test_native_fields_refuse_what_they_cannot_hold(exporter, field, value, error):
    thing = exporter.Thing('box')
    with pytest.raises(error):
        setattr(thing, field, value)
    assert (thing.label, thing.count, thing.total) == ('box', 0, 0)


def test_native_fields_round_trip_through_pickle(exporter):
    special = exporter.Special('crate')
    special.count, special.total, special.note = -7, -2**63, {'n': 1}
    copy = pickle.loads(pickle.dumps(special))
    assert type(copy) is exporter.Special
    assert (copy.label, copy.count, copy.total, copy.note) == ('crate', -7, -2**63, {'n': 1})
    assert special.__reduce__()[2] == (-7, 'crate', {'n': 1}, -2**63)
    with pytest.raises(NotImplementedError, match='__del__'):
        del special.count
