"""extract_rsgi_headers and instantiate_rsgi_request: an RSGI scope's texts as the bytes of
the message model, and a Request with the protocol as its content."""
import pytest

import skelvane.scribe as S
from skelvane.contents import RSGIContent
from skelvane.messages import Request
from skelvane.routing import RadixRouter
from support import Bytes, Str, exact, traceback_entries


class Items:
    def __init__(self, result):
        self.result = result

    def items(self):
        return self.result


class Iterable:
    """Pairs through the iteration protocol alone, afresh each time."""

    def __iter__(self):
        return iter([('a', 'b'), ('a', 'c')])


class ItemsNone:
    items = None

    def __iter__(self):
        return iter([('a', 'b')])


@pytest.mark.parametrize('raw, expected', [
    (None, []),
    (Items(None), []),
    (ItemsNone(), [(b'a', b'b')]),
    ({'Host': 'x', 'accept': '*/*'}, [(b'Host', b'x'), (b'accept', b'*/*')]),
    ([('a', 'b'), ['c', 'd']], [(b'a', b'b'), (b'c', b'd')]),
    ((('a', 'b'),), [(b'a', b'b')]),
    (Iterable(), [(b'a', b'b'), (b'a', b'c')]),
    ([('v', 'caf\u00e9')], [(b'v', b'caf\xe9')]),
    ([(b'raw', 42)], [(b'raw', b'42')]),
    ([(Str('s'), Bytes(b'b'))], [(b's', b'b')]),
], ids=['none', 'items none', 'items attribute none', 'dict', 'list', 'tuple', 'iterator', 'latin-1', 'int',
        'subclasses'])
def test_extract(raw, expected):
    got = S.extract_rsgi_headers(raw)
    assert got == expected
    assert all(type(name) is bytes and type(value) is bytes for name, value in got)


def test_well_known_texts_are_the_shared_objects():
    first = S.extract_rsgi_headers({'host': 'example.org', 'connection': 'keep-alive'})
    second = S.extract_rsgi_headers([('host', 'other'), ('connection', 'keep-alive')])
    assert first[0][0] is second[0][0] and first[1][1] is second[1][1]
    name = b'raw-name'
    assert S.extract_rsgi_headers([(name, 'x')])[0][0] is name


def test_a_list_is_walked_at_its_current_length():
    pairs = [('a', 'b')]

    class Appending:
        def __str__(self):
            if len(pairs) < 3:
                pairs.append(('late', 'x'))
            return 'v'
    pairs[0] = ('a', Appending())
    assert [name for name, _ in S.extract_rsgi_headers(pairs)] == [b'a', b'late']


@pytest.mark.parametrize('raw, error, message', [
    ([('\u20ac', 'x')], UnicodeEncodeError, None),
    ([('only',)], IndexError, 'tuple index out of range'),
    ([5], TypeError, "'int' object is not subscriptable"),
    (5, TypeError, "'int' object is not iterable"),
    (Items(5), TypeError, "'int' object is not iterable"),
])
def test_extract_failures(raw, error, message):
    with pytest.raises(error, match=exact(message) if message else None) as info:
        S.extract_rsgi_headers(raw)
    assert traceback_entries(info.value)[-1][0].co_name == 'skelvane.scribe.extract_rsgi_headers'


def test_a_failing_items_lookup_propagates():
    class Broken:
        @property
        def items(self):
            raise KeyError('no items')
    with pytest.raises(KeyError):
        S.extract_rsgi_headers(Broken())


class Scope:
    def __init__(self, path='/p', query_string='a=1', headers=(), method='GET'):
        self.path, self.query_string, self.headers, self.method = path, query_string, headers, method


def test_instantiate():
    protocol = object()
    scope = Scope('/caf\u00e9', 'q=\u00e9', {'host': 'h'}, 'get')
    request = S.instantiate_rsgi_request(scope, protocol)
    assert type(request) is Request
    assert (request.method, request.raw_path, request.raw_query) == ('get', b'/caf\xc3\xa9', b'q=\xe9')
    assert request._raw_headers == [(b'host', b'h')] and request.scope is scope
    assert type(request.content) is RSGIContent and request.content.protocol is protocol


