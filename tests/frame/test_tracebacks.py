"""Failing native calls leave traceback entries naming the function and the module's source."""
import traceback

import pytest

import skelvane.headers as H
from support import traceback_entries

SOURCE = 'skelvane/headers'


class OverridingGet(H.Headers):
    def get(self, name):
        raise LookupError('from the override')


def entries(error):
    return [(code.co_name, code.co_filename, line) for code, line in traceback_entries(error)]


def is_subsequence(wanted, names):
    remaining = iter(names)
    return all(name in remaining for name in wanted)


@pytest.mark.parametrize('call, error, names', [
    (lambda: H.Headers().get_single(b'x'), ValueError, ['skelvane.headers.Headers.get_single']),
    (lambda: H.Headers([None]).get(b'a'), TypeError, ['skelvane.headers.Headers.get']),
    (lambda: H.Headers([(b'a', b'1', b'2')]).keys(), ValueError, ['skelvane.headers.Headers.keys']),
    (lambda: H.Headers().add('x', b''), TypeError, ['skelvane.headers.Headers.add']),
    (lambda: H.Header('x', b''), TypeError, ['skelvane.headers.Header.__init__']),
    (lambda: H.Headers([5]).set(b'a', b'1'), TypeError,
     ['skelvane.headers.Headers.set', 'skelvane.headers.Headers.contains']),
    (lambda: H.Headers() + (b'a',), ValueError, ['skelvane.headers.Headers._add_to_instance']),
    (lambda: H.Headers().merge([5]), TypeError, ['skelvane.headers.Headers.merge']),
])
def test_native_failure_has_entries_named_after_the_function(call, error, names):
    with pytest.raises(error) as info:
        call()
    found = entries(info.value)
    native = [entry for entry in found if entry[1] == SOURCE]
    assert native, found
    assert found[-1][1] == SOURCE and found[-1][0] == names[-1], found
    assert is_subsequence(names, [entry[0] for entry in native]), found
    assert all(isinstance(line, int) and line > 0 for _, _, line in native), found
    assert ''.join(traceback.format_exception(info.value))


def test_failing_override_sits_below_the_native_caller():
    with pytest.raises(LookupError) as info:
        OverridingGet().get_single(b'a')
    found = entries(info.value)
    names = [name for name, _, _ in found]
    assert found[-1][0] == 'get' and found[-1][1].endswith('test_tracebacks.py')
    assert 'skelvane.headers.Headers.get_single' in names
    assert names.index('skelvane.headers.Headers.get_single') < len(names) - 1


def test_failing_generator_body_names_itself_by_its_bare_name():
    with pytest.raises(TypeError, match="'NoneType' object is not iterable") as info:
        list(H.Headers.__new__(H.Headers).items())
    assert entries(info.value)[-1][:2] == ('items', SOURCE)
