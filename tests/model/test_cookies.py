"""Cookie and its set-cookie header value (RFC 6265): attributes in order, IMF-fixdate dates,
the refusal of anything that would break the header, parsing back and pickling."""
import datetime
import pickle

import pytest

import skelvane.cookies as K
from support import exact

UTC = datetime.timezone.utc
MOMENT = datetime.datetime(1994, 11, 6, 8, 49, 37)


def test_constructor_defaults_and_fields():
    cookie = K.Cookie('sid', 'v')
    assert (cookie.name, cookie.value, cookie.expires, cookie.domain, cookie.path, cookie.http_only,
            cookie.secure, cookie.max_age, cookie.same_site) == ('sid', 'v', None, None, None, False, False, -1, None)
    cookie.http_only = 'yes'
    assert cookie.http_only is True


@pytest.mark.parametrize('field, value, error, message', [
    ('name', b'sid', TypeError, 'Expected str, got bytes'),
    ('expires', '2024-01-01', TypeError, 'Cannot convert str to datetime.datetime'),
    ('expires', datetime.date(2024, 1, 1), TypeError, 'Cannot convert datetime.date to datetime.datetime'),
    ('max_age', 2**63, OverflowError, None),
    ('max_age', 1.5, TypeError, None),
])
def test_fields_refuse_wrong_types(field, value, error, message):
    cookie = K.Cookie('sid', 'v')
    with pytest.raises(error, match=exact(message) if message else None):
        setattr(cookie, field, value)
    assert (cookie.name, cookie.expires, cookie.max_age) == ('sid', None, -1)


@pytest.mark.parametrize('cookie, header', [
    (K.Cookie('sid', 'abc'), b'sid=abc'),
    (K.Cookie('sid', None), b'sid='),
    (K.Cookie('sid', 'é "quoted", spaced'), 'sid=é "quoted", spaced'.encode()),
    (K.Cookie('a', 'b', expires=MOMENT, domain='example.org', path='/app', http_only=True, secure=True,
              max_age=0, same_site='Strict'),
     b'a=b; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=0; Domain=example.org; Path=/app; Secure; HttpOnly;'
     b' SameSite=Strict'),
    (K.Cookie('a', 'b', domain='', path='', same_site=''), b'a=b'),
    (K.Cookie('a', 'b', max_age=2**40, secure=True), b'a=b; Max-Age=1099511627776; Secure'),
])
def test_set_cookie_value(binder, cookie, header):
    assert K.write_cookie_for_response(cookie) == header
    assert binder.write_cookie_for_response(cookie) == header


@pytest.mark.parametrize('moment, text', [
    (MOMENT, b'Sun, 06 Nov 1994 08:49:37 GMT'),
    (datetime.datetime(2024, 2, 29, 23, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=-2))),
     b'Fri, 01 Mar 2024 01:30:00 GMT'),
    (datetime.datetime(1, 1, 1, tzinfo=UTC), b'Mon, 01 Jan 0001 00:00:00 GMT'),
    (datetime.datetime(9999, 12, 31, 23, 59, 59, 999999), b'Fri, 31 Dec 9999 23:59:59 GMT'),
    (datetime.datetime(1969, 12, 31, 12), b'Wed, 31 Dec 1969 12:00:00 GMT'),
])
def test_cookie_dates_are_imf_fixdates_in_utc(moment, text):
    assert K.datetime_to_cookie_format(moment) == text


def test_every_day_of_a_week_is_named_as_datetime_names_it():
    for day in range(7):
        moment = datetime.datetime(2000, 1, 1 + day)
        assert K.datetime_to_cookie_format(moment) == moment.strftime('%a, %d %b %Y %H:%M:%S GMT').encode()


def test_cookie_dates_refuse_what_is_not_a_datetime():
    class Shifty(datetime.datetime):
        def utcoffset(self):
            return datetime.timedelta(hours=1)

        def __sub__(self, other):
            return 'not a datetime'

    with pytest.raises(TypeError, match=exact('Cannot convert str to datetime.datetime')):
        K.datetime_to_cookie_format(Shifty(2024, 1, 1))
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'utcoffset'"):
        K.datetime_to_cookie_format(None)


CONTROLS = ['\r', '\n', '\r\n', '\x00', '\t', '\x1f', '\x7f', '\x85', '\x9f']


