"""RadixTree.insert: the exact-path table, the shape of the tree, names, and failures."""


import pytest

import skelvane.routing as R
from support import Bytes, List, Str, exact, traceback_entries

MISSING = object()


class Route:
    """A route object; `param_names` is set only when given."""

    def __init__(self, param_names=MISSING):
        if param_names is not MISSING:
            self.param_names = param_names


def walk(node, *keys):
    for key in keys:
        node = node.children[key]
    return node


@pytest.fixture
def tree():
    return R.RadixTree()


def test_static_pattern_goes_into_the_table_and_the_tree(tree):
    route = Route()
    assert tree.insert(b"/users", route) is None
    assert tree.static_routes == {b"/users": route, b"/users/": route}
    assert list(tree.root.children) == [b"users"]
    node = tree.root.children[b"users"]
    assert node.segment == b"users"
    assert node.route is route and node.is_leaf is True
    assert node.param_names is None and node.children == {}
    assert tree.root.route is None and tree.root.is_leaf is False


def test_table_keys_keep_their_case_while_nodes_are_lowercased(tree):
    tree.insert(b"/Users/Me", "me")
    assert tree.static_routes == {b"/Users/Me": "me", b"/Users/Me/": "me"}
    assert list(tree.root.children) == [b"users"]
    assert list(tree.root.children[b"users"].children) == [b"me"]
    assert walk(tree.root, b"users", b"me").route == "me"


def test_equivalent_patterns_end_at_the_same_node(tree):
    tree.insert(b"/about", "a")
    node = walk(tree.root, b"about")
    tree.insert(b"/About/", "b")
    assert walk(tree.root, b"about") is node and node.route == "b"
    assert tree.static_routes == {b"/about": "a", b"/about/": "a", b"/About": "b", b"/About/": "b"}


def test_root_pattern_leaves_the_root_names_alone(tree):
    names = ["keep"]
    tree.root.param_names = names
    tree.insert(b"/", "root", ["ignored"])
    assert tree.static_routes == {b"/": "root", b"": "root"}
    assert tree.root.route == "root" and tree.root.is_leaf is True
    assert tree.root.param_names is names and names == ["keep"]


def test_colon_inside_a_segment_is_a_static_child_but_not_a_static_pattern(tree):
    tree.insert(b"/a:b", "route")
    assert tree.static_routes == {}
    assert walk(tree.root, b"a:b").route == "route"


def test_parameter_child_is_shared_and_keeps_its_first_definition(tree):
    tree.insert(b"/users/{id:int}", "user")
    users = walk(tree.root, b"users")
    param = users.param_child
    tree.insert(b"/users/{name}/posts", "posts")
    tree.insert(b"/users/<uuid:key>/x", "x")
    assert users.param_child is param
    assert param.segment == b"{id:int}"
    assert param.param_name == "id" and param.param_validator is R._INT_RX
    assert param.route == "user"
    assert list(param.children) == [b"posts", b"x"]
    assert tree.match(b"/users/bob/posts") is None
    assert tree.match(b"/users/7/posts") == ("posts", {"_p_1": "7"})


def test_a_later_parameter_route_at_the_same_position_replaces_the_route_only(tree):
    tree.insert(b"/u/{id}", "first")
    tree.insert(b"/u/<int:n>", "second")
    param = walk(tree.root, b"u").param_child
    assert (param.segment, param.param_name, param.param_validator) == (b"{id}", "id", None)
    assert param.route == "second"


@pytest.mark.parametrize(
    "patterns, name, suffix",
    [
        ([b"/files/*.png", b"/files/*"], "tail", None),
        ([b"/files/*", b"/files/*.PNG"], "tail", b".png"),
        ([b"/files/*.png", b"/files/{rest:path}"], "rest", None),
        ([b"/files/{rest:path}", b"/files/*.jpg"], "tail", b".jpg"),
    ],
)
def test_the_last_wildcard_route_takes_over_the_one_wildcard_child(tree, patterns, name, suffix):
    tree.insert(patterns[0], "first")
    files = walk(tree.root, b"files")
    wildcard = files.wildcard_child
    tree.insert(patterns[1], "second")
    assert files.wildcard_child is wildcard
    assert wildcard.segment == b"*"
    assert (files.wildcard_name, files.wildcard_suffix) == (name, suffix)
    assert wildcard.route == "second" and wildcard.is_leaf is True


