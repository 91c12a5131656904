"""Helpers shared by the test files, also those that a child interpreter loads by path (the
child's PYTHONPATH holds this folder)."""

import os
import re


class Bytes(bytes):
    pass


class Str(str):
    pass


class List(list):
    pass


class Dict(dict):
    pass


def exact(text):
    """A regular expression matching `text` alone, for pytest.raises(match=...)."""
    return "^" + re.escape(text) + "$"


def outcome(call, *args):
    """The result of the call, or the ordinary exception it raised (never SystemError)."""
    try:
        return call(*args)
    except AssertionError:
        raise
    except Exception as error:
        assert not isinstance(error, SystemError), repr(error)
        return error


def traceback_entries(error):
    """(code object, line) of each entry of an exception's traceback, outermost first."""
    found, tb = [], error.__traceback__
    while tb is not None:
        found.append((tb.tb_frame.f_code, tb.tb_lineno))
        tb = tb.tb_next
    return found


def native_test_modules(module):
    """The folder of the native modules built for the tests only, beside the build of `module`
    (a skelvane module)."""
    return os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(module.__file__)))),
                        "test_modules")


def child_env(module):
    """The environment of a fresh interpreter that imports the same build as `module` (a
    skelvane module), these helpers and the native modules built for the tests."""
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(module.__file__)))
    tests = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        p for p in (package_parent, tests, native_test_modules(module), env.get("PYTHONPATH")) if p)
    return env