@pytest.mark.parametrize('field', ['value', 'domain', 'path', 'same_site'])
@pytest.mark.parametrize('bad', CONTROLS + [';', 'x; HttpOnly'], ids=repr)
def test_line_breaks_controls_and_semicolons_are_refused(binder, field, bad):
    cookie = K.Cookie(**{'name': 'sid', 'value': 'v', field: f'ok{bad}Set-Cookie: evil=1'})
    message = f"Cookie {field} contains a control character or ';'"
    for write in (K.write_cookie_for_response, binder.write_cookie_for_response):
        with pytest.raises(ValueError, match=exact(message)):
            write(cookie)


@pytest.mark.parametrize('name', ['', 'a b', 'a=b', 'a;b', 'a,b', 'a"b', 'a\r\nb', 'é', 'a\x00', '(a)', None])
def test_names_that_are_not_tokens_are_refused(name):
    with pytest.raises(ValueError, match='^Cookie name is not a token'):
        K.write_cookie_for_response(K.Cookie(name, 'v'))


@pytest.mark.parametrize('name', ["!#$%&'*+-.^_`|~", 'Az09'])
def test_every_token_character_is_a_name(name):
    assert K.write_cookie_for_response(K.Cookie(name, '')) == name.encode() + b'='


@pytest.mark.parametrize('value', ['\xa0', '\u2028', 'ü', '\U0001f36a'])
def test_characters_beyond_the_controls_are_kept(value):
    assert K.write_cookie_for_response(K.Cookie('a', value)) == b'a=' + value.encode()


def test_writing_holds_the_fields_while_the_date_runs_code():
    class Meddling(datetime.datetime):
        def utcoffset(self):
            cookie.value = None
            cookie.name = None
            return None

    cookie = K.Cookie('sid', 'kept', expires=Meddling(2020, 5, 5))
    assert K.write_cookie_for_response(cookie) == b'sid=kept; Expires=Tue, 05 May 2020 00:00:00 GMT'


def test_none_is_no_cookie(binder):
    for write in (K.write_cookie_for_response, binder.write_cookie_for_response):
        with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'name'"):
            write(None)


@pytest.mark.parametrize('cookie', [
    K.Cookie('sid', 'abc'),
    K.Cookie('a', 'é', expires=datetime.datetime(2030, 1, 2, 3, 4, 5, tzinfo=UTC), domain='x.org', path='/',
             http_only=True, secure=True, max_age=60, same_site='Lax'),
])
def test_parse_cookie_reads_back_what_was_written(cookie):
    for text in (K.write_cookie_for_response(cookie), K.write_cookie_for_response(cookie).decode()):
        parsed = K.parse_cookie(text)
        assert [getattr(parsed, name) for name in FIELDS] == [getattr(cookie, name) for name in FIELDS]


FIELDS = ['name', 'value', 'expires', 'domain', 'path', 'same_site', 'http_only', 'secure', 'max_age']


def test_parse_cookie_is_lenient_with_attributes():
    parsed = K.parse_cookie(' a = b ;HTTPONLY; max-age=-5; expires=not a date; Unknown=1; secure ')
    assert (parsed.name, parsed.value, parsed.http_only, parsed.max_age, parsed.expires, parsed.secure) == (
        'a', 'b', True, 0, None, True)
    assert K.parse_cookie('a=b; Max-Age=99999999999999999999').max_age == -1
    assert K.parse_cookie('a=b; Expires=Mon, 30 Feb 2024 00:00:00 GMT').expires is None


@pytest.mark.parametrize('text, error', [('no pair', ValueError), (b'a=\xff', UnicodeDecodeError), (5, TypeError)])
def test_parse_cookie_refuses(text, error):
    with pytest.raises(error):
        K.parse_cookie(text)


def test_clone_copies_every_field(binder):
    cookie = K.Cookie('a', 'b', MOMENT, 'd', '/p', True, False, 3, 'None')
    for copy in (cookie.clone(), binder.clone(cookie)):
        assert copy is not cookie and type(copy) is K.Cookie
        assert [getattr(copy, name) for name in FIELDS] == [getattr(cookie, name) for name in FIELDS]


def test_clone_override_is_used_through_the_table(binder):
    class Counted(K.Cookie):
        def clone(self):
            return K.Cookie('copied', 'by override')

    assert binder.clone(Counted('a', 'b')).name == 'copied'


def test_cookie_roundtrips_through_pickle():
    cookie = K.Cookie('a', 'b', MOMENT, 'd', '/p', True, True, -1, 'Lax')
    copy = pickle.loads(pickle.dumps(cookie))
    assert [getattr(copy, name) for name in FIELDS] == [getattr(cookie, name) for name in FIELDS]