def test_tail_parameter_ends_at_the_wildcard_child(tree):
    tree.insert(b"/docs/{rest:path}", "docs", ["rest"])
    docs = walk(tree.root, b"docs")
    assert (docs.wildcard_name, docs.wildcard_suffix) == ("rest", None)
    assert docs.param_child is None
    assert docs.route is None and docs.is_leaf is False
    end = docs.wildcard_child
    assert end.route == "docs" and end.is_leaf is True and end.param_names == ["rest"]


def test_static_parameter_and_wildcard_children_coexist(tree):
    tree.insert(b"/a/x", "static")
    tree.insert(b"/a/{p}", "param")
    tree.insert(b"/a/*", "wild")
    a = walk(tree.root, b"a")
    assert list(a.children) == [b"x"] and a.children[b"x"].route == "static"
    assert a.param_child.route == "param"
    assert a.wildcard_child.route == "wild"
    assert a.route is None


def test_registering_a_pattern_again_replaces_its_route(tree):
    tree.insert(b"/x", "first")
    tree.insert(b"/x/", "second")
    assert tree.static_routes == {b"/x": "second", b"/x/": "second"}
    assert list(tree.root.children) == [b"x"]
    assert walk(tree.root, b"x").route == "second"


class Decodable:
    """A name that is not text: insert asks it to decode itself."""

    def __init__(self):
        self.calls = []

    def decode(self, *args):
        self.calls.append(args)
        return "decoded"


@pytest.mark.parametrize(
    "names, attribute, expected",
    [
        (["a", b"b"], MISSING, ["a", "b"]),
        ([Bytes(b"a"), "b"], MISSING, ["a", "b"]),
        (["caf\u00e9", "caf\u00e9".encode()], MISSING, ["caf\u00e9", "caf\u00e9"]),
        ([], ("x", "y"), []),  # a given list wins, even an empty one
        (["a", "b"], ("x", "y"), ["a", "b"]),
        (None, ("a", "b"), ["a", "b"]),
        (None, ["a", b"b"], ["a", "b"]),
        (None, (n for n in ("a", "b")), ["a", "b"]),
        (None, (), None),
        (None, [], None),
        (None, None, None),
        (None, "", None),
        (None, MISSING, None),
    ],
)
def test_end_node_names(tree, names, attribute, expected):
    route = Route(attribute)
    given = None if names is None else list(names)
    tree.insert(b"/x/{a}/{b}", route, given)
    stored = walk(tree.root, b"x").param_child.param_child.param_names
    assert stored == expected
    if expected is not None:
        assert type(stored) is list and all(type(n) is str for n in stored)
        assert stored is not given and stored is not getattr(route, "param_names", None)
    assert given == (None if names is None else list(names))  # the argument is not changed


def test_text_names_are_taken_over_and_other_names_decoded_as_utf8(tree):
    text = Str("a")
    other = Decodable()
    tree.insert(b"/x/{a}/{b}", "route", param_names=[text, other])
    stored = walk(tree.root, b"x").param_child.param_child.param_names
    assert stored[0] is text
    assert stored[1] == "decoded" and other.calls == [("utf8",)]


def test_names_from_a_route_attribute_are_decoded_too(tree):
    other = Decodable()
    tree.insert(b"/x/{a}", Route((b"a", other)))
    assert walk(tree.root, b"x").param_child.param_names == ["a", "decoded"]


def test_registering_again_without_names_clears_them(tree):
    tree.insert(b"/x/{a}", "first", ["a"])
    tree.insert(b"/x/{b}", "second")
    assert walk(tree.root, b"x").param_child.param_names is None