@pytest.mark.parametrize('path, raw_path', [
    ('/items/42', b'/items/42'),
    ('/', b'/'),
    ('', b''),
    # The server decoded the path; "%" is escaped again for the router's one decoding.
    ('/hello/%41', b'/hello/%2541'),
    ('/files/%2e%2e/%2e%2e/etc/passwd', b'/files/%252e%252e/%252e%252e/etc/passwd'),
    ('/a%', b'/a%25'),
    # Bytes no request target holds in its path.
    ('/a b', b'/a%20b'),
    ('/items/42\n', b'/items/42%0A'),
    ('/x\r\ny\x00z\x7f\t', b'/x%0D%0Ay%00z%7F%09'),
    ('/what?/why#', b'/what%3F/why%23'),
    # Kept as they came: UTF-8 of other characters, and what the server merged.
    ('/caf\u00e9/\u20ac', b'/caf\xc3\xa9/\xe2\x82\xac'),
    ("/a/b;c=d/e+f/(g)/[h]/{i}/<j>/'k'/\"l\"/|^`~!$&*,=:@", b"/a/b;c=d/e+f/(g)/[h]/{i}/<j>/'k'/\"l\"/|^`~!$&*,=:@"),
])
def test_the_raw_path_is_the_decoded_path_escaped_again(path, raw_path):
    assert S.instantiate_rsgi_request(Scope(path=path), None).raw_path == raw_path
    assert S._rsgi_raw_path(path) == raw_path  # what the application layer routes by


@pytest.mark.parametrize('path, error', [(None, TypeError), ('/\ud800', UnicodeEncodeError), (b'/', TypeError)])
def test_a_path_without_utf8_form_is_refused(path, error):
    with pytest.raises(error):
        S._rsgi_raw_path(path)


@pytest.mark.parametrize('decoded, value', [
    ('/hello/%41', '%41'),
    ('/hello/%', '%'),
    ('/hello/100%25', '100%25'),
    ('/hello/a b\u00e9', 'a b\u00e9'),
    ('/hello/?#', '?#'),
    ('/hello/\ufffd', '\ufffd'),
])
def test_the_router_gives_back_the_path_the_server_decoded(decoded, value):
    router = RadixRouter()
    router.add_route(b'GET', b'/hello/{name}', 'hello', ['name'])
    router.add_route(b'GET', b'/items/{id:int}', 'item', ['id'])
    raw_path = S.instantiate_rsgi_request(Scope(path=decoded), None).raw_path
    assert router.get_match(b'GET', raw_path) == ('hello', {'name': value})
    assert router.get_match(b'GET', S.instantiate_rsgi_request(Scope(path='/items/42\n'), None).raw_path) is None


@pytest.mark.parametrize('query', [None, ''])
def test_no_query_is_the_shared_empty_bytes(query):
    first = S.instantiate_rsgi_request(Scope(query_string=query), None).raw_query
    assert first == b'' and first is S.instantiate_rsgi_request(Scope(query_string=''), None).raw_query


@pytest.mark.parametrize('scope, error, message', [
    (Scope(path=b'/'), TypeError, 'Expected str, got bytes'),
    (Scope(path=None), TypeError, 'bad argument type for built-in operation'),
    (Scope(path='/\ud800'), UnicodeEncodeError, None),
    (Scope(query_string=5), TypeError, 'Expected str, got int'),
    (Scope(query_string='\u20ac'), UnicodeEncodeError, None),
    (Scope(method=b'GET'), TypeError, 'Expected str, got bytes'),
    (object(), AttributeError, "'object' object has no attribute 'path'"),
])
def test_instantiate_failures(scope, error, message):
    with pytest.raises(error, match=exact(message) if message else None):
        S.instantiate_rsgi_request(scope, None)


def test_a_wrong_method_is_reported_after_the_headers_were_built():
    seen = []

    class Watched:
        def items(self):
            seen.append('headers')
            return []
    with pytest.raises(TypeError):
        S.instantiate_rsgi_request(Scope(headers=Watched(), method=1), None)
    assert seen == ['headers']


@pytest.mark.parametrize('call, message', [
    (lambda: S.extract_rsgi_headers({}, {}), 'extract_rsgi_headers() takes exactly 1 positional argument (2 given)'),
    (lambda: S.extract_rsgi_headers(), 'extract_rsgi_headers() takes exactly 1 positional argument (0 given)'),
    (lambda: S.instantiate_rsgi_request(scope=Scope()),
     'instantiate_rsgi_request() takes exactly 2 positional arguments (1 given)'),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError, match=exact(message)):
        call()
