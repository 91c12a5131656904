"""RadixTree.match: lookup order, precedence, backtracking, captures, names and decoding."""

import re
import urllib.parse

import pytest

import skelvane.routing as R
from support import Bytes, exact


def check(result, route, params):
    """Compares a match result, including the order and the exact types of the captured values."""
    if route is None:
        assert result is None
        return
    assert type(result) is tuple and len(result) == 2, result
    got_route, got_params = result
    assert got_route == route
    if params is None:
        assert got_params is None
    else:
        assert type(got_params) is dict
        assert list(got_params.items()) == list(params.items())
        assert all(type(key) is str and type(value) is str for key, value in got_params.items())


def tree_of(*routes):
    tree = R.RadixTree()
    for pattern, route, *names in routes:
        tree.insert(pattern, route, *names)
    return tree


@pytest.fixture(scope="module")
def edge_tree():
    return tree_of(
        (b"/users/me", "A"),
        (b"/users/{id:int}", "B", ["id"]),
        (b"/users/{id:int}/posts/{pid}", "C"),
        (b"/static/*", "D"),
        (b"/img/*.PNG", "E"),
        (b"/docs/{rest:path}", "F"),
        (b"/", "G"),
    )


@pytest.mark.parametrize(
    "path, route, params",
    [
        # the exact-path table, then the tree without regard to case
        (b"/users/me", "A", None),
        (b"/users/me/", "A", None),
        (b"/USERS/ME", "A", None),
        (b"/Users/Me/", "A", None),
        # a validated parameter, named by the route
        (b"/users/42", "B", {"id": "42"}),
        (b"/users/42/", "B", {"id": "42"}),
        (b"users/42", "B", {"id": "42"}),
        (b"/users/0042", "B", {"id": "0042"}),
        (b"/users/42\n", None, None),  # the validator takes the whole segment
        (b"/users/abc", None, None),
        (b"/users/-1", None, None),
        (b"/users/4%32", None, None),  # the validator sees the raw bytes
        (b"/users", None, None),
        (b"/users/me/posts/7", None, None),
        # positional keys for a route without names
        (b"/users/42/posts/7", "C", {"_p_1": "42", "_p_3": "7"}),
        (b"/users/42/posts/7/", "C", {"_p_1": "42", "_p_3": "7"}),
        (b"/users/42/POSTS/x%20y", "C", {"_p_1": "42", "_p_3": "x y"}),
        (b"/users/42/posts/\xff", "C", {"_p_1": "42", "_p_3": "\ufffd"}),
        (b"/users/42/posts", None, None),
        (b"/users/42/posts/7/8", None, None),
        # a wildcard takes the remainder as received, also the empty one
        (b"/static/css/site.css", "D", {"tail": "css/site.css"}),
        (b"/static", "D", {"tail": ""}),
        (b"/static/", "D", {"tail": ""}),
        (b"/STATIC/Css/A.CSS", "D", {"tail": "Css/A.CSS"}),
        (b"/static/a%2Fb", "D", {"tail": "a/b"}),
        (b"/static/a+b", "D", {"tail": "a+b"}),
        (b"/static/%zz", "D", {"tail": "%zz"}),
        (b"/static/%2541", "D", {"tail": "%41"}),  # decoded once
        (b"/static/%FF", "D", {"tail": "\ufffd"}),
        (b"/static/a\xffb", "D", {"tail": "a\ufffdb"}),
        (b"/static/%C3%A9/\xc3\xa9", "D", {"tail": "\u00e9/\u00e9"}),
        # a suffix wildcard: the suffix is compared without case and cut from the raw remainder
        (b"/img/a/B.png", "E", {"tail": "a/B"}),
        (b"/img/x.PNG", "E", {"tail": "x"}),
        (b"/img/.png", "E", {"tail": ""}),
        (b"/img/a.gif", None, None),
        (b"/img", None, None),
        (b"/img/", None, None),
        # a tail parameter
        (b"/docs/a/b%20c", "F", {"rest": "a/b c"}),
        (b"/docs", "F", {"rest": ""}),
        # the root and doubled slashes
        (b"/", "G", None),
        (b"", "G", None),
        (b"//", None, None),
        (b"//x", None, None),
        (b"/a//b", None, None),
        (b"/users//42", None, None),
        (b"/static//a", None, None),
        (b"/nothing", None, None),
    ],
)
def test_edge_case_tree(edge_tree, path, route, params):
    check(edge_tree.match(path), route, params)


def test_backtracking_leaves_a_static_dead_end_for_the_parameter_child():
    tree = tree_of((b"/a/b/c", "X"), (b"/a/{x}/d", "Y"))
    check(tree.match(b"/a/b/d"), "Y", {"_p_1": "b"})
    check(tree.match(b"/a/b/c"), "X", None)
    check(tree.match(b"/A/B/C"), "X", None)
    check(tree.match(b"/a/z/c"), None, None)


