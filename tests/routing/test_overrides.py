"""Python subclasses: overrides of insert/match reached from the router, and the native method tables.

The method tables are published on the classes for native callers of other modules; the tests at
the end call through them with ctypes, in a child interpreter, the way such a caller would.
"""

import ctypes

import pytest

import skelvane.routing as R


class RecordingTree(R.RadixTree):
    def __init__(self):
        super().__init__()
        self.calls = []

    def insert(self, pattern, route, param_names=None):
        self.calls.append(("insert", pattern, route, param_names))
        return super().insert(pattern, route, param_names)

    def match(self, path):
        self.calls.append(("match", path))
        return super().match(path)


class AnsweringTree(R.RadixTree):
    """A tree whose match answers with whatever the test sets."""

    answer = None

    def match(self, path):
        return self.answer


def test_router_reaches_the_overrides_of_a_tree_subclass():
    router = R.RadixRouter()
    tree = router.trees[b"GET"] = RecordingTree()
    names = ["id"]
    assert router.add_route(b"get", b"/u/{id}", "U", names) is None
    router.add_route(b"GET", b"/v", "V")
    assert tree.calls[0] == ("insert", b"/u/{id}", "U", names) and tree.calls[0][3] is names
    assert tree.calls[1] == ("insert", b"/v", "V", None)
    assert router.get_match(b"get", b"/u/1") == ("U", {"id": "1"})
    assert tree.calls[2] == ("match", b"/u/1")


def test_a_subclass_without_overrides_runs_the_native_bodies():
    router = R.RadixRouter()
    router.trees[b"GET"] = type("Plain", (R.RadixTree,), {})()
    router.add_route(b"GET", b"/u/{id:int}", "U", ["id"])
    assert router.get_match(b"GET", b"/u/1") == ("U", {"id": "1"})


def test_an_attribute_on_the_instance_overrides_too():
    router = R.RadixRouter()
    tree = router.trees[b"GET"] = type("Plain", (R.RadixTree,), {})()
    inserted = []
    tree.insert = lambda *args: inserted.append(args)
    tree.match = lambda path: ("instance", {"path": path.decode()})
    router.add_route(b"GET", b"/x", "X")
    assert inserted == [(b"/x", "X", None)] or inserted == [(b"/x", "X")]
    assert router.get_match(b"GET", b"/y") == ("instance", {"path": "/y"})
    assert tree.static_routes == {}


def test_the_result_of_an_insert_override_is_discarded():
    class Returning(R.RadixTree):
        def insert(self, pattern, route, param_names=None):
            return "ignored"

    router = R.RadixRouter()
    router.trees[b"GET"] = Returning()
    assert router.add_route(b"GET", b"/x", "X") is None


@pytest.mark.parametrize("answer", [None, ("r", None), ("r", {"k": "v"})])
def test_a_match_override_result_is_returned(answer):
    router = R.RadixRouter()
    tree = router.trees[b"GET"] = AnsweringTree()
    tree.answer = answer
    assert router.get_match(b"GET", b"/x") is answer


@pytest.mark.parametrize("answer", [5, ["r", None], "r", {"r": None}])
def test_a_match_override_of_the_wrong_type_is_refused(answer):
    router = R.RadixRouter()
    tree = router.trees[b"GET"] = AnsweringTree()
    tree.answer = answer
    with pytest.raises(TypeError):
        router.get_match(b"GET", b"/x")


def test_override_errors_propagate():
    class Failing(R.RadixTree):
        def insert(self, pattern, route, param_names=None):
            raise LookupError("insert failed")

        def match(self, path):
            raise LookupError("match failed")

    router = R.RadixRouter()
    router.trees[b"GET"] = Failing()
    with pytest.raises(LookupError, match="insert failed"):
        router.add_route(b"GET", b"/x", "X")
    with pytest.raises(LookupError, match="match failed"):
        router.get_match(b"GET", b"/x")


def test_a_non_callable_override_fails():
    router = R.RadixRouter()
    tree = router.trees[b"GET"] = type("Plain", (R.RadixTree,), {})()
    tree.match = "not callable"
    with pytest.raises(TypeError):
        router.get_match(b"GET", b"/x")


