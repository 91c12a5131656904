"""The type stubs shipped with the package: generated from the native modules' declarations, and
naming only what the modules have (the declarations' stub lines are written by hand)."""
import ast
import difflib

import pytest

from .support import MODULES, ROOT, load, load_tool, module_params

PACKAGE = ROOT / 'python' / 'skelvane'


def is_dunder(name):
    return name.startswith('__') and name.endswith('__')


def defined_names(body):
    """Names a stub body defines: functions, classes, annotated and assigned names."""
    names = {}
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            names.setdefault(node.name, []).append(node)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.setdefault(node.target.id, []).append(node)
        elif isinstance(node, ast.Assign):
            for target in node.targets:
                if isinstance(target, ast.Name):
                    names.setdefault(target.id, []).append(node)
    return names


def own_objects(module):
    """Classes and functions the module defines itself (not the ones it imports)."""
    return {name: value for name, value in vars(module).items()
            if getattr(value, '__module__', None) == module.__name__ and callable(value)}


def public_members(cls):
    return {name for name, value in vars(cls).items()
            if not name.startswith('_') and type(value).__name__ != 'PyCapsule'}


@pytest.fixture(params=module_params())
def module_and_stub(request):
    module = load(request.param)
    stub = PACKAGE / f'{request.param}.pyi'
    assert stub.is_file(), f'missing stub {stub}'
    return module, ast.parse(stub.read_text(), filename=str(stub))


def test_package_is_marked_typed():
    assert (PACKAGE / 'py.typed').is_file()


def test_stub_lists_the_module_level_names(module_and_stub):
    module, stub = module_and_stub
    names = defined_names(stub.body)
    stubbed = {name for name in names if not is_dunder(name)}
    aliases = {name for name, nodes in names.items()
               if name.startswith('_') and all(isinstance(n, ast.Assign) for n in nodes)}
    assert stubbed - aliases <= set(dir(module)), stubbed - aliases - set(dir(module))
    public = {name for name in own_objects(module) if not name.startswith('_')}
    assert public <= stubbed, public - stubbed
    stub_classes = {node.name for node in stub.body if isinstance(node, ast.ClassDef)}
    module_classes = {name for name, value in own_objects(module).items() if isinstance(value, type)}
    assert stub_classes == module_classes


def test_stub_lists_the_members_of_each_class(module_and_stub):
    module, stub = module_and_stub
    for node in stub.body:
        if not isinstance(node, ast.ClassDef):
            continue
        cls = getattr(module, node.name)
        members = defined_names(node.body)
        stubbed = {name for name in members if not is_dunder(name)}
        assert stubbed <= set(dir(cls)), (node.name, stubbed - set(dir(cls)))
        assert public_members(cls) <= stubbed, (node.name, public_members(cls) - stubbed)


stubgen = load_tool('stubgen')


def test_every_native_module_has_a_stub():
    """The generator finds the modules with declarations; each is one the tests know."""
    assert stubgen.native_modules() == MODULES


def test_stub_is_the_generated_text(module_and_stub):
    """The checked-in stub is what the declarations generate, byte for byte."""
    module, _ = module_and_stub
    short_name = module.__name__.rpartition('.')[2]
    stub = PACKAGE / f'{short_name}.pyi'
    written, generated = stub.read_text(), stubgen.stub_text(short_name)
    diff = ''.join(difflib.unified_diff(written.splitlines(True), generated.splitlines(True),
                                        f'python/skelvane/{short_name}.pyi', 'generated'))
    assert written == generated, (
        f'{stub.name} differs from what the declarations generate (the build writes it to '
        f'build/release/stubs):\n{diff}')