def test_names_of_a_wildcard_route_go_on_the_wildcard_child(tree):
    tree.insert(b"/u/{id}/*", "route", ["id", "rest"])
    param = walk(tree.root, b"u").param_child
    assert param.param_names is None
    assert param.wildcard_child.param_names == ["id", "rest"]


def test_keyword_arguments(tree):
    tree.insert(pattern=b"/k/{a}", route="route", param_names=["a"])
    tree.insert(b"/j", route="j")
    assert walk(tree.root, b"k").param_child.param_names == ["a"]
    assert tree.static_routes[b"/j"] == "j"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("/x", "r"), {}, exact("Argument 'pattern' has incorrect type (expected bytes, got str)")),
        ((bytearray(b"/x"), "r"), {}, exact("Argument 'pattern' has incorrect type (expected bytes, got bytearray)")),
        ((Bytes(b"/x"), "r"), {}, exact("Argument 'pattern' has incorrect type (expected bytes, got Bytes)")),
        ((b"/x", "r", ("a",)), {}, exact("Argument 'param_names' has incorrect type (expected list, got tuple)")),
        ((b"/x", "r", List(["a"])), {}, exact("Argument 'param_names' has incorrect type (expected list, got List)")),
        ((b"/x",), {}, exact("insert() takes at least 2 positional arguments (1 given)")),
        ((b"/x", "r", None, None), {}, exact("insert() takes at most 3 positional arguments (4 given)")),
        ((b"/x", "r"), {"names": []}, exact("insert() got an unexpected keyword argument 'names'")),
        ((b"/x", "r"), {"pattern": b"/y"}, exact("insert() got multiple values for keyword argument 'pattern'")),
        ((None, "r"), {}, exact("object of type 'NoneType' has no len()")),
        ((None, "r", ["a"]), {}, exact("object of type 'NoneType' has no len()")),
    ],
)
def test_argument_errors_change_nothing(tree, args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        tree.insert(*args, **kwargs)
    assert tree.static_routes == {}
    assert tree.root.children == {} and tree.root.route is None and tree.root.is_leaf is False


@pytest.mark.parametrize(
    "names, attribute, error",
    [
        ([1], MISSING, AttributeError),
        (["a", b"\xff"], MISSING, UnicodeDecodeError),
        (None, 5, TypeError),
        (None, [b"\xff"], UnicodeDecodeError),
    ],
)
def test_bad_names_fail_after_the_route_is_stored(tree, names, attribute, error):
    tree.insert(b"/s", "old")
    route = Route(attribute)
    with pytest.raises(error):
        tree.insert(b"/s", route, names)
    assert tree.static_routes == {b"/s": route, b"/s/": route}
    node = walk(tree.root, b"s")
    assert node.route is route and node.is_leaf is True


def test_a_parameter_segment_that_is_not_utf8_fails_without_rollback(tree):
    with pytest.raises(UnicodeDecodeError):
        tree.insert(b"/a/B/{\xff}/c", "route")
    b = walk(tree.root, b"a", b"b")
    assert b.param_child is None and b.route is None and b.is_leaf is False
    assert tree.static_routes == {}


def test_a_failure_before_the_end_node_keeps_its_previous_route(tree):
    tree.insert(b"/a/{x}", "old")
    with pytest.raises(UnicodeDecodeError):
        tree.insert(b"/a/{\xff}", "new")
    assert walk(tree.root, b"a").param_child.route == "old"


def test_failure_adds_a_traceback_entry_for_insert(tree):
    with pytest.raises(TypeError) as info:
        tree.insert(None, "r")
    entries = [(code.co_filename, code.co_name, code.co_qualname) for code, _ in traceback_entries(info.value)]
    assert any(
        filename == "skelvane/routing" and any(n.endswith("RadixTree.insert") for n in names)
        for filename, *names in entries
    ), entries
