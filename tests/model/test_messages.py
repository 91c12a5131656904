"""Message, Request and Response: fields, header operations over the raw list, the native
method table and its dispatch to Python overrides, and the request entries."""
import pickle

import pytest

import skelvane.contents as C
import skelvane.messages as M
from support import List, exact

# The Message table in slot order, with arguments for a call of each slot.
SLOTS = [
    ('get_headers', (b'X-A',)),
    ('get_first_header', (b'x-a',)),
    ('get_single_header', (b'x-b',)),
    ('remove_header', (b'X-A',)),
    ('_has_header', (b'x-b',)),
    ('has_header', (b'x-c',)),
    ('_add_header', (b'x-c', b'3')),
    ('_add_header_if_missing', (b'x-a', b'9')),
    ('add_header', (b'x-d', b'4')),
    ('set_header', (b'x-a', b'5')),
    ('content_type', ()),
    ('remove_headers', ([b'x-a', b'X-B'],)),
    ('get_headers_tuples', (b'x-a',)),
    ('init_prop', ('content', C.Content(b'a/b', b''))),
    ('with_content', (C.Content(b'text/xml', b'<a/>'),)),
    ('has_body', ()),
    ('declares_content_type', (b'application/JSON',)),
    ('declares_json', ()),
    ('declares_xml', ()),
]


def sample_headers():
    return [(b'X-A', b'1'), (b'x-b', b'2'), (b'x-a', b'3'), (b'content-type', b'application/json; charset=utf-8')]


def sample(cls):
    if cls is M.Request:
        return M.Request('GET', b'/', None, sample_headers())
    return cls(200, sample_headers()) if cls is M.Response else cls(sample_headers())


# --- construction and fields ---------------------------------------------------------------

@pytest.mark.parametrize('status', [100, 101, 200, 204, 304, 451, 599])
def test_response_takes_every_status_code(status):
    assert M.Response(status).status == status


def test_response_keeps_what_it_is_given():
    headers = [(b'a', 'not bytes'), 'not a pair']
    content = C.Content(b'text/plain', b'hi')
    response = M.Response(204, headers, content)
    assert response.status == 204
    assert response._raw_headers is headers  # kept as given: no copy, no check of the items
    assert response.content is content
    assert (M.Response(200)._raw_headers, M.Response(200).content) == (None, None)


@pytest.mark.parametrize('make, error, message', [
    (lambda: M.Response('200'), TypeError, "'str' object cannot be interpreted as an integer"),
    (lambda: M.Response(2**31), OverflowError, None),
    (lambda: M.Response(99), ValueError, 'Response status must be in 100-599, not 99'),
    (lambda: M.Response(600), ValueError, 'Response status must be in 100-599, not 600'),
    (lambda: M.Response(-200), ValueError, 'Response status must be in 100-599, not -200'),
    (lambda: M.Response(200, List()), TypeError,
     'Argument \'headers\' has incorrect type (expected list, got List)'),
    (lambda: M.Response(200, None, b'body'), TypeError,
     "Argument 'content' has incorrect type (expected skelvane.contents.Content, got bytes)"),
    (lambda: M.Request(b'GET', b'/'), TypeError, "Argument 'method' has incorrect type (expected str, got bytes)"),
])
def test_constructors_refuse_wrong_types(make, error, message):
    with pytest.raises(error, match=exact(message) if message else None):
        make()


@pytest.mark.parametrize('field, value, error, message', [
    ('status', 'x', TypeError, "'str' object cannot be interpreted as an integer"),
    ('status', 2**40, OverflowError, None),
    ('_raw_headers', (), TypeError, 'Expected list, got tuple'),
    ('content', 'text', TypeError, 'Cannot convert str to skelvane.contents.Content'),
])
def test_fields_refuse_wrong_types(field, value, error, message):
    response = M.Response(200, [], None)
    with pytest.raises(error, match=exact(message) if message else None):
        setattr(response, field, value)
    assert (response.status, response._raw_headers, response.content) == (200, [], None)


