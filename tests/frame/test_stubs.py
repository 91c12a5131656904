"""The type stubs shipped with the package list what the native modules have, and nothing else."""
import ast
import inspect

import pytest

from .support import ROOT, load, load_tool, module_params

PACKAGE = ROOT / 'python' / 'skelvane'


def is_dunder(name):
    return name.startswith('__') and name.endswith('__')


def is_overload(node):
    return any(getattr(d, 'id', getattr(d, 'attr', None)) == 'overload' for d in node.decorator_list)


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


def test_stub_parameters_match_the_code_objects(module_and_stub):
    module, stub = module_and_stub
    for node in stub.body:
        if not isinstance(node, ast.ClassDef):
            continue
        cls = getattr(module, node.name)
        for name, definitions in defined_names(node.body).items():
            function = inspect.getattr_static(cls, name, None)
            if isinstance(function, staticmethod):
                function = function.__func__
            code = getattr(function, '__code__', None)
            if code is None:
                continue
            for definition in definitions:
                if not isinstance(definition, ast.FunctionDef) or is_overload(definition):
                    continue
                arguments = definition.args
                stubbed = tuple(a.arg for a in arguments.posonlyargs + arguments.args)
                assert stubbed == code.co_varnames[:code.co_argcount], f'{node.name}.{name}'


stubgen = load_tool('stubgen')


def functions_of(tree):
    """{qualified name: FunctionDef} of a stub's functions and methods (overloads left out)."""
    found = {}
    for node in tree.body:
        members = node.body if isinstance(node, ast.ClassDef) else [node]
        prefix = f'{node.name}.' if isinstance(node, ast.ClassDef) else ''
        for member in members:
            if isinstance(member, (ast.FunctionDef, ast.AsyncFunctionDef)) and not is_overload(member):
                found.setdefault(prefix + member.name, member)
    return found


def annotation_names(node):
    return {n.id for n in ast.walk(node) if isinstance(n, ast.Name)} | {
        n.attr for n in ast.walk(node) if isinstance(n, ast.Attribute)} if node is not None else set()


def test_stubs_agree_with_the_declarations(module_and_stub):
    """Against what the generator reads from the declarations: the same parameters and
    defaults, coroutine functions, results of methods without one, and parameter annotations
    that name the declared type (aliases of the stub resolved)."""
    module, stub = module_and_stub
    generated = functions_of(ast.parse(stubgen.stub_text(module.__name__.rpartition('.')[2])))
    written = functions_of(stub)
    aliases = {node.targets[0].id: node.value for node in stub.body
               if isinstance(node, ast.Assign) and isinstance(node.targets[0], ast.Name)}

    def names(node):
        found = annotation_names(node)
        for alias in found & set(aliases):
            found |= names(aliases[alias])
        return found

    bases = {node.name: [b.id for b in node.bases if isinstance(b, ast.Name)]
             for node in stub.body if isinstance(node, ast.ClassDef)}

    def stubbed(name):
        """The stub's definition of a method, inherited from a stubbed base class too."""
        owner, _, member = name.rpartition('.')
        while owner and f'{owner}.{member}' not in written and bases.get(owner):
            owner = bases[owner][0]
        return written.get(f'{owner}.{member}' if owner else member)

    for name, wanted in generated.items():
        got = stubbed(name)
        assert got is not None, f'{module.__name__}: {name} is not in the stub'
        assert isinstance(got, ast.AsyncFunctionDef) == isinstance(wanted, ast.AsyncFunctionDef), name
        wanted_args, got_args = wanted.args, got.args
        assert [a.arg for a in got_args.args] == [a.arg for a in wanted_args.args], name
        assert [ast.literal_eval(d) for d in got_args.defaults] == [ast.literal_eval(d) for d in wanted_args.defaults], name
        for want, have in zip(wanted_args.args, got_args.args):
            declared = annotation_names(want.annotation) - {'None', 'Any'}
            assert not declared or declared & names(have.annotation), (name, want.arg, ast.unparse(have.annotation))
        if isinstance(wanted.returns, ast.Constant) and wanted.returns.value is None:
            assert ast.unparse(got.returns) == 'None', name
        if ast.unparse(wanted.returns) == 'bool':
            assert ast.unparse(got.returns) == 'bool', name
