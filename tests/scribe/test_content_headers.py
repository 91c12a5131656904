"""set_headers_for_response_content: content-type, then content-length or
transfer-encoding, added through the message's _add_header."""
import pytest

import skelvane.scribe as S
from skelvane.contents import Content
from skelvane.messages import Response
from support import exact, traceback_entries

OCTET = b'application/octet-stream'


def content(type_, length, data=b''):
    body = Content(None, data)
    body.type, body.length = type_, length
    return body


@pytest.mark.parametrize('body, added', [
    (None, [(b'content-length', b'0')]),
    (content(None, 12), [(b'content-type', OCTET), (b'content-length', b'12')]),
    (content(b'', 12), [(b'content-type', OCTET), (b'content-length', b'12')]),
    (content(b'text/plain', 0), [(b'content-type', b'text/plain'), (b'content-length', b'0')]),
    (content(b'x/y', -1), [(b'content-type', b'x/y'), (b'transfer-encoding', b'chunked')]),
    (content(b'x/y', 2**62), [(b'content-type', b'x/y'), (b'content-length', str(2**62).encode())]),
], ids=['none', 'type None', 'empty type', 'length 0', 'unknown length', 'large length'])
def test_headers_added(body, added):
    response = Response(200, [(b'x', b'1')], body)
    S.set_headers_for_response_content(response)
    assert response._raw_headers == [(b'x', b'1')] + added


def test_no_content_creates_the_list():
    response = Response(200, None, None)
    S.set_headers_for_response_content(response)
    assert response._raw_headers == [(b'content-length', b'0')]


@pytest.mark.parametrize('body', [None, content(b'a/b', 5), content(b'a/b', -1)], ids=['none', 'known', 'unknown'])
def test_writing_twice_gives_the_same_headers(body):
    response = Response(200, [(b'x', b'1')], body)
    S.set_headers_for_response_content(response)
    once = list(response._raw_headers)
    S.set_headers_for_response_content(response)
    assert response._raw_headers == once


@pytest.mark.parametrize('held', [
    [(b'content-length', b'999')],
    [(b'Content-Length', b'1'), (b'CONTENT-LENGTH', b'2')],
    [(b'transfer-encoding', b'chunked')],
    [(b'Transfer-Encoding', b'gzip, chunked'), (b'content-length', b'7')],
], ids=['length', 'lengths in any case', 'chunked', 'both'])
@pytest.mark.parametrize('body, framing', [
    (None, [(b'content-length', b'0')]),
    (content(b'a/b', 5), [(b'content-type', b'a/b'), (b'content-length', b'5')]),
    (content(b'a/b', -1), [(b'content-type', b'a/b'), (b'transfer-encoding', b'chunked')]),
], ids=['no content', 'known length', 'unknown length'])
def test_framing_headers_held_by_the_response_give_way_to_the_computed_one(held, body, framing):
    response = Response(200, [(b'x', b'1'), *held, (b'y', b'2')], body)
    S.set_headers_for_response_content(response)
    assert response._raw_headers == [(b'x', b'1'), (b'y', b'2')] + framing


@pytest.mark.parametrize('name', [b'content-type', b'Content-Type'])
def test_a_content_type_held_by_the_response_is_kept(name):
    response = Response(200, [(name, b'text/csv')], content(b'a/b', 3))
    S.set_headers_for_response_content(response)
    assert response._raw_headers == [(name, b'text/csv'), (b'content-length', b'3')]


@pytest.mark.parametrize('status', [100, 101, 103, 199, 204, 304])
@pytest.mark.parametrize('body', [None, content(b'a/b', 5), content(b'a/b', -1)], ids=['none', 'known', 'unknown'])
def test_a_status_without_body_gets_no_content_headers(status, body):
    response = Response(status, None, body)
    S.set_headers_for_response_content(response)
    assert response._raw_headers is None
    held = Response(status, [(b'content-length', b'5'), (b'content-type', b'a/b'), (b'transfer-encoding', b'x')],
                    body)
    S.set_headers_for_response_content(held)
    assert held._raw_headers == [(b'content-type', b'a/b')]