def test_backtracking_reaches_a_wildcard_several_levels_up():
    tree = tree_of((b"/a/b/c", "X"), (b"/a/{x}/d", "Y"), (b"/*", "W"))
    check(tree.match(b"/a/b/e"), "W", {"tail": "a/b/e"})
    check(tree.match(b"/a/b"), "W", {"tail": "a/b"})


def test_abandoned_branches_leave_no_captured_values_behind():
    tree = tree_of((b"/{a}/{b}/c", "P"), (b"/{a}/*", "Q"))
    check(tree.match(b"/1/2/d"), "Q", {"_p_0": "1", "tail": "2/d"})
    check(tree.match(b"/1/2/c"), "P", {"_p_0": "1", "_p_1": "2"})


@pytest.mark.parametrize(
    "path, route, params",
    [
        (b"/p/new", "static", None),
        (b"/p/NEW", "static", None),
        (b"/p/other", "param", {"_p_1": "other"}),
        (b"/p/other/more", "wild", {"tail": "other/more"}),
        (b"/p/new/more", "wild", {"tail": "new/more"}),
    ],
)
def test_static_before_parameter_before_wildcard(path, route, params):
    tree = tree_of((b"/p/new", "static"), (b"/p/{x}", "param"), (b"/p/*", "wild"))
    check(tree.match(path), route, params)


@pytest.mark.parametrize(
    "path, route, params",
    [
        (b"/", "Z", {"tail": ""}),  # the suffix is not checked at the root
        (b"", "Z", {"tail": ""}),
        (b"/x.png", "Z", {"tail": "x"}),
        (b"/a/B.PNG", "Z", {"tail": "a/B"}),
        (b"/x.gif", None, None),
    ],
)
def test_suffix_wildcard_at_the_root(path, route, params):
    check(tree_of((b"/*.png", "Z")).match(path), route, params)


def test_root_route_comes_before_a_root_wildcard():
    tree = tree_of((b"/*", "W"), (b"/", "G"))
    check(tree.match(b"/"), "G", None)
    check(tree.match(b"/x"), "W", {"tail": "x"})
    check(tree_of((b"/{rest:path}", "T")).match(b"/"), "T", {"rest": ""})


@pytest.mark.parametrize(
    "names, params",
    [
        (None, {"_p_1": "1", "_p_2": "2"}),
        (["x", "y"], {"x": "1", "y": "2"}),
        (["y", "x"], {"y": "1", "x": "2"}),
        (["a", "a"], {"a": "2"}),  # the later value wins
        (["only"], {"_p_1": "1", "_p_2": "2"}),
        (["a", "b", "c"], {"_p_1": "1", "_p_2": "2"}),
        ([], {"_p_1": "1", "_p_2": "2"}),
    ],
)
def test_end_node_names_replace_positional_keys_when_the_counts_agree(names, params):
    tree = tree_of((b"/r/{a}/{b}", "R", names))
    check(tree.match(b"/r/1/2"), "R", params)


def test_names_without_captures_give_no_params():
    tree = tree_of((b"/plain/x", "P", ["a"]))
    check(tree.match(b"/PLAIN/X"), "P", None)


def test_names_of_a_wildcard_route():
    tree = tree_of((b"/u/{id}/*", "W", ["id", "rest"]), (b"/v/{id}/*", "V", ["rest"]))
    check(tree.match(b"/u/7/a/b"), "W", {"id": "7", "rest": "a/b"})
    check(tree.match(b"/u/7"), "W", {"_p_1": "7", "tail": ""})  # the empty remainder keeps positional keys
    check(tree.match(b"/v/7/a"), "V", {"_p_1": "7", "tail": "a"})


def test_is_leaf_decides_for_ordinary_end_nodes_only():
    tree = tree_of((b"/", "G"), (b"/w/*", "W"), (b"/p/{x}", "P"))
    tree.static_routes.clear()
    tree.root.is_leaf = False
    tree.root.children[b"w"].wildcard_child.is_leaf = False
    end = tree.root.children[b"p"].param_child
    end.is_leaf = False
    check(tree.match(b"/"), "G", None)
    check(tree.match(b"/w/a"), "W", {"tail": "a"})
    check(tree.match(b"/w"), "W", {"tail": ""})
    check(tree.match(b"/p/1"), None, None)
    end.is_leaf = True
    end.route = None
    check(tree.match(b"/p/1"), None, None)


def test_a_wildcard_child_without_route_matches_nothing():
    tree = tree_of((b"/s/*", "S"), (b"/*", "W"))
    tree.root.children[b"s"].wildcard_child.route = None
    check(tree.match(b"/s/a"), "W", {"tail": "s/a"})
    check(tree.match(b"/s"), "W", {"tail": "s"})
    del tree.root.wildcard_child
    check(tree.match(b"/s/a"), None, None)


