#!/usr/bin/env python3
"""Type stubs of the native modules, generated from their declarations.

    ./dev run python3 tools/stubgen.py [OUT_DIR]       (default: build/stubs)

Each module is imported, and what its Python objects do not show is read from the module's
declarations (`skelvane_declarations`, a native entry the frame adds to every module, called
through ctypes): the declared kind of every parameter, result and field. Parameter names and
defaults, docstrings, bases, generator and coroutine functions come from the objects
themselves. A kind gives the annotation of what the parser accepts (`bytes | None` for a
parameter declared as bytes); the checked-in stubs in python/skelvane may say more (element
types, aliases), and tests/frame/test_stubs.py holds them to what is generated here.
"""
import ctypes
import importlib
import inspect
import pathlib
import sys

MODULES = ['headers', 'routing', 'scribe', 'contents', 'cookies', 'messages', 'url', 'exceptions']

OBJECT_ANNOTATIONS = {'bytes': 'bytes', 'str': 'str', 'list': 'list[Any]', 'dict': 'dict[Any, Any]',
                      'tuple': 'tuple[Any, ...]'}
NATIVE_ANNOTATIONS = {'bool': 'bool', 'int': 'int', 'int64': 'int', 'nothing': 'None', 'truth': 'bool'}


def declarations(module):
    """The module's declared kinds: {'functions': {...}, 'classes': {...}}."""
    entry = ctypes.PyDLL(module.__file__).skelvane_declarations
    entry.restype = ctypes.py_object
    return entry()


def annotation(kind, module_name, parameter=False):
    """The annotation of a declared (kind, class name): what a parameter accepts (a truth
    value: any object), what a field or result holds."""
    name, class_name = kind
    if parameter and name == 'bool':
        return 'object'
    if name in NATIVE_ANNOTATIONS:
        return NATIVE_ANNOTATIONS[name]
    if name == 'any':
        return 'Any'
    if name == 'instance':
        owner, _, short = class_name.rpartition('.')
        text = short if owner == module_name else class_name
    else:
        text = OBJECT_ANNOTATIONS[name]
    return f'{text} | None'


def result_annotation(function, declared, module_name):
    code = function.__code__
    if code.co_flags & inspect.CO_ASYNC_GENERATOR:
        return 'AsyncGenerator[Any, None]'
    if code.co_flags & inspect.CO_GENERATOR:
        return 'Generator[Any, None, None]'
    if declared is None:
        return 'Any'
    return annotation(declared['result'], module_name)


def signature_line(name, function, declared, module_name, method):
    code = function.__code__
    names = list(code.co_varnames[:code.co_argcount])
    defaults = function.__defaults__ or ()
    kinds = dict((param, kind) for param, kind in declared['params']) if declared else {}
    first_default = len(names) - len(defaults)
    parts = []
    for index, param in enumerate(names):
        if method and index == 0:
            parts.append(param)
            continue
        text = f'{param}: {annotation(kinds[param], module_name, True) if param in kinds else "Any"}'
        if index >= first_default:
            text += f' = {defaults[index - first_default]!r}'
        parts.append(text)
    prefix = 'async def' if code.co_flags & inspect.CO_COROUTINE else 'def'
    result = 'None' if code.co_flags & inspect.CO_COROUTINE else result_annotation(function, declared, module_name)
    if name == '__init__':
        result = 'None'
    line = f'{prefix} {name}({", ".join(parts)}) -> {result}:'
    doc = function.__doc__
    return [line + (f'\n    """{doc}"""' if doc else ' ...')]


def class_lines(cls, declared, module_name):
    bases = [base for base in cls.__bases__ if base is not object]
    base_text = f'({", ".join(base.__name__ for base in bases)})' if bases else ''
    lines = [f'class {cls.__name__}{base_text}:']
    if cls.__doc__:
        lines += [f'    """{cls.__doc__}"""', '']
    for field, kind, writable in declared['fields'] if declared else ():
        if writable:
            lines.append(f'    {field}: {annotation(kind, module_name)}')
        else:
            lines += ['    @property', f'    def {field}(self) -> {annotation(kind, module_name)}: ...']
    for name, member in vars(cls).items():
        function = member.__func__ if isinstance(member, staticmethod) else member
        if type(function).__name__ != 'function' or function.__module__ != cls.__module__:
            continue
        method_declared = declared['methods'].get(name) if declared else None
        text = signature_line(name, function, method_declared, module_name, not isinstance(member, staticmethod))
        if isinstance(member, staticmethod):
            lines.append('    @staticmethod')
        lines += ['    ' + line.replace('\n', '\n    ') for line in text]
    if len(lines) == 1:
        lines.append('    ...')
    return lines


def stub_text(module_name):
    module = importlib.import_module(f'skelvane.{module_name}')
    declared = declarations(module)
    full_name = module.__name__
    lines = ['from collections.abc import AsyncGenerator, Generator', 'from typing import Any', '']
    for name, value in vars(module).items():
        if getattr(value, '__module__', None) != full_name:
            continue
        if isinstance(value, type):
            lines += class_lines(value, declared['classes'].get(name), full_name) + ['']
        elif callable(value):
            lines += signature_line(name, value, declared['functions'].get(name), full_name, False)
    return '\n'.join(lines).rstrip('\n') + '\n'


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else 'build/stubs')
    out.mkdir(parents=True, exist_ok=True)
    for module_name in MODULES:
        (out / f'{module_name}.pyi').write_text(stub_text(module_name))
    print(f'stubs written to {out}')


if __name__ == '__main__':
    main()