def test_content_field_takes_any_content_and_none():
    response = M.Response(200)
    for content in (C.RSGIContent(object()), C.TextContent('x'), None):
        response.content = content
        assert response.content is content
    del response.content
    assert response.content is None


# --- header operations ---------------------------------------------------------------------

def test_add_header_creates_the_list_when_there_is_none():
    response = M.Response(200)
    response._add_header(b'Content-Type', b'text/plain')
    response.add_header(b'x', b'1')
    assert response._raw_headers == [(b'Content-Type', b'text/plain'), (b'x', b'1')]


def test_queries_ignore_ascii_case_and_skip_names_that_are_not_bytes():
    message = M.Message([('x-a', b'text'), (b'X-A', b'1'), [b'x-A', b'2'], (b'x-\xc1', b'3')])
    assert message.get_headers(b'x-a') == (b'1', b'2')
    assert message.get_first_header(b'X-a') == b'1'
    assert message.get_headers_tuples(b'x-a') == [(b'X-A', b'1'), [b'x-A', b'2']]
    assert message.get_headers(b'x-\xe1') == ()  # only A-Z fold
    assert message.get_headers(None) == () and not message.has_header(None)


def test_get_single_header_wants_exactly_one():
    message = M.Message(sample_headers())
    assert message.get_single_header(b'X-B') == b'2'
    with pytest.raises(ValueError, match='more than one'):
        message.get_single_header(b'x-a')
    with pytest.raises(ValueError, match='does not contain one'):
        message.get_single_header(b'x-z')


def test_changes_keep_the_order_of_the_other_headers():
    message = M.Message(sample_headers())
    message.set_header(b'x-a', b'new')
    assert message._raw_headers[:2] == [(b'x-b', b'2'), (b'content-type', b'application/json; charset=utf-8')]
    assert message._raw_headers[-1] == (b'x-a', b'new')
    message._add_header_if_missing(b'X-B', b'ignored')
    message._add_header_if_missing(b'x-new', b'added')
    message.remove_headers([b'content-type', b'X-A'])
    assert message._raw_headers == [(b'x-b', b'2'), (b'x-new', b'added')]


@pytest.mark.parametrize('headers, error', [
    ([(b'only-name',)], IndexError),
    ([42], TypeError),
])
def test_malformed_stored_headers_fail_as_python_would(headers, error):
    message = M.Message(headers)
    for call in (lambda: message.get_headers(b'x'), lambda: message.remove_header(b'x'),
                 lambda: message.has_header(b'x')):
        with pytest.raises(error):
            call()


def test_removal_survives_pairs_that_change_the_list_while_read():
    storage = []

    class Meddling(list):
        def __getitem__(self, index):
            storage.clear()  # empties the list being scanned
            return super().__getitem__(index)

    storage.extend([(b'x', b'1'), Meddling([b'x', b'2']), (b'x', b'3')])
    message = M.Message(storage)
    message.remove_header(b'x')
    assert message._raw_headers == []


@pytest.mark.parametrize('headers, content, expected', [
    ([(b'Content-Type', b'Application/Problem+JSON ; q=1')], None, ('json', b'application/problem+json')),
    ([], C.Content(b'text/xml; charset=utf-8', b''), ('xml', b'text/xml')),
    ([(b'content-type', b'application/xml')], C.JSONContent(1), ('xml', b'application/xml')),
    ([], C.Content(None, b''), (None, None)),
])
def test_declared_content_type_comes_from_the_headers_then_the_content(headers, content, expected):
    kind, media = expected
    message = M.Message(headers, content)
    assert message.declares_json() is (kind == 'json')
    assert message.declares_xml() is (kind == 'xml')
    if media is not None:
        assert message.declares_content_type(media.upper())
    assert not message.declares_content_type(b'text/plain')


def test_content_helpers():
    message = M.Message()
    assert not message.has_body()
    content = C.Content(b'a/b', b'xyz')
    assert message.with_content(content) is message and message.content is content
    assert message.has_body()
    assert not message.with_content(C.Content(b'a/b', b'')).has_body()
    assert message.with_content(C.StreamedContent(b'a/b', bytes)).has_body()  # unknown length
    message.init_prop('content', C.TextContent('ignored'))
    assert message.content.type == b'a/b'  # set already: left alone
    request = M.Request('GET', b'/')
    request.init_prop('raw_query', b'a=1')
    assert request.raw_query == b'a=1'


