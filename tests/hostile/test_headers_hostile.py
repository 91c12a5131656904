"""Hostile objects around Headers: stored objects and Python overrides that replace, re-initialise,
empty or poison the storage while a native operation walks it, or that answer with the wrong type.

Every scenario runs in a child interpreter, so a crash fails its test and not the session; each
operation must end in an ordinary result or exception (never SystemError), and the collection
must still work afterwards.
"""
import gc
import operator

import pytest

import skelvane.headers as H
from support import outcome


def churn():
    """Frees what was dropped and hands its memory out again, so that a stale pointer reads junk."""
    gc.collect()
    junk = [(bytes([i % 251]) * 24, [i]) for i in range(2000)]
    del junk


def still_usable(headers):
    """The collection survived: it reads, and after a fresh state it works (native bodies only)."""
    assert type(headers.values) in (list, type(None))
    assert isinstance(repr(headers), str)
    headers.__setstate__(([(b'k', b'v')],))
    assert H.Headers.get(headers, b'K') == (b'v',)
    H.Headers.add(headers, b'K', b'w')
    H.Headers.remove(headers, b'k')
    assert headers.values == []


# --- stored objects that change the storage while they are compared, lowered or unpacked -------

# Ways to pull the storage away from under a scan.
REPLACEMENTS = {
    'setstate': lambda h: h.__setstate__(([(b'a', b'new'), (b'z', b'9')],)),
    'reinit': lambda h: h.__init__([(b'A', b'new')]),
    'uninitialise': lambda h: h.__setstate__((None,)),
    'clear': lambda h: h.values.clear(),
    'extend': lambda h: h.values.extend([(b'a', b'late'), (BytesName(b'A'), b'late')] * 3),
    'self-reference': lambda h: h.values.__setitem__(slice(None), [h.values, (h, h), (b'a',)]),
}


class Trigger:
    """Runs one replacement on a collection, the first time it is pulled."""

    def __init__(self, replacement):
        self.replacement = replacement
        self.headers = None
        self.fired = False

    def pull(self):
        if not self.fired and self.headers is not None:
            self.fired = True
            try:
                REPLACEMENTS[self.replacement](self.headers)
            except TypeError:
                pass  # a state the collection refuses: it stays as it was
            churn()


class BytesName(bytes):
    """A stored name of a bytes subclass whose comparison or lowering pulls the trigger."""

    when = None

    def __eq__(self, other):
        if self.when == 'eq':
            self.trigger.pull()
        return bytes.__eq__(self, other)

    __hash__ = bytes.__hash__

    def lower(self):
        if self.when == 'lower':
            self.trigger.pull()
        return bytes.lower(self)


class Answer:
    """A comparison result whose truth value pulls the trigger."""

    def __init__(self, trigger):
        self.trigger = trigger

    def __bool__(self):
        self.trigger.pull()
        return False

    def __eq__(self, other):
        self.trigger.pull()
        return False

    __hash__ = None


class ForeignName:
    """A stored name of no bytes type: its comparison gives an Answer, and so does its lowered form."""

    def __init__(self, trigger, when):
        self.trigger, self.when = trigger, when

    def __eq__(self, other):
        return Answer(self.trigger) if self.when == 'truth' else False

    __hash__ = None

    def lower(self):
        return Answer(self.trigger)


class Pair:
    """A stored element that is no tuple: unpacking it pulls the trigger."""

    def __init__(self, trigger):
        self.trigger = trigger

    def __iter__(self):
        self.trigger.pull()
        yield b'q'
        yield b'1'


def hostile_element(kind, trigger):
    if kind in ('bytes-eq', 'bytes-lower'):
        name = BytesName(b'A')
        name.trigger, name.when = trigger, kind.removeprefix('bytes-')
        return (name, b'1')
    if kind in ('truth', 'lowered-eq'):
        return (ForeignName(trigger, kind), b'1')
    return Pair(trigger)


