"""One instance of each native module per process, whatever the import machinery is asked to do."""
import builtins
import sys

import pytest

from .support import SIBLINGS, load, module_params


@pytest.mark.parametrize('short', module_params())
def test_module_attributes_come_from_the_spec(short):
    module = load(short)
    spec = module.__spec__
    assert module.__name__ == spec.name == f'skelvane.{short}'
    assert module.__file__ == spec.origin
    assert module.__loader__ is spec.loader
    assert module.__package__ == 'skelvane'
    assert not hasattr(module, '__path__')
    assert vars(module)['__builtins__'] is builtins
    assert sys.modules[spec.name] is module


@pytest.mark.parametrize('short', module_params())
def test_import_needs_no_sibling_and_warns_about_nothing(short, run_python):
    load(short)
    result = run_python(
        f'import sys, skelvane.{short}\n'
        "print(sorted(name for name in sys.modules if name.startswith('skelvane')))\n",
        '-W', 'error')
    assert result.returncode == 0, result.stderr
    expected = ['skelvane', f'skelvane.{short}', *(f'skelvane.{name}' for name in SIBLINGS.get(short, ()))]
    assert result.stdout.strip() == repr(sorted(expected))


@pytest.mark.parametrize('short', module_params())
def test_every_further_import_gives_the_same_module_without_running_it_again(short, run_python):
    load(short)
    result = run_python(f'''
import importlib, importlib.util, sys
name = 'skelvane.{short}'
module = importlib.import_module(name)
del sys.modules[name]
assert importlib.import_module(name) is module, 'import after removal from sys.modules'
assert sys.modules[name] is module
# A name of the body rebound in the namespace shows whether the body ran again.
class_name = sorted(key for key in vars(module) if not key.startswith('__'))[0]
sentinel = object()
setattr(module, class_name, sentinel)
assert importlib.util.module_from_spec(module.__spec__) is module, 'module_from_spec'
module.__spec__.loader.exec_module(module)
assert importlib.reload(module) is module, 'reload'
assert getattr(module, class_name) is sentinel, 'initialisation ran again'
print('ok')
''')
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == 'ok'


@pytest.mark.parametrize('short', module_params())
def test_executing_the_definition_on_another_module_object_is_refused(short, run_python):
    load(short)
    pytest.importorskip('ctypes')
    result = run_python(f'''
import ctypes, sys, types
import skelvane.{short} as module
api = ctypes.pythonapi
api.PyModule_GetDef.restype = ctypes.c_void_p
api.PyModule_GetDef.argtypes = [ctypes.py_object]
api.PyModule_ExecDef.restype = ctypes.c_int
api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
definition = api.PyModule_GetDef(module)
assert definition, 'no module definition'
other = types.ModuleType('skelvane.{short}')
try:
    api.PyModule_ExecDef(other, definition)
except RuntimeError as error:
    print(str(error))
    names, tb = [], error.__traceback__
    while tb is not None:
        names.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    print(names)
else:
    print('no error')
assert sys.modules['skelvane.{short}'] is module, 'the imported module was discarded'
assert sorted(vars(other)) == sorted(vars(types.ModuleType('x'))), 'the other module was filled'
print('intact')
''')
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == f"Module '{short}' has already been imported. Re-initialisation is not supported."
    assert f"'init skelvane.{short}'" in lines[1]
    assert lines[2] == 'intact'


@pytest.mark.parametrize('short', module_params())
def test_a_second_interpreter_cannot_load_the_module(short, run_python):
    load(short)
    result = run_python(f'''
import sys
import skelvane.{short}
try:
    import _interpreters
except ImportError:
    print('SKIP: no subinterpreter support')
    raise SystemExit(0)
code = """
import sys
sys.path[:0] = %r
try:
    import skelvane.{short}
except ImportError as error:
    print('ImportError:', error, flush=True)
except BaseException as error:
    print('unexpected:', type(error).__name__, error, flush=True)
else:
    print('imported', flush=True)
""" % (sys.path,)
try:
    interpreter = _interpreters.create(_interpreters.new_config('legacy'))
except (AttributeError, TypeError):
    interpreter = _interpreters.create('legacy')
run = getattr(_interpreters, 'exec', None) or _interpreters.run_string
failure = run(interpreter, code)
if failure is not None:
    print('failure:', failure, flush=True)
_interpreters.destroy(interpreter)
''')
    if result.stdout.startswith('SKIP:'):
        pytest.skip(result.stdout.strip())
    output = result.stdout + result.stderr
    assert 'Interpreter change detected - this module can only be loaded into one interpreter per process.' in output
    assert 'imported' not in result.stdout.split()
    assert result.returncode == 0, result.stderr
