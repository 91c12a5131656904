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


def child_env(module):
    """The environment of a fresh interpreter that imports the same build as `module` (a
    skelvane module) and these helpers."""
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(module.__file__)))
    tests = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (package_parent, tests, env.get("PYTHONPATH")) if p)
    return env