def test_native_only_methods_are_not_overridable():
    class Shadowing(R.RadixTree):
        def _parse_param_segment(self, seg):
            raise AssertionError("native-only method dispatched")

        def _match_recursive(self, *args):
            raise AssertionError("native-only method dispatched")

    tree = Shadowing()
    tree.insert(b"/u/{id:int}/*", "U", ["id", "rest"])
    assert tree.match(b"/u/1/a") == ("U", {"id": "1", "rest": "a"})


def test_calling_the_base_method_runs_the_native_body():
    class Overriding(R.RadixTree):
        def insert(self, pattern, route, param_names=None):
            raise AssertionError("override called")

        def match(self, path):
            raise AssertionError("override called")

    tree = Overriding()
    R.RadixTree.insert(tree, b"/x/{a}", "X", ["a"])
    assert R.RadixTree.match(tree, b"/x/1") == ("X", {"a": "1"})


def test_router_overrides_can_delegate_to_the_native_bodies():
    class RecordingRouter(R.RadixRouter):
        calls = []

        def add_route(self, method, pattern, route, param_names=None):
            self.calls.append("add_route")
            return super().add_route(method, pattern, route, param_names)

        def get_match(self, method, path):
            self.calls.append("get_match")
            return super().get_match(method, path)

        def freeze(self):
            self.calls.append("freeze")
            return super().freeze()

    router = RecordingRouter()
    router.add_route(b"GET", b"/x/{a}", "X", ["a"])
    router.freeze()
    assert router.get_match(b"GET", b"/x/1") == ("X", {"a": "1"})
    assert R.RadixRouter.get_match(router, b"GET", b"/x/2") == ("X", {"a": "2"})
    assert router.calls == ["add_route", "freeze", "get_match"]


# Native method tables, called through ctypes in a child interpreter.

Object = ctypes.py_object


class OptionalArguments(ctypes.Structure):
    """The optional-argument record: count of the arguments given, then their values."""

    _fields_ = [("count", ctypes.c_int), ("param_names", ctypes.py_object)]


TREE_SLOTS = [
    ("insert", ctypes.PYFUNCTYPE(None, Object, Object, Object, ctypes.c_int, ctypes.c_void_p)),
    ("_parse_param_segment", ctypes.PYFUNCTYPE(Object, Object, Object)),
    ("match", ctypes.PYFUNCTYPE(Object, Object, Object, ctypes.c_int)),
    ("_match_recursive", ctypes.PYFUNCTYPE(Object, Object, Object, Object, ctypes.c_ssize_t, Object)),
]
ROUTER_SLOTS = [
    ("add_route", ctypes.PYFUNCTYPE(None, Object, Object, Object, Object, ctypes.c_int, ctypes.c_void_p)),
    ("get_match", ctypes.PYFUNCTYPE(Object, Object, Object, Object, ctypes.c_int)),
    ("freeze", ctypes.PYFUNCTYPE(None, Object, ctypes.c_int)),
]


def native_table(cls, slots):
    capsules = [value for value in vars(cls).values() if type(value).__name__ == "PyCapsule"]
    assert len(capsules) == 1, f"expected one method table capsule on {cls.__name__}, found {capsules}"
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype, get_name.argtypes = ctypes.c_char_p, [ctypes.py_object]
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    address = get_pointer(capsules[0], get_name(capsules[0]))
    assert address
    entries = (ctypes.c_void_p * len(slots)).from_address(address)
    return {name: prototype(entries[index]) for index, (name, prototype) in enumerate(slots)}


def expect_error(error, call, *args):
    try:
        call(*args)
    except error:
        return
    raise AssertionError(f"{error.__name__} not raised")


