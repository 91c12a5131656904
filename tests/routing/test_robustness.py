"""Broken, hostile and huge structures end in an ordinary result or exception, never a crash.

Each scenario runs in a child interpreter, so that a crash or a native stack overflow fails its
test instead of ending the session. RecursionError (and MemoryError) are acceptable outcomes of
the deep cases; for the hostile ones any ordinary exception is, but never SystemError.
"""

import gc
import pickle

import pytest

import skelvane.routing as R
from support import outcome

DEPTH = 100_000


def deep_outcome(call, *args):
    """The result of the call, or the RecursionError/MemoryError it raised."""
    try:
        return call(*args)
    except (RecursionError, MemoryError) as exc:
        return exc


def is_match_result(value):
    return value is None or (type(value) is tuple and len(value) == 2)


def still_healthy():
    gc.collect()
    tree = R.RadixTree()
    tree.insert(b"/check/{x:int}", "ok", ["x"])
    assert tree.match(b"/check/1") == ("ok", {"x": "1"})


def expect(errors, call, *args):
    try:
        call(*args)
    except errors:
        return
    raise AssertionError(f"{errors} not raised")


# Missing and foreign nodes


def scenario_root_none():
    tree = R.RadixTree()
    tree.insert(b"/x", "X")
    tree.insert(b"/p/{x}", "P")
    tree.root = None
    assert tree.match(b"/x") == ("X", None)  # answered by the exact-path table
    expect((TypeError, AttributeError), tree.match, b"/p/1")
    expect((TypeError, AttributeError), tree.match, b"/")
    expect((TypeError, AttributeError), tree.match, b"")
    expect((TypeError, AttributeError), tree.insert, b"/q/{y}", "Q")
    expect((TypeError, AttributeError), tree.insert, b"/", "G")
    expect((TypeError, AttributeError), R.RadixTree.__new__(R.RadixTree).match, b"/a")
    still_healthy()


def scenario_child_none():
    tree = R.RadixTree()
    tree.insert(b"/a/b", "AB")
    tree.root.children[b"a"] = None
    expect((TypeError, AttributeError), tree.match, b"/A/B")
    expect((TypeError, AttributeError), tree.insert, b"/a/c", "AC")
    tree.root.children[b"a"] = R.RadixNode(b"a")
    tree.root.children[b"a"].param_child = None
    assert tree.match(b"/A/1") is None
    still_healthy()


def scenario_child_not_a_node():
    for stranger in ("not a node", 5, R.RadixTree(), [R.RadixNode()]):
        tree = R.RadixTree()
        tree.insert(b"/a/b", "AB")
        tree.root.children[b"a"] = stranger
        for call, args in ((tree.match, (b"/A/B",)), (tree.insert, (b"/a/c", "AC"))):
            try:
                call(*args)
            except TypeError as exc:
                assert "skelvane.routing.RadixNode" in str(exc), exc
            else:
                raise AssertionError("TypeError not raised")
    still_healthy()


def scenario_children_none():
    tree = R.RadixTree()
    tree.insert(b"/a/{x}", "A")
    tree.root.children = None
    try:
        tree.match(b"/A/1")
    except TypeError as exc:
        assert str(exc) == "'NoneType' object is not iterable", exc
    else:
        raise AssertionError("TypeError not raised")
    expect(TypeError, tree.insert, b"/b", "B")
    still_healthy()


def scenario_wrongly_typed_but_accepted_fields():
    tree = R.RadixTree()
    tree.insert(b"/p/{x}", "P")
    tree.insert(b"/w/*", "W")
    param = tree.root.children[b"p"].param_child
    for validator in (5, "path", b"rx", R.RadixNode()):
        param.param_validator = validator
        expect(AttributeError, tree.match, b"/p/1")

    class Undecided:
        def __bool__(self):
            raise ValueError("no truth value")

    class Answering:
        def match(self, segment):
            return Undecided()

    param.param_validator = Answering()
    expect(ValueError, tree.match, b"/p/1")
    param.param_validator = None
    param.param_names = [["unhashable"]]
    expect(TypeError, tree.match, b"/p/1")
    param.param_names = [1]
    assert tree.match(b"/p/1") == ("P", {1: "1"})
    wildcard = tree.root.children[b"w"].wildcard_child
    wildcard.param_names = [("a", "b")]
    assert tree.match(b"/w/x") == ("W", {("a", "b"): "x"})
    wildcard.param_names = [[]]
    expect(TypeError, tree.match, b"/w/x")
    tree.root.children[b"w"].wildcard_suffix = b"x" * 100
    assert tree.match(b"/w/x") is None
    still_healthy()


# Callbacks that change what is being walked


class Validator:
    def __init__(self, action, answer=True):
        self.action = action
        self.answer = answer

    def match(self, segment):
        self.action()
        gc.collect()
        for _ in range(1000):  # reuse freed memory, so that stale pointers show
            R.RadixNode(b"junk" * 8).children[b"k"] = [0] * 8
        return self.answer