# --- the native method table ---------------------------------------------------------------

@pytest.mark.parametrize('cls', [M.Message, M.Request, M.Response])
@pytest.mark.parametrize('index, slot', list(enumerate(SLOTS, 1)), ids=[name for name, _ in SLOTS])
def test_each_slot_of_the_table_is_its_method(binder, cls, index, slot):
    name, args = slot
    through_python, through_table = sample(cls), sample(cls)
    expected = getattr(through_python, name)(*args)
    got = binder.message_slot(index, through_table, *args)
    if expected is through_python:
        assert got is through_table
    else:
        assert got == expected
    assert through_table._raw_headers == through_python._raw_headers
    assert through_table.content is through_python.content


def test_table_dispatches_to_overrides_of_python_subclasses(binder):
    calls = []

    class Audited(M.Response):
        def _add_header(self, name, value):
            calls.append((name, value))
            super()._add_header(name, value.upper())

    response = Audited(200)
    binder.message_slot(7, response, b'x', b'low')
    # add_header and set_header reach _add_header with dispatch allowed as well.
    binder.message_slot(10, response, b'y', b'set')
    response.add_header(b'z', b'py')
    assert calls == [(b'x', b'low'), (b'y', b'set'), (b'z', b'py')]
    assert response._raw_headers == [(b'x', b'LOW'), (b'y', b'SET'), (b'z', b'PY')]


def test_failing_override_is_the_failure_of_the_slot(binder):
    class Refusing(M.Response):
        def _add_header(self, name, value):
            raise LookupError('refused')

        def has_body(self):
            return None

    response = Refusing(200)
    with pytest.raises(LookupError, match='refused'):
        binder.message_slot(7, response, b'x', b'1')
    assert response._raw_headers is None
    assert binder.message_slot(16, response) is False


def test_response_status_is_native(binder):
    assert binder.response_status(M.Response(418)) == 418


# --- acquire_request and release_request ---------------------------------------------------

@pytest.mark.parametrize('acquire', ['python', 'native'])
def test_acquire_request_builds_a_request_and_reads_nothing_of_the_scope(binder, acquire):
    class Scope:
        def __getattr__(self, name):
            raise AssertionError(f'scope.{name} was read')

    scope, headers = Scope(), [(b'host', b'x')]
    call = M.acquire_request if acquire == 'python' else binder.acquire_request
    request = call('GET', b'/p', b'q=1', headers, scope)
    assert type(request) is M.Request
    assert (request.method, request.raw_path, request.raw_query, request.scope) == ('GET', b'/p', b'q=1', scope)
    assert request._raw_headers is headers and request.content is None
    content = C.RSGIContent(object())
    request.content = content
    binder.release_request(request)
    assert request.content is None


@pytest.mark.parametrize('args, message', [
    ((b'GET', b'/', b'', [], None), 'Expected str, got bytes'),
    (('GET', '/', b'', [], None), 'Expected bytes, got str'),
    (('GET', b'/', b'', (), None), 'Expected list, got tuple'),
])
def test_acquire_request_checks_what_native_callers_give(binder, args, message):
    with pytest.raises(TypeError, match=exact(message)):
        binder.acquire_request(*args)


# --- pickling ------------------------------------------------------------------------------

def test_messages_roundtrip_through_pickle():
    response = M.Response(201, [(b'a', b'1')], C.Content(b'text/plain', b'hi'))
    copy = pickle.loads(pickle.dumps(response))
    assert (copy.status, copy._raw_headers, copy.content.body) == (201, [(b'a', b'1')], b'hi')
    request = pickle.loads(pickle.dumps(M.Request('POST', b'/x', None, [], {'type': 'http'})))
    assert (request.method, request.raw_path, request.raw_query, request.scope) == ('POST', b'/x', None,
                                                                                    {'type': 'http'})
