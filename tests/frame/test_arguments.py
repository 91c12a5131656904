"""Argument parsing of the Python-visible functions: counts, keywords and declared types."""
import ctypes

import pytest

import skelvane.headers as H


class MyList(list):
    pass


class MyDict(dict):
    pass


class MyBytes(bytes):
    pass


def headers():
    return H.Headers()


ERRORS = [
    # positional counts; a keyword counts as given, so a missing parameter's index is the count
    (lambda: headers().get(), 'get() takes exactly 1 positional argument (0 given)'),
    (lambda: headers().get(b'a', b'b'), 'get() takes exactly 1 positional argument (2 given)'),
    (lambda: H.Headers.get(headers()), 'get() takes exactly 1 positional argument (0 given)'),
    (lambda: headers().add(b'a'), 'add() takes exactly 2 positional arguments (1 given)'),
    (lambda: headers().add(name=b'a'), 'add() takes exactly 2 positional arguments (1 given)'),
    (lambda: headers().add(value=b'a'), 'add() takes exactly 2 positional arguments (0 given)'),
    (lambda: headers().add(b'a', b'b', b'c'), 'add() takes exactly 2 positional arguments (3 given)'),
    (lambda: headers().keys(1), 'keys() takes exactly 0 positional arguments (1 given)'),
    (lambda: headers().clone(None), 'clone() takes exactly 0 positional arguments (1 given)'),
    (lambda: headers().items(1, 2), 'items() takes exactly 0 positional arguments (2 given)'),
    (lambda: H.Headers([], []), '__init__() takes at most 1 positional argument (2 given)'),
    (lambda: H.Header(), '__init__() takes exactly 2 positional arguments (0 given)'),
    (lambda: H.Header(b'a'), '__init__() takes exactly 2 positional arguments (1 given)'),
    (lambda: H.Header(value=b'a'), '__init__() takes exactly 2 positional arguments (0 given)'),
    (lambda: H.Header(b'a', b'b', b'c'), '__init__() takes exactly 2 positional arguments (3 given)'),
    (lambda: H.Headers._add_to_instance(headers()),
     '_add_to_instance() takes exactly 2 positional arguments (1 given)'),
    (lambda: headers().update(), 'update() takes exactly 1 positional argument (0 given)'),
    # keywords
    (lambda: headers().get(b'a', nme=b'b'), "get() got an unexpected keyword argument 'nme'"),
    (lambda: headers().get(b'a', name=b'b'), "get() got multiple values for keyword argument 'name'"),
    (lambda: headers().add(b'a', b'b', key=b'c'), "add() got an unexpected keyword argument 'key'"),
    (lambda: headers().add(b'a', value=b'b', name=b'c'), "add() got multiple values for keyword argument 'name'"),
    (lambda: H.Headers(values=[], other=1), "__init__() got an unexpected keyword argument 'other'"),
    (lambda: H.Headers([], values=[]), "__init__() got multiple values for keyword argument 'values'"),
    (lambda: H.Header(b'a', b'b', name=b'c'), "__init__() got multiple values for keyword argument 'name'"),
    (lambda: H.Headers._add_to_instance(headers(), other=1, extra=2),
     "_add_to_instance() got an unexpected keyword argument 'extra'"),
    # exact built-in types
    (lambda: H.Headers(MyList()), "Argument 'values' has incorrect type (expected list, got MyList)"),
    (lambda: H.Headers(values=()), "Argument 'values' has incorrect type (expected list, got tuple)"),
    (lambda: headers().merge(MyList()), "Argument 'values' has incorrect type (expected list, got MyList)"),
    (lambda: headers().update(MyDict()), "Argument 'values' has incorrect type (expected dict, got MyDict)"),
    (lambda: headers().get(MyBytes(b'a')), "Argument 'name' has incorrect type (expected bytes, got MyBytes)"),
    (lambda: headers().add(name=b'a', value=bytearray()),
     "Argument 'value' has incorrect type (expected bytes, got bytearray)"),
]


@pytest.mark.parametrize('call, message', ERRORS)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize('call, expected', [
    (lambda h: h.get(name=b'A'), (b'1',)),
    (lambda h: h.get_first(key=b'a'), b'1'),
    (lambda h: h.get_single(key=b'a'), b'1'),
    (lambda h: h.get_tuples(name=b'a'), [(b'a', b'1')]),
    (lambda h: h.contains(key=b'a'), True),
    (lambda h: (h.add(value=b'2', name=b'B'), h.get(b'b'))[1], (b'2',)),
    (lambda h: (h.set(name=b'A', value=b'3'), h.values)[1], [(b'a', b'3')]),
    (lambda h: (h.remove(key=b'a'), h.values)[1], []),
    (lambda h: (h.merge(values=[(b'm', b'4')]), h.values[-1])[1], (b'm', b'4')),
    (lambda h: (h.update(values={b'u': b'5'}), h.values[-1])[1], (b'u', b'5')),
    (lambda h: (h.add_many(values=[(b'V', b'6')]), h.values[-1])[1], (b'v', b'6')),
    (lambda h: H.Headers._add_to_instance(other=(b'W', b'7'), instance=h).values[-1], (b'w', b'7')),
    (lambda h: H.Headers(values=h.values).values is h.values, True),
    (lambda h: H.Header(value=b'8', name=b'X').name, b'x'),
    (lambda h: h.get(None), ()),
    (lambda h: H.Headers(None).values, []),
])
def test_keywords_and_none_are_accepted(call, expected):
    assert call(H.Headers([(b'a', b'1')])) == expected


# --- raw vectorcall: keyword names Python code cannot produce ----------------------------

def vectorcall(function, positional, keywords):
    """Calls through PyObject_Vectorcall with a keyword-name tuple given verbatim."""
    call = ctypes.pythonapi.PyObject_Vectorcall
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.py_object), ctypes.c_size_t, ctypes.py_object]
    arguments = list(positional) + [value for _, value in keywords]
    array = (ctypes.py_object * len(arguments))(*arguments)
    return call(function, array, len(positional), tuple(name for name, _ in keywords))


@pytest.fixture
def vectorcall_api():
    try:
        ctypes.pythonapi.PyObject_Vectorcall
    except AttributeError:
        pytest.skip('PyObject_Vectorcall is not exported by this interpreter')
    return vectorcall


def test_vectorcall_with_keyword_names(vectorcall_api):
    headers = H.Headers([(b'a', b'1')])
    assert vectorcall_api(H.Headers.get, [headers], [('name', b'A')]) == (b'1',)
    assert vectorcall_api(headers.add, [], [('value', b'2'), ('name', b'B')]) is None
    assert headers.values[-1] == (b'b', b'2')


@pytest.mark.parametrize('function, positional, message', [
    (H.Headers.get, lambda: [H.Headers()], 'get() keywords must be strings'),
    (H.Headers.add, lambda: [H.Headers(), b'a'], 'add() keywords must be strings'),
    (H.Headers, lambda: [], '__init__() keywords must be strings'),
])
def test_keyword_names_must_be_strings(vectorcall_api, function, positional, message):
    with pytest.raises(TypeError) as info:
        vectorcall_api(function, positional(), [(1, b'x')])
    assert str(info.value) == message