def hostile_tree():
    tree = R.RadixTree()
    tree.insert(b"/p/{x}/end", "END", ["x"])
    tree.insert(b"/p/{x}", "P", ["x"])
    tree.insert(b"/p/*", "W")
    return tree


def run_hostile(action, answer=True, paths=(b"/p/1", b"/p/1/end", b"/p/1/other")):
    for path in paths:
        tree = hostile_tree()
        parent = tree.root.children[b"p"]
        parent.param_child.param_validator = Validator(lambda: action(tree, parent), answer)
        result = outcome(tree.match, path)
        assert is_match_result(result) or isinstance(result, Exception), result
        del tree, parent
    still_healthy()


def scenario_validator_detaches_the_param_child():
    def action(tree, parent):
        parent.param_child = None
        parent.wildcard_child = None

    run_hostile(action)
    run_hostile(action, answer=False)


def scenario_validator_clears_the_children():
    def action(tree, parent):
        parent.param_child.children = None
        parent.param_child.param_names = None
        parent.children = None

    run_hostile(action)


def scenario_validator_drops_the_whole_tree():
    def action(tree, parent):
        tree.root = None
        parent.param_child.children.clear()
        parent.param_child = None
        parent.wildcard_child = None

    run_hostile(action)
    run_hostile(action, answer=False)


def scenario_validator_replaces_itself():
    def action(tree, parent):
        parent.param_child.param_validator = None
        parent.param_child.route = None

    run_hostile(action)


def scenario_validator_rewrites_the_end_node():
    def action(tree, parent):
        end = parent.param_child.children[b"end"]
        end.route = None
        end.is_leaf = False
        end.param_names = ["a", "b", "c"]
        parent.param_child.param_names = []
        parent.wildcard_child.route = None
        parent.wildcard_suffix = b".png"
        parent.wildcard_name = None

    run_hostile(action)
    run_hostile(action, answer=False)


def scenario_validator_reenters_match():
    def action(tree, parent):
        validator = parent.param_child.param_validator
        parent.param_child.param_validator = None
        assert tree.match(b"/p/2") == ("P", {"x": "2"})
        parent.param_child.param_validator = validator

    run_hostile(action)


def scenario_names_change_while_being_paired():
    class Name(str):
        def __hash__(self):
            node.param_names.clear()
            node.param_names = None
            gc.collect()
            return str.__hash__(self)

    tree = R.RadixTree()
    tree.insert(b"/n/{a}/{b}", "N")
    node = tree.root.children[b"n"].param_child.param_child
    node.param_names = [Name("a"), Name("b")]
    result = outcome(tree.match, b"/n/1/2")
    assert is_match_result(result) or isinstance(result, Exception), result

    tree.insert(b"/w/{a}/*", "W")
    node = tree.root.children[b"w"].param_child.wildcard_child
    node.param_names = [Name("a"), Name("b")]
    result = outcome(tree.match, b"/w/1/2")
    assert is_match_result(result) or isinstance(result, Exception), result
    still_healthy()


def scenario_names_change_while_being_copied():
    names = []

    class Shrinking:
        def decode(self, *args):
            names.clear()
            gc.collect()
            return "shrunk"

    names.extend([Shrinking(), b"b", b"c"])
    tree = R.RadixTree()
    outcome(tree.insert, b"/x/{a}/{b}/{c}", "X", names)

    class Route:
        pass

    route = Route()
    attribute = [b"a"]

    class Growing:
        def decode(self, *args):
            if len(attribute) < 1000:
                attribute.append(Growing())
            return "grown"

    attribute.append(Growing())
    route.param_names = attribute
    outcome(tree.insert, b"/y/{a}", route)
    still_healthy()


def scenario_unquote_tears_the_tree_down():
    tree = hostile_tree()

    def unquote(text):
        tree.root.children.clear()
        tree.root = None
        gc.collect()
        return text

    R.unquote = unquote
    for path in (b"/p/%31/end", b"/p/%31/a/b", b"/p/a/%62"):
        result = outcome(tree.match, path)
        assert is_match_result(result) or isinstance(result, Exception), result
        tree = hostile_tree()
    still_healthy()


def scenario_route_match_values_shrink():
    values = {}

    class Shrinking(bytes):
        def decode(self, *args):
            values.clear()
            gc.collect()
            return "v"

    values.update({"a": Shrinking(b"a"), "b": b"b", "c": b"c"})
    route = type("Route", (), {"handler": None, "pattern": None})()
    expect(RuntimeError, R.RouteMatch, route, values)
    still_healthy()


def scenario_tree_override_empties_the_router():
    router = R.RadixRouter()

    class Tree(R.RadixTree):
        def match(self, path):
            router.trees.clear()
            gc.collect()
            return R.RadixTree.match(self, path)

        def insert(self, pattern, route, param_names=None):
            router.trees = None
            gc.collect()

    router.trees[b"GET"] = Tree()
    R.RadixTree.insert(router.trees[b"GET"], b"/x", "X")
    assert outcome(router.get_match, b"GET", b"/x") == ("X", None)
    router.trees = {b"GET": Tree()}
    outcome(router.add_route, b"GET", b"/y", "Y")
    still_healthy()