OPERATIONS = {
    'get': lambda h: h.get(b'a'),
    'get_tuples': lambda h: h.get_tuples(b'a'),
    'get_first': lambda h: h.get_first(b'A'),
    'get_single': lambda h: h.get_single(b'a'),
    'contains': lambda h: h.contains(b'a'),
    'keys': lambda h: h.keys(),
    'remove': lambda h: h.remove(b'a'),
    'set': lambda h: h.set(b'a', b'v'),
    'update': lambda h: h.update({b'a': b'u', b'q': b'w'}),
    'clone': lambda h: h.clone(),
    'plus': lambda h: h + [(b'n', b'v')],
    'plus-self': lambda h: h + h,
    'iadd-self': lambda h: operator.iadd(h, h),
    'add_many-self': lambda h: h.add_many(h.values),
    'merge-self': lambda h: h.merge(h.values),
    'iterate': lambda h: list(h),
}


def scenario_stored_object(kind, replacement):
    for operation in OPERATIONS.values():
        trigger = Trigger(replacement)
        headers = H.Headers([(b'x', b'0'), hostile_element(kind, trigger), (b'a', b'2'), (b'B', b'3'), (b'A', b'4')])
        trigger.headers = headers
        result = outcome(operation, headers)
        del result
        churn()
        still_usable(headers)


STORED = [(kind, replacement) for kind in ('bytes-eq', 'bytes-lower', 'truth', 'lowered-eq', 'pair')
          for replacement in REPLACEMENTS
          if kind != 'pair' or replacement not in ('clear', 'extend')]  # tested with the collection's own tests


@pytest.mark.parametrize('kind, replacement', STORED)
def test_storage_pulled_away_during_a_scan(call_scenario, kind, replacement):
    call_scenario(__file__, 'scenario_stored_object', kind, replacement)


# --- overrides of a subclass that change what the native caller is walking ---------------------

def scenario_add_override_changes_the_source():
    """add_many, += and update call `add` per item while they walk a source that `add` changes."""
    changes = {
        'grow': lambda h: h.values.append((b'g', b'1')) if len(h.values) < 300 else None,
        'replace': lambda h: h.__setstate__(([(b'r', b'1')],)),
        'uninitialise': lambda h: h.__setstate__((None,)),
        'clear': lambda h: h.values.clear(),
    }
    sources = {
        'add_many-self': lambda h: h.add_many(h.values),
        'iadd-self': lambda h: operator.iadd(h, h),
        'iadd-storage': lambda h: operator.iadd(h, h.values),
        'update': lambda h: h.update({b'a': b'1', b'b': b'2', b'c': b'3'}),
        'set': lambda h: h.set(b'a', b'2'),
        'plus-self': lambda h: h + h,
    }
    for change in changes.values():
        class Changing(H.Headers):
            def add(self, name, value):
                H.Headers.add(self, name, value)
                change(self)
                churn()

        for source in sources.values():
            headers = Changing([(b'a', b'1'), (b'b', b'2'), (b'c', b'3')])
            outcome(source, headers)
            assert headers.values is None or len(headers.values) < 1000
            still_usable(headers)


def scenario_set_overrides_answer_badly():
    """set trusts nothing that contains, remove and add return, and they may move the storage."""
    class Trouble(H.Headers):
        def contains(self, key):
            return self.contains_answer(self)

        def remove(self, key):
            return self.remove_answer(self)

    def replace(headers):
        headers.__setstate__(([(b'a', b'9'), (b'b', b'8')],))
        churn()

    def raise_lookup(headers):
        raise LookupError('refused')

    class ReplacingTruth:
        def __init__(self, headers):
            self.headers = headers

        def __bool__(self):
            replace(self.headers)
            return True

    contains_answers = [ReplacingTruth, lambda h: replace(h), lambda h: NotImplemented, raise_lookup]
    remove_answers = [lambda h: replace(h), lambda h: 5, raise_lookup,
                      lambda h: h.__setstate__((None,)), lambda h: H.Headers.remove(h, b'a')]
    for contains_answer in contains_answers:
        for remove_answer in remove_answers:
            headers = Trouble([(b'a', b'1'), (b'A', b'2')])
            headers.contains_answer, headers.remove_answer = contains_answer, remove_answer
            outcome(headers.set, b'a', b'new')
            outcome(headers.update, {b'a': b'u', b'b': b'v'})
            still_usable(headers)


