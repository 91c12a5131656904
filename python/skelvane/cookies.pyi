from datetime import datetime
from typing import Any

class Cookie:
    """A cookie a response sets: name and value, with its Expires, Max-Age, Domain, Path, Secure, HttpOnly and SameSite attributes."""

    name: str | None
    value: str | None
    expires: datetime | None
    domain: str | None
    path: str | None
    same_site: str | None
    http_only: bool
    secure: bool
    max_age: int
    def __init__(self, name: str | None, value: str | None, expires: datetime | None = None, domain: str | None = None,
                 path: str | None = None, http_only: object = False, secure: object = False, max_age: int = -1,
                 same_site: str | None = None) -> None: ...
    def clone(self) -> Cookie:
        """A new Cookie with the same name, value and attributes."""
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

def datetime_to_cookie_format(value: datetime) -> bytes:
    """The date of a cookie's Expires attribute: bytes such as b'Sun, 06 Nov 1994 08:49:37 GMT'."""
def write_cookie_for_response(cookie: Cookie) -> bytes:
    """The set-cookie header value of a cookie, as bytes. A name that is not a token, or a value or attribute holding ';' or a control character, is refused with ValueError."""
def parse_cookie(value: bytes | str) -> Cookie:
    """A Cookie read from a set-cookie header value (str, or bytes of UTF-8 text)."""
