"""URL and its join, and the exception classes: statuses, bases and pickling."""
import pickle

import pytest

import skelvane.exceptions as E
import skelvane.url as U
from support import exact


@pytest.mark.parametrize('base, other, joined', [
    (b'http://host/a/b', b'c', b'http://host/a/c'),
    (b'http://host/a/b', b'../x?q=1', b'http://host/x?q=1'),
    (b'http://host/a', b'https://other/', b'https://other/'),
])
def test_join(binder, base, other, joined):
    assert U.URL(base).join(U.URL(other)).value == joined
    assert binder.join(U.URL(base), U.URL(other)).value == joined


def test_url_value_is_read_only_bytes():
    url = U.URL(b'/x')
    assert repr(url) == "URL(b'/x')"
    with pytest.raises(AttributeError):
        url.value = b'/y'
    with pytest.raises(TypeError, match=exact("Argument 'value' has incorrect type (expected bytes, got str)")):
        U.URL('/x')
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'value'"):
        url.join(None)


def test_join_override_result_must_be_a_url(binder):
    class Odd(U.URL):
        def join(self, other):
            return 'not a url'

    with pytest.raises(TypeError, match=exact('Cannot convert str to skelvane.url.URL')):
        binder.join(Odd(b'/'), U.URL(b'x'))


@pytest.mark.parametrize('cls, status, base', [
    (E.BadRequest, 400, E.HTTPException),
    (E.BadRequestFormat, 400, E.BadRequest),
    (E.NotFound, 404, E.HTTPException),
    (E.UnsupportedMediaType, 415, E.HTTPException),
    (E.UnprocessableEntity, 422, E.HTTPException),
    (E.InternalServerError, 500, E.HTTPException),
])
def test_http_exceptions_carry_their_status(cls, status, base):
    error = cls('why')
    assert issubclass(cls, base) and cls.__module__ == 'skelvane.exceptions'
    assert (error.status, error.message, str(error)) == (status, 'why', 'why')
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), copy.status, copy.message) == (cls, status, 'why')
    assert cls().message is None


def test_http_exception_takes_a_status_and_a_message():
    error = E.HTTPException(418, 'teapot')
    assert (error.status, error.message, error.args) == (418, 'teapot', (418, 'teapot'))
    assert str(error) == 'teapot'
    assert repr(error) == "HTTPException(418, 'teapot')"
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.status, copy.message) == (418, 'teapot')
    with pytest.raises(TypeError, match='takes at least 1 positional argument'):
        E.HTTPException()


@pytest.mark.parametrize('error, text', [
    (E.HTTPException(404, 'nothing here'), 'nothing here'),
    (E.HTTPException(500), ''),
    (E.NotFound(), ''),
    (E.BadRequestFormat('not JSON'), 'not JSON'),
    (E.HTTPException(400, 42), '42'),
])
def test_str_of_an_http_exception_is_its_message(error, text):
    assert str(error) == text


@pytest.mark.parametrize('cls', [E.MessageAborted, E.InvalidArgument, E.InvalidOperation, E.FailedRequestError,
                                 E.InvalidExceptionHandler])
def test_other_exceptions_are_plain(cls):
    assert cls.__bases__ == (Exception,)
    assert pickle.loads(pickle.dumps(cls('x', 1))).args == ('x', 1)