def scenario_tree_table():
    table = native_table(R.RadixTree, TREE_SLOTS)
    tree = R.RadixTree()

    parse = table["_parse_param_segment"]
    assert parse(tree, b"{id:int}") == ("id", R._INT_RX) and parse(tree, b"{id:int}")[1] is R._INT_RX
    assert parse(tree, b"<uuid:key>")[1] is R._UUID_RX
    assert parse(tree, b":n:float")[1] is R._FLOAT_RX
    assert parse(tree, b"{rest:path}") == ("rest", "path")
    assert parse(tree, b":slug") == ("slug", None)
    assert parse(tree, b"{}") == ("", None)
    assert parse(tree, b"plain") == ("plain", None)
    expect_error(UnicodeDecodeError, parse, tree, b"{\xff}")
    assert tree.static_routes == {} and tree.root.children == {}

    names = OptionalArguments(1, ["a"])
    table["insert"](tree, b"/p/{x}", "P", 0, ctypes.addressof(names))
    table["insert"](tree, b"/q", "Q", 0, None)
    assert table["match"](tree, b"/p/1", 0) == ("P", {"a": "1"})
    assert table["match"](tree, b"/q", 0) == ("Q", None)
    expect_error(TypeError, table["insert"], tree, None, "N", 0, None)

    recursive = table["_match_recursive"]
    params = {"k": "v"}
    p = tree.root.children[b"p"]
    assert recursive(tree, tree.root, [b"p", b"1"], 0, {}) == ("P", {"a": "1"})
    assert recursive(tree, p, [b"p", b"7"], 1, {}) == ("P", {"a": "7"})
    assert recursive(tree, p, [b"7"], 0, params) == ("P", {"k": "v", "_p_0": "7"})  # counts differ: positional
    assert params == {"k": "v"}
    assert recursive(tree, p, [b"p", b"1", b"2"], 1, {}) is None

    calls = []

    class Sub(R.RadixTree):
        def insert(self, pattern, route, param_names=None):
            calls.append(("insert", pattern, route, param_names))

        def match(self, path):
            calls.append(("match", path))
            return ("override", None)

    sub = Sub()
    table["insert"](sub, b"/x", "X", 0, ctypes.addressof(names))
    assert table["match"](sub, b"/x", 0) == ("override", None)
    assert calls == [("insert", b"/x", "X", ["a"]), ("match", b"/x")]
    calls.clear()
    table["insert"](sub, b"/x", "X", 1, None)
    assert table["match"](sub, b"/x", 1) == ("X", None)
    assert calls == []

    class Wrong(R.RadixTree):
        def match(self, path):
            return 5

    expect_error(TypeError, table["match"], Wrong(), b"/x", 0)


def scenario_router_table():
    table = native_table(R.RadixRouter, ROUTER_SLOTS)
    calls = []

    class Sub(R.RadixRouter):
        def add_route(self, method, pattern, route, param_names=None):
            calls.append(("add_route", method, pattern, route, param_names))

        def get_match(self, method, path):
            calls.append(("get_match", method, path))
            return ("override", None)

        def freeze(self):
            calls.append(("freeze",))

    sub = Sub()
    names = OptionalArguments(1, ["a"])
    table["add_route"](sub, b"get", b"/x/{a}", "X", 0, ctypes.addressof(names))
    assert table["get_match"](sub, b"GET", b"/x/1", 0) == ("override", None)
    table["freeze"](sub, 0)
    assert calls == [("add_route", b"get", b"/x/{a}", "X", ["a"]), ("get_match", b"GET", b"/x/1"), ("freeze",)]
    assert sub.trees == {}

    calls.clear()
    table["add_route"](sub, b"get", b"/x/{a}", "X", 1, ctypes.addressof(names))
    assert table["get_match"](sub, b"GET", b"/x/1", 1) == ("X", {"a": "1"})
    table["freeze"](sub, 1)
    assert calls == []

    plain = R.RadixRouter()
    table["add_route"](plain, b"post", b"/y", "Y", 0, None)
    assert table["get_match"](plain, b"POST", b"/y", 0) == ("Y", None)
    assert table["get_match"](plain, b"GET", b"/y", 0) is None
    table["freeze"](plain, 0)
    expect_error(TypeError, table["add_route"], plain, b"GET", None, "N", 0, None)

    class Wrong(R.RadixRouter):
        def get_match(self, method, path):
            return "not a tuple"

    expect_error(TypeError, table["get_match"], Wrong(), b"GET", b"/", 0)

    class Failing(R.RadixRouter):
        def freeze(self):
            raise LookupError("freeze failed")

    expect_error(LookupError, table["freeze"], Failing(), 0)


@pytest.mark.parametrize("scenario", ["scenario_tree_table", "scenario_router_table"])
def test_native_method_tables(call_isolated, scenario):
    call_isolated(__file__, scenario, timeout=120)