# Huge paths and deep trees


def scenario_path_of_many_segments():
    tree = R.RadixTree()
    tree.insert(b"/a/{x}", "A")
    tree.insert(b"/a/{x}/b/*", "AB")
    path = b"/a" * DEPTH
    assert tree.match(path) is None
    assert tree.match(b"/a/1/b" + path) == ("AB", {"_p_1": "1", "tail": "/".join(["a"] * DEPTH)})
    tree.insert(b"/*", "W")
    result = tree.match(path + b"/")
    assert result == ("W", {"tail": "/".join(["a"] * DEPTH)})
    assert tree.match(b"/%41" * DEPTH)[1]["tail"] == "/".join(["A"] * DEPTH)
    router = R.RadixRouter()
    router.add_route(b"GET", b"/{x}/{y}", "XY")
    assert router.get_match(b"GET", path) is None


def exercise_deep(tree, path, expected):
    """Matches, pickles and restores a deep tree; each step may give up with RecursionError."""
    gc.collect()
    result = deep_outcome(tree.match, path)
    assert isinstance(result, BaseException) or result == expected, result
    data = deep_outcome(pickle.dumps, tree)
    if isinstance(data, bytes):
        copy = deep_outcome(pickle.loads, data)
        del data
        if isinstance(copy, R.RadixTree):
            again = deep_outcome(copy.match, path)
            assert isinstance(again, BaseException) or again == expected, again
        del copy
    gc.collect()


def scenario_deep_tree_from_one_pattern():
    tree = R.RadixTree()
    pattern = b"/a" * DEPTH
    tree.insert(pattern, "DEEP")
    assert tree.match(pattern) == ("DEEP", None)  # the exact-path table
    exercise_deep(tree, b"/A" * DEPTH, ("DEEP", None))
    tree.insert(b"/a" * (DEPTH - 1) + b"/{x}", "PARAM")
    tree.insert(b"/a" * (DEPTH - 1) + b"/*", "WILD")
    exercise_deep(tree, b"/a" * (DEPTH - 1) + b"/1", ("PARAM", {"_p_%d" % (DEPTH - 1): "1"}))
    exercise_deep(tree, b"/a" * (DEPTH - 1) + b"/A/b", ("WILD", {"tail": "A/b"}))
    del tree
    gc.collect()
    still_healthy()


def linked_chain(link):
    """A tree of DEPTH nodes linked by hand from Python, with the route at the bottom."""
    tree = R.RadixTree()
    node = tree.root
    for _ in range(DEPTH):
        node = link(node)
    node.route = "BOTTOM"
    node.is_leaf = True
    return tree, node


def through_children(node):
    child = R.RadixNode(b"a")
    node.children[b"a"] = child
    return child


def through_param_child(node):
    node.param_child = R.RadixNode(b"{p}")
    node.param_child.param_validator = R._INT_RX
    return node.param_child


def through_wildcard_child(node):
    node.wildcard_child = R.RadixNode(b"*")
    node.wildcard_name = "rest"
    return node.wildcard_child


def scenario_deep_tree_linked_through_children():
    tree, _ = linked_chain(through_children)
    exercise_deep(tree, b"/a" * DEPTH, ("BOTTOM", None))
    del tree
    gc.collect()
    still_healthy()


def scenario_deep_tree_linked_through_param_children():
    tree, _ = linked_chain(through_param_child)
    exercise_deep(tree, b"/x", None)  # the validator stops the walk at the first level
    assert tree.match(b"/x" * DEPTH) is None
    del tree
    gc.collect()
    still_healthy()


def scenario_deep_tree_linked_through_wildcard_children():
    tree, _ = linked_chain(through_wildcard_child)
    exercise_deep(tree, b"/x", None)
    del tree
    gc.collect()
    still_healthy()


def scenario_deep_tree_freed_by_the_cycle_collector():
    tree, bottom = linked_chain(through_children)
    bottom.route = tree  # a cycle through the whole depth
    del tree, bottom
    gc.collect()
    tree, bottom = linked_chain(through_param_child)
    bottom.param_validator = tree
    del tree, bottom
    gc.collect()
    still_healthy()


def scenario_deep_router():
    router = R.RadixRouter()
    router.add_route(b"GET", b"/a" * DEPTH + b"/{x}", "DEEP")
    result = deep_outcome(router.get_match, b"GET", b"/a" * DEPTH + b"/1")
    assert isinstance(result, BaseException) or result == ("DEEP", {"_p_%d" % DEPTH: "1"})
    deep_outcome(pickle.dumps, router)
    del router
    gc.collect()
    still_healthy()


SCENARIOS = [name for name in list(globals()) if name.startswith("scenario_")]


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_scenario_ends_in_an_ordinary_outcome(call_isolated, scenario):
    call_isolated(__file__, scenario)
