#!/usr/bin/env python3
"""Type stubs of the native modules, generated whole from their declarations.

    ./dev run python3 tools/stubgen.py [OUT_DIR]       (default: build/stubs)

The build runs this into build/release/stubs; tests/frame/test_stubs.py holds the checked-in
stubs of python/skelvane to the text generated here, byte for byte.

A native module of the package is one whose library has the frame's declarations entry
(`skelvane_declarations`, called through ctypes once the module is imported). It gives the
stub's preamble (imports, aliases, module-level names) and, per class, its declared fields
and the stub lines of what fields and methods do not show (slot methods, class-level names).
Every function object of the frame is described by `skelvane_describe_function`: the
declared kind of each parameter and of the result, with the annotation text a declaration
gives where the kind alone does not say it. The rest comes from the Python objects: classes,
bases and docstrings in their order, parameter names and defaults, generator and coroutine
functions, static methods, the plain class attributes of classes made without a declaration.

Derived annotations: an object kind is its type or None (`bytes | None`, `Cookie | None`), a
truth-valued parameter takes any object, a native integer is `int`; a result of no value is
None, a truth value `bool`; generator functions give `Generator[Any, None, None]` and
`AsyncGenerator[Any, None]`, coroutine functions None, `__init__` None.
"""
import ctypes
import importlib
import inspect
import pathlib
import sys

PACKAGE = 'skelvane'

OBJECT_ANNOTATIONS = {'bytes': 'bytes', 'str': 'str', 'list': 'list[Any]', 'dict': 'dict[Any, Any]',
                      'tuple': 'tuple[Any, ...]'}
NATIVE_ANNOTATIONS = {'bool': 'bool', 'int': 'int', 'int64': 'int', 'nothing': 'None', 'truth': 'bool'}
# Plain class attributes, by the type of their value; any other value: Any.
ATTRIBUTE_ANNOTATIONS = {int: 'int', str: 'str', bytes: 'bytes', bool: 'bool'}
# Longer signatures are continued on the next lines.
WIDTH = 120


def library(module):
    return ctypes.PyDLL(module.__file__)


def native_modules():
    """The short names of the package's native modules, sorted: its extension modules whose
    library has the declarations entry."""
    package = importlib.import_module(PACKAGE)
    found = []
    for path in pathlib.Path(package.__path__[0]).glob('*.so'):
        name = path.name.partition('.')[0]
        if not name.startswith('lib') and hasattr(ctypes.PyDLL(str(path)), 'skelvane_declarations'):
            found.append(name)
    return sorted(found)


def declarations(module):
    """{'preamble': text or None, 'classes': {name: {'fields': [...], 'lines': [...]}}}."""
    entry = library(module).skelvane_declarations
    entry.restype = ctypes.py_object
    return entry()


def describer(module):
    """The function that gives the declaration of a frame function object, None for others."""
    entry = library(module).skelvane_describe_function
    entry.restype = ctypes.py_object
    entry.argtypes = [ctypes.py_object]
    return entry


def annotation(declared, parameter=False):
    """The annotation of a declared (kind, class name, annotation text): what a parameter
    accepts, what a field or result holds."""
    kind, class_name, text = declared
    if text is not None:
        return text
    if parameter and kind == 'bool':
        return 'object'
    if kind in NATIVE_ANNOTATIONS:
        return NATIVE_ANNOTATIONS[kind]
    if kind == 'any':
        return 'Any'
    if kind == 'instance':
        return f'{class_name.rpartition(".")[2]} | None'
    return f'{OBJECT_ANNOTATIONS[kind]} | None'


def result_annotation(name, function, declared):
    kind, _, text = declared['result']
    flags = function.__code__.co_flags
    if text is not None:
        return text
    if flags & inspect.CO_ASYNC_GENERATOR:
        return 'AsyncGenerator[Any, None]'
    if flags & inspect.CO_GENERATOR:
        return 'Generator[Any, None, None]'
    if flags & inspect.CO_COROUTINE or name == '__init__':
        return 'None'
    return annotation(declared['result'])


def signature_lines(name, function, describe, method, indent=0):
    """A function's definition: its signature, then its docstring (or `...`)."""
    declared = describe(function)
    if declared is None:
        raise TypeError(f'{function!r} is not a function object of the frame')
    code = function.__code__
    names = list(code.co_varnames[:code.co_argcount])
    defaults = function.__defaults__ or ()
    types = dict(declared['params'])
    first_default = len(names) - len(defaults)
    parts = []
    for index, param in enumerate(names):
        if method and index == 0:
            parts.append(param)
            continue
        text = f'{param}: {annotation(types[param], True)}'
        if index >= first_default:
            text += f' = {defaults[index - first_default]!r}'
        parts.append(text)
    prefix = 'async def' if code.co_flags & inspect.CO_COROUTINE else 'def'
    doc = function.__doc__
    head = f'{prefix} {name}('
    tail = f') -> {result_annotation(name, function, declared)}:' + ('' if doc else ' ...')
    return wrapped(head, parts, tail, indent) + ([f'    """{doc}"""'] if doc else [])


def wrapped(head, parts, tail, indent):
    """head + parts joined + tail, continued under the first part where a line would pass WIDTH."""
    lines = [head]
    for index, part in enumerate(parts):
        text = part + (', ' if index + 1 < len(parts) else tail)
        if index and indent + len(lines[-1]) + len(text.rstrip()) > WIDTH:
            lines[-1] = lines[-1].rstrip()
            lines.append(' ' * len(head))
        lines[-1] += text
    return lines if parts else [head + tail]


def class_lines(cls, declared, describe):
    bases = [base for base in cls.__bases__ if base is not object]
    lines = [f'class {cls.__name__}{"(" + ", ".join(b.__name__ for b in bases) + ")" if bases else ""}:']
    body = []
    for field, kind, writable in declared['fields'] if declared else ():
        if writable:
            body.append(f'{field}: {annotation(kind)}')
        else:
            body += ['@property', f'def {field}(self) -> {annotation(kind)}: ...']
    for name, member in vars(cls).items():
        function = member.__func__ if isinstance(member, staticmethod) else member
        if type(function).__name__ == 'function':
            if isinstance(member, staticmethod):
                body.append('@staticmethod')
            body += signature_lines(name, function, describe, not isinstance(member, staticmethod), 4)
        elif declared is None and not name.startswith('__'):
            body.append(f'{name}: {ATTRIBUTE_ANNOTATIONS.get(type(member), "Any")}')
    body += declared['lines'] if declared else []
    if cls.__doc__:
        lines.append(f'    """{cls.__doc__}"""')
        if body:
            lines.append('')
    elif not body:
        body.append('...')
    return lines + [f'    {line}'.replace('\n', '\n    ') for line in body]


def stub_text(module_name):
    """The whole stub of skelvane.<module_name>."""
    module = importlib.import_module(f'{PACKAGE}.{module_name}')
    declared = declarations(module)
    describe = describer(module)
    lines = [declared['preamble'].rstrip('\n'), ''] if declared['preamble'] else []
    for name, value in vars(module).items():
        if getattr(value, '__module__', None) != module.__name__:
            continue
        if isinstance(value, type):
            lines += class_lines(value, declared['classes'].get(name), describe) + ['']
        elif callable(value):
            lines += signature_lines(name, value, describe, False)
    return '\n'.join(lines).rstrip('\n') + '\n'


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else 'build/stubs')
    out.mkdir(parents=True, exist_ok=True)
    for module_name in native_modules():
        (out / f'{module_name}.pyi').write_text(stub_text(module_name))
    print(f'stubs written to {out}')


if __name__ == '__main__':
    main()
