"""The scribe module's import: its namespace, its published entries, the sibling pieces it
binds (an import that finds one missing or mismatching fails), and its tables as the writers
show them."""
import subprocess
import sys

import pytest

import skelvane.scribe as S
from skelvane.cookies import Cookie
from support import child_env, exact

FUNCTIONS = ['set_headers_for_response_content', 'write_response_cookie', 'write_chunks', 'get_chunks',
             'send_asgi_response', 'write_sse', 'extract_rsgi_headers', 'instantiate_rsgi_request',
             'send_rsgi_response_sync', '_send_rsgi_stream', 'send_rsgi_response']


def test_namespace():
    names = [name for name in vars(S) if not name.startswith('__')]
    assert sorted(name for name in names if name in FUNCTIONS) == sorted(FUNCTIONS)
    assert {'_NEW_LINES_RX', 're', 'http'} <= set(names)
    assert not any(name in names for name in ('_KNOWN_HEADERS', '_CT_STR_CACHE', 'MAX_RESPONSE_CHUNK_SIZE'))
    assert S.http.__name__ == 'http' and S.re.__name__ == 're'


def test_published_entries_in_order_with_their_prototypes():
    entries = S.__native_entries__
    assert list(entries) == ['MAX_RESPONSE_CHUNK_SIZE', 'extract_rsgi_headers', 'write_sse',
                             'send_rsgi_response_sync', 'instantiate_rsgi_request',
                             'set_headers_for_response_content']
    prototypes = [str(capsule).split('"')[1] for capsule in entries.values()]
    assert prototypes == ['int', 'object(object, int)', 'object(ServerSentEvent, int)',
                          'object(Response, object, int)', 'Request(object, object, int)', 'void(Response, int)']


def test_a_sibling_loaded_afterwards_reads_the_chunk_size():
    import _probe_scribe_reader
    assert _probe_scribe_reader.chunk_size() == 61440
    assert _probe_scribe_reader.write_sse_entry_matches()


def test_write_response_cookie_returns_what_the_cookies_module_writes():
    from skelvane.cookies import write_cookie_for_response
    cookie = Cookie('session', 'abc', path='/', http_only=True)
    assert S.write_response_cookie(cookie) == write_cookie_for_response(cookie)
    with pytest.raises(TypeError, match=exact(
            "Argument 'cookie' has incorrect type (expected skelvane.cookies.Cookie, got str)")):
        S.write_response_cookie('session=abc')
    with pytest.raises(AttributeError, match=exact("'NoneType' object has no attribute 'name'")):
        S.write_response_cookie(None)


@pytest.mark.parametrize('real, variant, error', [
    ('skelvane.cookies', '_probe_cookies_missing_writer', 'ImportError: skelvane.cookies does not export '
                                                         'write_cookie_for_response'),
    ('skelvane.cookies', '_probe_cookies_other_prototype', 'TypeError: skelvane.cookies.write_cookie_for_response '
                                                           "has the prototype"),
    ('skelvane.messages', '_probe_messages_small_response', 'ValueError: skelvane.messages.Response has instances of'),
])
def test_a_mismatching_sibling_fails_the_import(real, variant, error):
    code = (f'import sys, importlib\nsys.modules[{real!r}] = importlib.import_module({variant!r})\n'
            'import skelvane.scribe\n')
    result = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True, env=child_env(S),
                            timeout=60)
    assert result.returncode != 0
    assert error in result.stderr, result.stderr
    assert 'init skelvane.scribe' in result.stderr
