"""RadixRouter (one tree per method) and RouteMatch (the decoded result holder)."""

import urllib.parse
from types import SimpleNamespace as Route

import pytest

import skelvane.routing as R
from support import Bytes, List, Str, exact


@pytest.fixture
def router():
    return R.RadixRouter()


def test_methods_are_uppercased_on_both_sides(router):
    assert router.add_route(b"get", b"/x", "X") is None
    assert list(router.trees) == [b"GET"]
    assert type(router.trees[b"GET"]) is R.RadixTree
    for method in (b"GET", b"get", b"gEt"):
        assert router.get_match(method, b"/x") == ("X", None)


def test_an_unknown_method_is_no_match_and_adds_no_tree(router):
    router.add_route(b"GET", b"/x", "X")
    assert router.get_match(b"PUT", b"/x") is None
    assert router.get_match(b"HEAD", b"/x") is None  # no fallback to GET
    assert list(router.trees) == [b"GET"]


@pytest.mark.parametrize(
    "registered, asked, found",
    [
        (b"m-search", b"M-Search", True),  # eight bytes: raised to capitals in one word
        (b"PROPPATCH", b"proppatch", True),  # nine bytes
        (b"", b"", True),
        (b"X@", b"x`", False),  # neighbours of the letters are not letters
        (b"X[", b"x{", False),
        (b"\xc9T", b"\xe9t", False),  # bytes above 0x7F keep their case
        (b"GET", b"GETS", False),
        (b"GET", b"GE", False),
    ],
)
def test_a_method_finds_the_tree_of_its_capitals_and_no_other(router, registered, asked, found):
    router.add_route(b"GET", b"/x", "get")
    router.add_route(registered, b"/x", "other")
    router.get_match(b"GET", b"/x")  # the table over `trees` exists
    assert router.get_match(asked, b"/x") == (("other", None) if found else None)


def test_each_method_has_its_own_tree(router):
    router.add_route(b"GET", b"/x", "get")
    router.add_route(b"post", b"/x", "post")
    router.add_route(b"BREW", b"/x", "brew")  # method names are not restricted
    assert list(router.trees) == [b"GET", b"POST", b"BREW"]
    assert router.trees[b"GET"] is not router.trees[b"POST"]
    assert [router.get_match(m, b"/x")[0] for m in (b"GET", b"POST", b"brew")] == ["get", "post", "brew"]


def test_get_match_returns_the_tree_result(router):
    router.add_route(b"GET", b"/users/{id:int}", "user", ["id"])
    router.add_route(b"GET", b"/files/*", "files")
    assert router.get_match(b"GET", b"/users/7") == ("user", {"id": "7"})
    assert router.get_match(b"GET", b"/files/a/b") == ("files", {"tail": "a/b"})
    assert router.get_match(b"GET", b"/users/x") is None


def test_keyword_arguments(router):
    router.add_route(method=b"GET", pattern=b"/k/{a}", route="k", param_names=["a"])
    assert router.get_match(method=b"GET", path=b"/k/1") == ("k", {"a": "1"})


def test_trees_keys_are_the_uppercased_methods(router):
    tree = R.RadixTree()
    tree.insert(b"/x", "X")
    router.trees[b"get"] = tree
    assert router.get_match(b"get", b"/x") is None
    router.trees[b"GET"] = tree
    assert router.get_match(b"get", b"/x") == ("X", None)


def test_freeze_changes_nothing(router):
    assert R.RadixRouter.freeze.__doc__ == "Freezes the radix router tables for concurrent read-only dispatch."
    assert router.freeze.__doc__ == R.RadixRouter.freeze.__doc__
    router.add_route(b"GET", b"/a/{x}", "A")
    before = router.get_match(b"GET", b"/a/1")
    assert router.freeze() is None
    assert router.get_match(b"GET", b"/a/1") == before
    router.add_route(b"GET", b"/b", "B")
    assert router.get_match(b"GET", b"/b") == ("B", None)
    router.freeze()
    router.freeze()


