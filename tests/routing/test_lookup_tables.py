"""Matching reads the dicts a tree is made of as they are now.

The router keeps native lookup tables over `children`, `static_routes` and `trees`; whatever is
done to those dicts between two matches (or during one) must show in the next lookup exactly as
a dict lookup would see it.
"""

import copy

import pytest

import skelvane.routing as R


def leaf(route, segment=b"x"):
    node = R.RadixNode(segment)
    node.route = route
    node.is_leaf = True
    return node


@pytest.fixture
def tree():
    tree = R.RadixTree()
    tree.insert(b"/a", "A")
    tree.insert(b"/b", "B")
    tree.static_routes.clear()  # every match below walks the tree
    for path in (b"/a", b"/b", b"/c"):
        tree.match(path)  # the tables exist before the change
    return tree


class Key(bytes):
    pass


class FoldedKey(bytes):
    """A key equal to every spelling of its letters: only the dict can tell."""

    def __eq__(self, other):
        return isinstance(other, bytes) and self.lower() == other.lower()

    def __hash__(self):
        return hash(self.lower())


def replace_a(children):
    children[b"a"] = leaf("A2")


def add_c(children):
    children[b"c"] = leaf("C")


def delete_a(children):
    del children[b"a"]


def pop_a(children):
    children.pop(b"a")


def clear(children):
    children.clear()


def update_c(children):
    children.update({b"c": leaf("C")})


def setdefault_c(children):
    children.setdefault(b"c", leaf("C"))


def add_text_key(children):
    children["c"] = leaf("text key")


def add_folded_key(children):
    del children[b"a"]
    children[FoldedKey(b"A")] = leaf("folded")


def none_under_c(children):
    children[b"c"] = None


@pytest.mark.parametrize(
    "change, expected",
    [
        (replace_a, {b"/a": "A2", b"/b": "B", b"/c": None}),
        (add_c, {b"/a": "A", b"/c": "C", b"/C": "C"}),
        (delete_a, {b"/a": None, b"/b": "B"}),
        (pop_a, {b"/a": None, b"/b": "B"}),
        (clear, {b"/a": None, b"/b": None}),
        (update_c, {b"/c": "C", b"/a": "A"}),
        (setdefault_c, {b"/c": "C"}),
        (add_text_key, {b"/c": None, b"/a": "A"}),
        (add_folded_key, {b"/a": "folded", b"/b": "B"}),  # b"a" equals FoldedKey(b"A")
        (none_under_c, {b"/a": "A", b"/c": AttributeError}),
    ],
)
def test_changes_to_children_show_at_once(tree, change, expected):
    change(tree.root.children)
    for path, route in expected.items():
        if route is AttributeError:
            with pytest.raises(AttributeError):
                tree.match(path)
        else:
            result = tree.match(path)
            assert (result and result[0]) == route, path


def test_folded_key_is_found_through_the_dict(tree):
    tree.root.children[FoldedKey(b"Q")] = leaf("Q")
    assert tree.match(b"/q") == ("Q", None)
    assert tree.match(b"/a") == ("A", None)


def test_reassigned_children_are_read_anew(tree):
    for number in range(50):
        tree.root.children = {b"a": leaf(number)}  # the old dict is freed: its address may come back
        assert tree.match(b"/a") == (number, None)
        assert tree.match(b"/b") is None


def test_nodes_sharing_a_children_dict_see_each_others_changes(tree):
    twin = R.RadixTree()
    twin.root = copy.copy(tree.root)
    assert twin.root.children is tree.root.children
    assert twin.match(b"/a") == ("A", None)
    twin.root.children[b"a"] = leaf("shared")
    assert tree.match(b"/a") == ("shared", None) == twin.match(b"/a")


@pytest.mark.parametrize(
    "change, path, expected",
    [
        (lambda table: table.__setitem__(b"/new", "NEW"), b"/new", ("NEW", None)),
        (lambda table: table.__setitem__(b"/s", None), b"/s", ("tree", None)),  # None is no entry
        (lambda table: table.pop(b"/s"), b"/s", ("tree", None)),
        (lambda table: table.__setitem__(b"/s", "other"), b"/s", ("other", None)),
        (lambda table: table.__setitem__(FoldedKey(b"/NEW"), "folded"), b"/new", ("folded", None)),
    ],
)
def test_changes_to_the_exact_path_table_show_at_once(change, path, expected):
    tree = R.RadixTree()
    tree.insert(b"/s", "static")
    tree.root.children[b"s"].route = "tree"
    assert tree.match(b"/s") == ("static", None)
    change(tree.static_routes)
    assert tree.match(path) == expected


def test_changes_to_the_router_trees_show_at_once():
    router = R.RadixRouter()
    router.add_route(b"GET", b"/x", "old")
    assert router.get_match(b"GET", b"/x") == ("old", None)
    replacement = R.RadixTree()
    replacement.insert(b"/x", "new")
    router.trees[b"GET"] = replacement
    assert router.get_match(b"GET", b"/x") == ("new", None)
    del router.trees[b"GET"]
    assert router.get_match(b"GET", b"/x") is None
    router.trees = {Key(b"GET"): replacement}
    assert router.get_match(b"GET", b"/x") == ("new", None)


def test_a_validator_that_rewires_the_children_mid_match():
    tree = R.RadixTree()
    tree.insert(b"/p/{x}/a", "PA")
    tree.insert(b"/p/{x}/b", "PB")
    param = tree.root.children[b"p"].param_child

    class Rewiring:
        def match(self, segment):
            param.children = {b"a": leaf("rewired")}
            return True

    param.param_validator = Rewiring()
    assert tree.match(b"/p/1/a") == ("rewired", {"_p_1": "1"})
    assert tree.match(b"/p/1/b") is None
