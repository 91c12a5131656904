"""The test-only variants of cookies and messages: importable on their own, and, put in place
of the real module, they make a module that binds the message model fail its import."""
import importlib

import pytest

import skelvane.messages as M


@pytest.mark.parametrize('name, check', [
    ('_probe_cookies_missing_writer', lambda m: 'write_cookie_for_response' not in m.__native_entries__),
    ('_probe_cookies_other_prototype',
     lambda m: str(m.__native_entries__['write_cookie_for_response']).split('"')[1] == 'object(Cookie, int)'),
    ('_probe_messages_small_response', lambda m: m.Response.__basicsize__ < M.Response.__basicsize__),
])
def test_variant_imports_on_its_own_and_differs_as_named(name, check):
    module = importlib.import_module(name)
    assert module.__name__ == name
    assert check(module)
    # Otherwise it works as the real module does.
    if hasattr(module, 'Cookie'):
        assert module.write_cookie_for_response(module.Cookie('a', 'b')) == b'a=b'
    else:
        assert module.Response(204).status == 204


@pytest.mark.parametrize('real, variant, error, message', [
    ('skelvane.cookies', '_probe_cookies_missing_writer', 'ImportError',
     'skelvane.cookies does not export write_cookie_for_response'),
    ('skelvane.cookies', '_probe_cookies_other_prototype', 'TypeError',
     "skelvane.cookies.write_cookie_for_response has the prototype 'object(Cookie, int)', expected 'object(Cookie)'"),
    ('skelvane.messages', '_probe_messages_small_response', 'ValueError',
     'skelvane.messages.Response has instances of'),
])
def test_variant_in_place_of_the_real_module_fails_a_binding_import(run_python, real, variant, error, message):
    result = run_python(f'''
import importlib
sys.modules[{real!r}] = importlib.import_module({variant!r})
try:
    import _probe_model_binder
except Exception as exc:
    print(type(exc).__name__, exc)
else:
    print('imported')
''')
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(f'{error} {message}'), result.stdout


def test_the_real_modules_bind_without_a_warning(run_python):
    result = run_python('import warnings\nwarnings.simplefilter("error")\nimport _probe_model_binder\nprint("ok")')
    assert (result.returncode, result.stdout.strip()) == (0, 'ok'), result.stderr