@pytest.mark.parametrize(
    "method, args, kwargs, message",
    [
        ("add_route", ("GET", b"/x", "r"), {}, exact("Argument 'method' has incorrect type (expected bytes, got str)")),
        ("add_route", (Bytes(b"GET"), b"/x", "r"), {}, exact("Argument 'method' has incorrect type (expected bytes, got Bytes)")),
        ("add_route", (b"GET", "/x", "r"), {}, exact("Argument 'pattern' has incorrect type (expected bytes, got str)")),
        (
            "add_route",
            (b"GET", b"/x", "r", ("a",)),
            {},
            exact("Argument 'param_names' has incorrect type (expected list, got tuple)"),
        ),
        (
            "add_route",
            (b"GET", b"/x", "r", List()),
            {},
            exact("Argument 'param_names' has incorrect type (expected list, got List)"),
        ),
        ("add_route", (b"GET", b"/x"), {}, exact("add_route() takes at least 3 positional arguments (2 given)")),
        ("add_route", (b"GET", b"/x", "r", None, 1), {}, exact("add_route() takes at most 4 positional arguments (5 given)")),
        ("add_route", (b"GET", b"/x", "r"), {"names": None}, exact("add_route() got an unexpected keyword argument 'names'")),
        (
            "add_route",
            (b"GET", b"/x", "r"),
            {"route": "s"},
            exact("add_route() got multiple values for keyword argument 'route'"),
        ),
        ("get_match", ("GET", b"/x"), {}, exact("Argument 'method' has incorrect type (expected bytes, got str)")),
        ("get_match", (b"GET", "/x"), {}, exact("Argument 'path' has incorrect type (expected bytes, got str)")),
        ("get_match", (b"GET", bytearray(b"/x")), {}, exact("Argument 'path' has incorrect type (expected bytes, got bytearray)")),
        ("get_match", (b"GET",), {}, exact("get_match() takes exactly 2 positional arguments (1 given)")),
        ("get_match", (b"GET", b"/"), {"pattern": b"/"}, exact("get_match() got an unexpected keyword argument 'pattern'")),
        ("freeze", (1,), {}, exact("freeze() takes exactly 0 positional arguments (1 given)")),
        ("freeze", (), {"now": True}, exact("freeze() got an unexpected keyword argument 'now'")),
    ],
)
def test_argument_errors_change_nothing(router, method, args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        getattr(router, method)(*args, **kwargs)
    assert router.trees == {}


def test_none_arguments_fail_at_their_first_use(router):
    router.add_route(b"GET", b"/x", "X")
    with pytest.raises(TypeError, match=exact("object of type 'NoneType' has no len()")):
        router.add_route(b"GET", None, "r")
    with pytest.raises(TypeError):
        router.get_match(b"GET", None)
    upper_of_none = exact("descriptor 'upper' for 'bytes' objects doesn't apply to a 'NoneType' object")
    with pytest.raises(TypeError, match=upper_of_none):
        router.add_route(None, b"/x", "r")
    with pytest.raises(TypeError, match=upper_of_none):
        router.get_match(None, b"/x")
    assert list(router.trees) == [b"GET"]
    assert router.get_match(b"GET", b"/x") == ("X", None)


def test_trees_set_to_none(router):
    router.trees = None
    with pytest.raises(TypeError, match=exact("'NoneType' object is not iterable")):
        router.add_route(b"GET", b"/x", "r")
    with pytest.raises(TypeError, match=exact("'NoneType' object is not iterable")):
        router.get_match(b"GET", b"/x")
    router.trees = {}
    router.add_route(b"GET", b"/x", "r")
    assert router.get_match(b"GET", b"/x") == ("r", None)


@pytest.mark.parametrize(
    "value, type_name",
    [("not a tree", "str"), (5, "int"), (R.RadixNode(), "skelvane.routing.RadixNode")],
)
def test_a_tree_of_another_type_is_refused(router, value, type_name):
    router.trees[b"GET"] = value
    message = exact(f"Cannot convert {type_name} to skelvane.routing.RadixTree")
    with pytest.raises(TypeError, match=message):
        router.add_route(b"GET", b"/x", "r")
    with pytest.raises(TypeError, match=message):
        router.get_match(b"GET", b"/x")


def test_a_tree_set_to_none_is_an_orderly_error(router):
    router.trees[b"GET"] = None
    with pytest.raises((TypeError, AttributeError)):
        router.add_route(b"GET", b"/x", "r")
    with pytest.raises((TypeError, AttributeError)):
        router.get_match(b"GET", b"/x")


def test_errors_from_the_tree_propagate(router):
    with pytest.raises(UnicodeDecodeError):
        router.add_route(b"GET", b"/a/{\xff}", "r")
    with pytest.raises(AttributeError):
        router.add_route(b"GET", b"/s", "r", [1])
    assert router.get_match(b"GET", b"/s") == ("r", None)  # no rollback: the route was stored first


# RouteMatch


def route(pattern=b"/p", handler="handler"):
    return Route(handler=handler, pattern=pattern)


def test_route_match_takes_handler_and_pattern_from_the_route():
    handler = object()
    pattern = b"/users/{id}"
    r = route(pattern, handler)
    match = R.RouteMatch(r)
    assert match.route is r and match.handler is handler and match.pattern is pattern
    assert match.values is None and match._values is None


@pytest.mark.parametrize("values", [None, {}])
def test_no_values_give_none(values):
    match = R.RouteMatch(route(), values)
    assert match.values is None


@pytest.mark.parametrize(
    "value, expected",
    [
        (b"4%2F2", "4/2"),
        (b"plain", "plain"),
        (b"%2541", "%41"),  # decoded once
        (b"%FF", "\ufffd"),
        (b"caf\xc3\xa9", "caf\u00e9"),
        (Bytes(b"a%20b"), "a b"),
        ("A%2541", "A%2541"),  # text is already decoded: kept as it is
        ("%41", "%41"),
        ("plain", "plain"),
    ],
)
def test_value_decoding(value, expected):
    match = R.RouteMatch(route(), {"k": value})
    assert match.values == {"k": expected}
    assert type(match.values["k"]) is str


@pytest.mark.parametrize("value", [Str("a%41"), "%41", bytearray(b"%41"), 5, None, object()])
def test_values_other_than_bytes_are_kept_as_the_same_object(value):
    match = R.RouteMatch(route(), {"k": value})
    assert match.values["k"] is value


def test_values_are_a_new_dict_in_the_same_order():
    values = {"b": b"1", "a": "2", "c": 3}
    match = R.RouteMatch(route(), values)
    assert match.values is not values
    assert list(match.values.items()) == [("b", "1"), ("a", "2"), ("c", 3)]
    assert values == {"b": b"1", "a": "2", "c": 3}


def test_bytes_values_are_decoded_through_their_decode_method():
    calls = []

    class Recorded(bytes):
        def decode(self, *args, **kwargs):
            calls.append((args, kwargs))
            return "%41x"

    assert R.RouteMatch(route(), {"k": Recorded(b"ignored")}).values == {"k": "Ax"}
    assert calls == [(("utf8",), {})]


def test_bytes_values_must_be_utf8():
    with pytest.raises(UnicodeDecodeError):
        R.RouteMatch(route(), {"k": b"\xff"})


def test_unquote_is_read_from_the_module_for_bytes_values_only(module_attrs):
    calls = []
    module_attrs.unquote = lambda text: calls.append(text) or f"<{text}>"
    match = R.RouteMatch(route(), {"a": b"x", "b": "%41", "c": b"%42"})
    assert match.values == {"a": "<x>", "b": "%41", "c": "<%42>"}
    assert calls == ["x", "%42"]
    module_attrs.unquote = urllib.parse.unquote
    assert R.RouteMatch(route(), {"c": b"%42"}).values == {"c": "B"}


def test_unquote_errors_propagate(module_attrs):
    def failing(text):
        raise LookupError("unquote failed")

    module_attrs.unquote = failing
    with pytest.raises(LookupError, match="unquote failed"):
        R.RouteMatch(route(), {"k": b"x"})


def test_values_changing_size_during_conversion():
    values = {}

    class Growing(bytes):
        def decode(self, *args):
            values["added"] = b"x"
            return "v"

    values["k"] = Growing(b"v")
    values["j"] = b"w"
    with pytest.raises(RuntimeError, match=exact("dictionary changed size during iteration")):
        R.RouteMatch(route(), values)


def test_a_captured_percent_2541_keeps_percent_41(router):
    router.add_route(b"GET", b"/files/{name}", Route(handler="h", pattern=b"/files/{name}"), ["name"])
    found, params = router.get_match(b"GET", b"/files/%2541")
    assert params == {"name": "%41"}
    assert R.RouteMatch(found, params).values == {"name": "%41"}


def test_a_route_without_handler_or_pattern():
    with pytest.raises(AttributeError):
        R.RouteMatch(Route(pattern=b"/p"))
    with pytest.raises(AttributeError):
        R.RouteMatch(Route(handler="h"))
    match = R.RouteMatch(route(b"/old", "old"))
    broken = Route(handler="new")
    with pytest.raises(AttributeError):
        match.__init__(broken)
    assert match.route is broken and match.handler == "new"  # fields set before the failure stay set
    assert match.pattern == b"/old"


class Formatted:
    def __format__(self, spec):
        return f"formatted[{spec}]"

    def __str__(self):
        return "str"


@pytest.mark.parametrize(
    "pattern, text",
    [
        ("/users/{id}", "<RouteMatch /users/{id}>"),
        (b"/users/{id}", "<RouteMatch b'/users/{id}'>"),
        (None, "<RouteMatch None>"),
        (Formatted(), "<RouteMatch formatted[]>"),
    ],
)
def test_repr(pattern, text):
    assert repr(R.RouteMatch(route(pattern))) == text


@pytest.mark.parametrize(
    "trees, text",
    [
        ({}, "<RadixRouter no routes>"),
        (None, "<RadixRouter no routes>"),
        ({b"GET": 1, b"POST": 2}, "<RadixRouter GET POST>"),
        ({b"G\nET": 1, 3: 2, (b"X",): 3}, "<RadixRouter G\\x0aET 3 (tuple)>"),
    ],
)
def test_router_repr_names_its_methods(router, trees, text):
    router.trees = trees
    assert repr(router) == text


def test_router_repr_after_registration(router):
    router.add_route(b"get", b"/a/{id}", route())
    router.add_route(b"DELETE", b"/a/{id}", route())
    assert repr(router) == "<RadixRouter GET DELETE>"


def test_values_is_a_read_only_view_of__values():
    match = R.RouteMatch(route(), {"k": "v"})
    assert match.values is match._values
    replacement = {"x": 1}
    match._values = replacement
    assert match.values is replacement
    with pytest.raises(AttributeError):
        match.values = {}
    with pytest.raises(AttributeError):
        del match.values
    match._values = None
    assert match.values is None