def test_the_exact_path_table_is_consulted_first():
    tree = tree_of((b"/n", "tree"))
    tree.static_routes[b"/ghost"] = "ghost"
    check(tree.match(b"/ghost"), "ghost", None)
    check(tree.match(b"/ghost/"), "ghost", None)
    check(tree.match(b"/GHOST"), None, None)
    tree.static_routes[b"/n"] = tree.static_routes[b"/n/"] = None  # None is no entry
    check(tree.match(b"/n"), "tree", None)


def test_fields_that_matching_does_not_read():
    tree = tree_of((b"/a/{x:int}", "P"))
    a = tree.root.children[b"a"]
    a.segment = None
    a.param_child.segment = b"{unrelated}"
    a.param_child.param_name = None
    tree.root.segment = b"zzz"
    check(tree.match(b"/a/1"), "P", {"_p_1": "1"})


def test_empty_wildcard_name_falls_back_to_tail():
    tree = tree_of((b"/s/{rest:path}", "S"))
    tree.root.children[b"s"].wildcard_name = ""
    check(tree.match(b"/s/a"), "S", {"tail": "a"})
    check(tree.match(b"/s"), "S", {"tail": ""})


def test_empty_wildcard_suffix_cuts_nothing():
    tree = tree_of((b"/s/*", "S"))
    tree.root.children[b"s"].wildcard_suffix = b""
    check(tree.match(b"/s/abc"), "S", {"tail": "abc"})
    check(tree.match(b"/s"), None, None)  # a suffix of any kind refuses the empty remainder


class Untestable:
    """A route object that must never be compared or truth-tested."""

    def __bool__(self):
        raise AssertionError("route truth-tested")

    def __eq__(self, other):
        raise AssertionError("route compared")

    __hash__ = object.__hash__


def test_route_objects_are_only_tested_against_none():
    route = Untestable()
    tree = tree_of((b"/s", route), (b"/p/{x}", route), (b"/w/*", route), (b"/", route))
    for path in (b"/s", b"/S", b"/p/1", b"/w/a", b"/w", b"/"):
        assert tree.match(path)[0] is route


class Validator:
    def __init__(self, answer):
        self.answer = answer
        self.seen = []

    def match(self, segment):
        self.seen.append(segment)
        return self.answer


def test_validators_see_the_raw_segment():
    tree = tree_of((b"/p/{x}", "P"), (b"/p/new", "static"))
    validator = Validator(True)
    tree.root.children[b"p"].param_child.param_validator = validator
    check(tree.match(b"/p/A%20b"), "P", {"_p_1": "A b"})
    check(tree.match(b"/p/NEW"), "static", None)
    assert validator.seen == [b"A%20b"]


@pytest.mark.parametrize("answer, matched", [(False, False), (None, False), (0, False), (b"", False), ("yes", True), ([0], True)])
def test_validator_answers_are_truth_tested(answer, matched):
    tree = tree_of((b"/p/{x}", "P"), (b"/p/*", "W"))
    tree.root.children[b"p"].param_child.param_validator = Validator(answer)
    if matched:
        check(tree.match(b"/p/v"), "P", {"_p_1": "v"})
    else:
        check(tree.match(b"/p/v"), "W", {"tail": "v"})


def test_validator_errors_propagate():
    class Failing:
        def match(self, segment):
            raise LookupError("validator failed")

    tree = tree_of((b"/p/{x}", "P"))
    tree.root.children[b"p"].param_child.param_validator = Failing()
    with pytest.raises(LookupError, match="validator failed"):
        tree.match(b"/p/1")


def test_unquote_is_read_from_the_module_at_each_use(module_attrs):
    tree = tree_of((b"/s/*", "S"))
    module_attrs.unquote = lambda text: f"<{text}>"
    check(tree.match(b"/s/a%20b"), "S", {"tail": "<a%20b>"})
    module_attrs.unquote = urllib.parse.unquote
    check(tree.match(b"/s/a%20b"), "S", {"tail": "a b"})


def test_unquote_is_called_only_for_values_with_a_percent_sign(module_attrs):
    calls = []
    module_attrs.unquote = lambda text: calls.append(text) or text
    tree = tree_of((b"/p/{x}/*", "P"))
    check(tree.match(b"/p/plain/a+b"), "P", {"_p_1": "plain", "tail": "a+b"})
    assert calls == []
    tree.match(b"/p/%41/b%42")
    assert calls == ["%41", "b%42"]