def scenario_clone_and_add_to_instance_overrides():
    """+ takes whatever clone and _add_to_instance hand back, and they may change the operands."""
    class Cloning(H.Headers):
        def clone(self):
            return self.clone_answer(self)

    other = H.Headers([(b'o', b'1')])
    clone_answers = [
        lambda h: h,  # + then adds to the left operand itself
        lambda h: (h.__setstate__((None,)), H.Headers())[1],
        lambda h: (other.__setstate__(([],)), churn(), H.Headers())[1],
        lambda h: (h.values.clear(), churn(), Cloning([(b'c', b'1')]))[1],
    ]
    for clone_answer in clone_answers:
        for operand in (other, other.values, (b'a', b'1'), H.Header(b'h', b'1')):
            other.__setstate__(([(b'o', b'1')],))
            headers = Cloning([(b'a', b'1')])
            headers.clone_answer = clone_answer
            outcome(operator.add, headers, operand)
            outcome(operator.add, [(b'l', b'1')], headers)
            still_usable(headers)

    class Adding(H.Headers):
        def _add_to_instance(self, instance, other):
            return self.answer(self, instance, other)

    def uninitialise_the_instance(h, instance, other):
        instance.__setstate__((None,))
        churn()
        return instance

    def empty_the_left_operand(h, instance, other):
        h.__setstate__(([],))
        churn()
        return H.Headers._add_to_instance(instance, other)

    def refuse(h, instance, other):
        raise LookupError('refused')

    answers = [lambda h, instance, other: 5, lambda h, instance, other: None, uninitialise_the_instance,
               empty_the_left_operand, refuse]
    for answer in answers:
        headers = Adding([(b'a', b'1')])
        headers.answer = answer
        for combine in (operator.add, lambda h, o: operator.add(o, h), operator.iadd):
            outcome(combine, headers, [(b'x', b'1')])
        still_usable(headers)
    headers = Adding([(b'a', b'1')])
    headers.answer = lambda h, instance, other: 5
    assert headers + (b'x', b'1') == 5
    assert headers.values == [(b'a', b'1')]


def scenario_item_assignment_override_changes_the_storage():
    """update assigns through the type; an assignment that replaces the storage or raises midway."""
    class Assigning(H.Headers):
        calls = 0

        def __setitem__(self, key, value):
            self.calls += 1
            self.__setstate__(([(key, value)],))
            churn()
            if self.calls == 2:
                raise LookupError('second assignment')

    headers = Assigning([(b'a', b'1')])
    error = outcome(headers.update, {b'a': b'1', b'b': b'2', b'c': b'3'})
    assert isinstance(error, LookupError)
    assert headers.values == [(b'b', b'2')]
    still_usable(headers)


SCENARIOS = [name for name in list(globals()) if name.startswith('scenario_') and name != 'scenario_stored_object']


@pytest.mark.parametrize('scenario', SCENARIOS)
def test_overrides_end_in_an_ordinary_outcome(call_scenario, scenario):
    call_scenario(__file__, scenario)


# --- operators of a subclass without overrides -------------------------------------------------

class Plain(H.Headers):
    pass


@pytest.mark.parametrize('operand', [5, None, {b'a': b'1'}, frozenset()])
def test_unsupported_in_place_operand_raises_for_a_subclass_too(operand):
    headers = Plain([(b'a', b'1')])
    with pytest.raises(TypeError, match=r'unsupported operand type\(s\) for \+='):
        headers += operand
    assert headers.values == [(b'a', b'1')]
