"""The Python-visible function objects: names, code objects, signatures, binding."""
import inspect

import pytest

import skelvane.headers as H

HEADERS_METHODS = [
    ('get', ('self', 'name')),
    ('get_tuples', ('self', 'name')),
    ('get_first', ('self', 'key')),
    ('get_single', ('self', 'key')),
    ('keys', ('self',)),
    ('contains', ('self', 'key')),
    ('add', ('self', 'name', 'value')),
    ('set', ('self', 'name', 'value')),
    ('remove', ('self', 'key')),
    ('merge', ('self', 'values')),
    ('clone', ('self',)),
    ('update', ('self', 'values')),
    ('add_many', ('self', 'values')),
    ('items', ('self',)),
]


@pytest.mark.parametrize('name, parameters', HEADERS_METHODS + [('_add_to_instance', ('instance', 'other'))])
def test_function_object_describes_itself(name, parameters):
    function = getattr(H.Headers, name)
    assert function.__name__ == name
    assert function.__qualname__ == f'Headers.{name}'
    assert function.__module__ == 'skelvane.headers'
    code = function.__code__
    assert code.co_varnames[:code.co_argcount] == parameters
    assert code.co_filename == 'skelvane/headers'
    assert isinstance(code.co_firstlineno, int) and code.co_firstlineno > 0
    assert tuple(inspect.signature(function).parameters) == parameters


@pytest.mark.parametrize('name, parameters', HEADERS_METHODS)
def test_bound_method_drops_self(name, parameters):
    headers = H.Headers()
    method = getattr(headers, name)
    assert method.__self__ is headers
    assert tuple(inspect.signature(method).parameters) == parameters[1:]


def test_static_method_is_the_same_function_from_class_and_instance():
    assert isinstance(vars(H.Headers)['_add_to_instance'], staticmethod)
    assert H.Headers()._add_to_instance is H.Headers._add_to_instance
    assert tuple(inspect.signature(H.Headers()._add_to_instance).parameters) == ('instance', 'other')


@pytest.mark.parametrize('cls, parameters, defaults', [
    (H.Headers, ('values',), (None,)),
    (H.Header, ('name', 'value'), (inspect.Parameter.empty, inspect.Parameter.empty)),
])
def test_constructor_signatures(cls, parameters, defaults):
    signature = inspect.signature(cls)
    assert tuple(signature.parameters) == parameters
    assert tuple(p.default for p in signature.parameters.values()) == defaults
    assert cls.__init__.__qualname__ == f'{cls.__name__}.__init__'


def test_functions_work_unbound_bound_and_rebound_in_a_subclass():
    headers = H.Headers([(b'a', b'1')])
    assert H.Headers.get(headers, b'A') == (b'1',)
    assert H.Headers.get.__get__(headers, H.Headers)(b'a') == (b'1',)
    assert headers.get(name=b'a') == (b'1',)

    class Renamed(H.Headers):
        lookup = H.Headers.get

    assert Renamed([(b'a', b'2')]).lookup(b'a') == (b'2',)


@pytest.mark.parametrize('name, parameters', HEADERS_METHODS)
@pytest.mark.parametrize('wrong_self', [5, None, H.Header(b'a', b'1'), [(b'a', b'1')]])
def test_methods_refuse_an_object_of_another_class(name, parameters, wrong_self):
    special = {'merge': [[]], 'update': [{}], 'add_many': [[]]}
    arguments = special.get(name, [b'a'] * (len(parameters) - 1))
    with pytest.raises(TypeError):
        result = getattr(H.Headers, name)(wrong_self, *arguments)
        if hasattr(result, '__next__'):  # a generator may check when it starts
            list(result)


def test_initialisers_refuse_an_object_of_another_class():
    with pytest.raises(TypeError):
        H.Header.__init__(H.Headers(), b'a', b'1')
    with pytest.raises(TypeError):
        H.Headers.__init__(H.Header(b'a', b'1'), [])