@pytest.mark.parametrize('status', [200, 205, 206, 303, 305, 404])
def test_statuses_with_a_body_get_their_content_headers(status):
    response = Response(status, None, content(b'a/b', 5))
    S.set_headers_for_response_content(response)
    assert response._raw_headers == [(b'content-type', b'a/b'), (b'content-length', b'5')]


def test_header_methods_of_a_subclass_are_called():
    class Recording(Response):
        def remove_header(self, name):
            self.seen = getattr(self, 'seen', []) + [('remove', name)]

        def _has_header(self, name):
            self.seen = getattr(self, 'seen', []) + [('has', name)]
            return True

    response = Recording(200, [(b'content-length', b'9')], content(b'a/b', 5))
    S.set_headers_for_response_content(response)
    assert response.seen == [('remove', b'content-length'), ('remove', b'transfer-encoding'),
                             ('has', b'content-type')]
    assert response._raw_headers == [(b'content-length', b'9'), (b'content-length', b'5')]


def test_known_content_type_is_the_shared_object():
    known = content(bytes(b'application/json'), 1)
    unknown_type = b'application/x-unknown' + b''
    unknown = content(unknown_type, 1)
    first, second = Response(200), Response(200)
    first.content, second.content = known, content(b'application/' + b'json', 1)
    S.set_headers_for_response_content(first)
    S.set_headers_for_response_content(second)
    assert first._raw_headers[0][1] is second._raw_headers[0][1]
    response = Response(200, None, unknown)
    S.set_headers_for_response_content(response)
    assert response._raw_headers[0][1] is unknown_type


def test_a_content_type_that_is_not_bytes_is_refused_before_any_header():
    response = Response(200, None, content('text/plain', 3))
    with pytest.raises(TypeError, match=exact('Expected bytes, got str')):
        S.set_headers_for_response_content(response)
    assert response._raw_headers is None


def test_a_subclass_override_of_add_header_is_called():
    class Recording(Response):
        def _add_header(self, name, value):
            self.seen = getattr(self, 'seen', []) + [(name, value)]

    response = Recording(201, None, content(b'a/b', 5))
    S.set_headers_for_response_content(response)
    assert response.seen == [(b'content-type', b'a/b'), (b'content-length', b'5')]
    assert response._raw_headers is None


def test_a_failing_add_header_stops_and_keeps_what_was_added():
    class Failing(Response):
        def _add_header(self, name, value):
            if name == b'content-length':
                raise OSError('full')
            Response._add_header(self, name, value)

    response = Failing(200, None, content(b'a/b', 5))
    with pytest.raises(OSError, match='full') as info:
        S.set_headers_for_response_content(response)
    assert response._raw_headers == [(b'content-type', b'a/b')]
    names = [code.co_name for code, _ in traceback_entries(info.value)]
    assert 'skelvane.scribe.set_headers_for_response_content' in names


def test_a_content_whose_truth_fails():
    class Falsy(Content):
        def __bool__(self):
            return False

    class Broken(Content):
        def __bool__(self):
            raise ValueError('no truth')

    response = Response(200, None, Falsy(b'a/b', b'xyz'))
    S.set_headers_for_response_content(response)
    assert response._raw_headers == [(b'content-length', b'0')]
    with pytest.raises(ValueError, match='no truth'):
        S.set_headers_for_response_content(Response(200, None, Broken(b'a/b', b'')))


@pytest.mark.parametrize('args, error, message', [
    ((), TypeError, 'set_headers_for_response_content() takes exactly 1 positional argument (0 given)'),
    ((5,), TypeError, "Argument 'message' has incorrect type (expected skelvane.messages.Response, got int)"),
    ((None,), AttributeError, "'NoneType' object has no attribute 'content'"),
])
def test_argument_errors(args, error, message):
    with pytest.raises(error, match=exact(message)):
        S.set_headers_for_response_content(*args)