def test_unquote_results_must_be_text_or_none(module_attrs):
    tree = tree_of((b"/s/*", "S"))
    module_attrs.unquote = lambda text: None
    assert tree.match(b"/s/%41") == ("S", {"tail": None})
    module_attrs.unquote = lambda text: 5
    with pytest.raises(TypeError, match=exact("Expected str, got int")):
        tree.match(b"/s/%41")
    module_attrs.unquote = lambda text: text.encode()
    with pytest.raises(TypeError, match=exact("Expected str, got bytes")):
        tree.match(b"/s/%41")


def test_unquote_errors_propagate(module_attrs):
    def failing(text):
        raise LookupError("unquote failed")

    module_attrs.unquote = failing
    with pytest.raises(LookupError, match="unquote failed"):
        tree_of((b"/p/{x}", "P")).match(b"/p/%41")


@pytest.mark.parametrize("kind, value", [(b"int", b"42"), (b"float", b"4.25"),
                                         (b"uuid", b"123e4567-e89b-12d3-a456-426614174000")])
def test_a_validated_value_must_be_the_whole_segment(kind, value):
    tree = tree_of((b"/v/{x:%s}" % kind, "V"))
    check(tree.match(b"/v/" + value), "V", {"_p_1": value.decode()})
    for odd in (value + b"\n", value + b"%0A", b"\n" + value):
        check(tree.match(b"/v/" + odd), None, None)


def test_validators_are_bound_at_insert_time(module_attrs):
    before = tree_of((b"/n/{id:int}", "old"))
    module_attrs._INT_RX = re.compile(rb"^[a-z]+$")
    after = tree_of((b"/n/{id:int}", "new"))
    check(before.match(b"/n/12"), "old", {"_p_1": "12"})
    check(before.match(b"/n/ab"), None, None)
    check(after.match(b"/n/ab"), "new", {"_p_1": "ab"})
    check(after.match(b"/n/12"), None, None)


@pytest.mark.parametrize("trailing", [b"", b"/"])
@pytest.mark.parametrize("length", range(60, 69))
def test_segments_are_found_in_paths_on_either_side_of_64_bytes(length, trailing):
    """The slashes of paths shorter than 64 bytes are found in one word, longer paths are searched."""
    first, second = b"f" * 20, b"s" * 30
    third = b"t" * (length - len(first) - len(second) - 3)
    path = b"/" + first + b"/" + second + b"/" + third + trailing
    tree = tree_of((b"/{a}/{b}/{c}", "abc", ["a", "b", "c"]), (b"/{a}/{b}/{c}/*", "deeper"))
    check(tree.match(path), "abc", {"a": first.decode(), "b": second.decode(), "c": third.decode()})
    check(tree.match(path.rstrip(b"/") + b"/x"), "deeper", {"_p_0": first.decode(), "_p_1": second.decode(),
                                                            "_p_2": third.decode(), "tail": "x"})


def test_each_match_returns_new_objects(edge_tree):
    first = edge_tree.match(b"/users/42")
    first[1]["id"] = "changed"
    check(edge_tree.match(b"/users/42"), "B", {"id": "42"})
    assert edge_tree.match(b"/static/x")[1] is not edge_tree.match(b"/static/x")[1]


def test_matching_changes_nothing(edge_tree):
    def shape(node):
        if node is None:
            return None
        children = None if node.children is None else [(k, shape(v)) for k, v in node.children.items()]
        return (node.route, node.is_leaf, node.param_names, node.wildcard_name, node.wildcard_suffix,
                children, shape(node.param_child), shape(node.wildcard_child))

    before = (shape(edge_tree.root), dict(edge_tree.static_routes))
    for path in (b"/users/42", b"/users/42/posts/7", b"/static/a/b", b"/img/x.png", b"/docs", b"/x", b"/"):
        edge_tree.match(path)
    assert (shape(edge_tree.root), dict(edge_tree.static_routes)) == before


def test_path_argument_by_keyword(edge_tree):
    check(edge_tree.match(path=b"/users/1"), "B", {"id": "1"})


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("/users/1",), {}, exact("Argument 'path' has incorrect type (expected bytes, got str)")),
        ((bytearray(b"/"),), {}, exact("Argument 'path' has incorrect type (expected bytes, got bytearray)")),
        ((Bytes(b"/"),), {}, exact("Argument 'path' has incorrect type (expected bytes, got Bytes)")),
        ((), {}, exact("match() takes exactly 1 positional argument (0 given)")),
        ((b"/", b"/"), {}, exact("match() takes exactly 1 positional argument (2 given)")),
        ((b"/",), {"path": b"/"}, exact("match() got multiple values for keyword argument 'path'")),
        ((b"/",), {"route": b"/"}, exact("match() got an unexpected keyword argument 'route'")),
        ((None,), {}, None),  # fails at the first containment test
    ],
)
def test_match_argument_errors(edge_tree, args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        edge_tree.match(*args, **kwargs)
