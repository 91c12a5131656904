"""The routing classes as objects: construction, fields and their type rules, GC and pickling."""

import gc
import pickle
import types
import weakref

import pytest

import skelvane.routing as R
from support import Bytes, Dict, List, Str, exact, traceback_entries

CLASSES = [R.RouteMatch, R.RadixNode, R.RadixTree, R.RadixRouter]

NODE_FIELDS = [
    "segment",
    "route",
    "children",
    "param_child",
    "param_name",
    "param_names",
    "param_validator",
    "wildcard_child",
    "wildcard_name",
    "wildcard_suffix",
]
OBJECT_FIELDS = {
    R.RadixNode: NODE_FIELDS,
    R.RadixTree: ["root", "static_routes"],
    R.RadixRouter: ["trees"],
    R.RouteMatch: ["handler", "pattern", "_values", "route"],
}


class Node(R.RadixNode):
    pass


class NodeWithState(R.RadixNode):
    """Module level, so that pickle can find it."""


def make(cls):
    if cls is R.RouteMatch:
        return R.RouteMatch(types.SimpleNamespace(handler="handler", pattern=b"/p"))
    return cls()


def sample_value(field):
    return {
        "segment": b"seg",
        "wildcard_suffix": b".png",
        "children": {},
        "param_child": R.RadixNode(b"{x}"),
        "wildcard_child": R.RadixNode(b"*"),
        "param_name": "name",
        "wildcard_name": "rest",
        "param_names": ["a"],
        "root": R.RadixNode(),
        "static_routes": {},
        "trees": {},
        "_values": {"k": "v"},
    }.get(field, "anything")


@pytest.mark.parametrize("cls", CLASSES)
def test_classes_are_named_after_the_module_and_immutable(cls):
    assert cls.__module__ == "skelvane.routing"
    assert repr(cls) == f"<class 'skelvane.routing.{cls.__name__}'>"
    assert getattr(R, cls.__name__) is cls
    with pytest.raises(TypeError):
        cls.extra = 1
    assert not hasattr(cls, "extra")


@pytest.mark.parametrize("cls", CLASSES)
def test_instances_have_only_their_declared_fields(cls):
    obj = make(cls)
    with pytest.raises(AttributeError):
        obj.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


@pytest.mark.parametrize("cls", CLASSES)
def test_python_subclasses_get_a_dict_and_weak_references(cls):
    sub = type("Sub", (cls,), {})
    obj = make(sub) if cls is not R.RouteMatch else sub(types.SimpleNamespace(handler=1, pattern=2))
    obj.extra = 1
    assert obj.extra == 1
    assert weakref.ref(obj)() is obj


@pytest.mark.parametrize("name", ["_parse_param_segment", "_match_recursive"])
def test_native_only_methods_are_not_visible(name):
    assert not hasattr(R.RadixTree, name)
    assert not hasattr(R.RadixTree(), name)


def test_module_private_decoder_is_not_visible():
    assert not hasattr(R, "_fast_unquote")


def test_new_node_defaults():
    node = R.RadixNode()
    assert type(node.segment) is bytes and node.segment == b""
    assert type(node.children) is dict and node.children == {}
    for field in NODE_FIELDS:
        if field not in ("segment", "children"):
            assert getattr(node, field) is None, field
    assert node.is_leaf is False


@pytest.mark.parametrize(
    "args, kwargs, segment",
    [((b"users",), {}, b"users"), ((), {"segment": b"users"}, b"users"), ((None,), {}, None)],
)
def test_node_segment_argument(args, kwargs, segment):
    node = R.RadixNode(*args, **kwargs)
    assert node.segment == segment
    assert node.children == {}


def test_each_node_owns_a_new_children_dict():
    assert R.RadixNode().children is not R.RadixNode().children


def test_new_tree_and_router():
    tree = R.RadixTree()
    assert type(tree.root) is R.RadixNode
    assert tree.root.segment == b"" and tree.root.children == {} and tree.root.is_leaf is False
    assert type(tree.static_routes) is dict and tree.static_routes == {}
    assert R.RadixTree().root is not tree.root
    router = R.RadixRouter()
    assert type(router.trees) is dict and router.trees == {}


@pytest.mark.parametrize("cls", CLASSES)
def test_allocation_without_initialiser_leaves_every_field_none(cls):
    obj = cls.__new__(cls)
    for field in OBJECT_FIELDS[cls]:
        assert getattr(obj, field) is None, field
    if cls is R.RadixNode:
        assert obj.is_leaf is False


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: R.RadixNode("x"), exact("Argument 'segment' has incorrect type (expected bytes, got str)")),
        (
            lambda: R.RadixNode(bytearray(b"x")),
            exact("Argument 'segment' has incorrect type (expected bytes, got bytearray)"),
        ),
        (lambda: R.RadixNode(Bytes(b"x")), exact("Argument 'segment' has incorrect type (expected bytes, got Bytes)")),
        (lambda: R.RadixNode(b"a", b"b"), r"^\w+\(\) takes at most 1 positional argument \(2 given\)$"),
        (lambda: R.RadixNode(seg=b"a"), r"^\w+\(\) got an unexpected keyword argument 'seg'$"),
        (lambda: R.RadixNode(b"a", segment=b"b"), r"^\w+\(\) got multiple values for keyword argument 'segment'$"),
        (lambda: R.RadixTree(1), r"^\w+\(\) takes exactly 0 positional arguments \(1 given\)$"),
        (lambda: R.RadixTree(root=None), r"^\w+\(\) got an unexpected keyword argument 'root'$"),
        (lambda: R.RadixRouter({}), r"^\w+\(\) takes exactly 0 positional arguments \(1 given\)$"),
        (lambda: R.RadixRouter(trees={}), r"^\w+\(\) got an unexpected keyword argument 'trees'$"),
        (lambda: R.RouteMatch(), r"^\w+\(\) takes at least 1 positional argument \(0 given\)$"),
        (
            lambda: R.RouteMatch(types.SimpleNamespace(handler=1, pattern=2), {}, None),
            r"^\w+\(\) takes at most 2 positional arguments \(3 given\)$",
        ),
        (
            lambda: R.RouteMatch(types.SimpleNamespace(handler=1, pattern=2), []),
            exact("Argument 'values' has incorrect type (expected dict, got list)"),
        ),
        (
            lambda: R.RouteMatch(types.SimpleNamespace(handler=1, pattern=2), Dict()),
            exact("Argument 'values' has incorrect type (expected dict, got Dict)"),
        ),
    ],
)
def test_constructor_argument_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call()


@pytest.mark.parametrize(
    "cls, field, value, message",
    [
        (R.RadixNode, "segment", "x", "Expected bytes, got str"),
        (R.RadixNode, "segment", bytearray(b"x"), "Expected bytes, got bytearray"),
        (R.RadixNode, "segment", Bytes(b"x"), "Expected bytes, got Bytes"),
        (R.RadixNode, "wildcard_suffix", "x", "Expected bytes, got str"),
        (R.RadixNode, "wildcard_suffix", Bytes(b"x"), "Expected bytes, got Bytes"),
        (R.RadixNode, "children", [], "Expected dict, got list"),
        (R.RadixNode, "children", Dict(), "Expected dict, got Dict"),
        (R.RadixNode, "param_name", b"x", "Expected str, got bytes"),
        (R.RadixNode, "param_name", Str("x"), "Expected str, got Str"),
        (R.RadixNode, "wildcard_name", 1, "Expected str, got int"),
        (R.RadixNode, "wildcard_name", Str("x"), "Expected str, got Str"),
        (R.RadixNode, "param_names", ("a",), "Expected list, got tuple"),
        (R.RadixNode, "param_names", List(), "Expected list, got List"),
        (R.RadixNode, "param_child", 1, "Cannot convert int to skelvane.routing.RadixNode"),
        (
            R.RadixNode,
            "param_child",
            R.RadixTree(),
            "Cannot convert skelvane.routing.RadixTree to skelvane.routing.RadixNode",
        ),
        (R.RadixNode, "wildcard_child", "x", "Cannot convert str to skelvane.routing.RadixNode"),
        (R.RadixTree, "root", "x", "Cannot convert str to skelvane.routing.RadixNode"),
        (R.RadixTree, "root", R.RadixTree(), "Cannot convert skelvane.routing.RadixTree to skelvane.routing.RadixNode"),
        (R.RadixTree, "static_routes", [], "Expected dict, got list"),
        (R.RadixTree, "static_routes", Dict(), "Expected dict, got Dict"),
        (R.RadixRouter, "trees", [], "Expected dict, got list"),
        (R.RadixRouter, "trees", Dict(), "Expected dict, got Dict"),
        (R.RouteMatch, "_values", [], "Expected dict, got list"),
        (R.RouteMatch, "_values", Dict(), "Expected dict, got Dict"),
    ],
)
def test_fields_refuse_other_types_and_keep_their_value(cls, field, value, message):
    obj = make(cls)
    before = getattr(obj, field)
    with pytest.raises(TypeError, match=exact(message)):
        setattr(obj, field, value)
    assert getattr(obj, field) is before


@pytest.mark.parametrize(
    "cls, field, value",
    [
        (R.RadixNode, "segment", b"x"),
        (R.RadixNode, "segment", None),
        (R.RadixNode, "wildcard_suffix", b".png"),
        (R.RadixNode, "children", {b"k": "not a node"}),
        (R.RadixNode, "children", None),
        (R.RadixNode, "param_name", "n"),
        (R.RadixNode, "param_names", ["a", 1]),
        (R.RadixNode, "param_child", R.RadixNode()),
        (R.RadixNode, "param_child", Node()),
        (R.RadixNode, "wildcard_child", Node()),
        (R.RadixNode, "wildcard_child", None),
        (R.RadixNode, "route", object()),
        (R.RadixNode, "param_validator", "path"),
        (R.RadixNode, "param_validator", 5),
        (R.RadixTree, "root", Node()),
        (R.RadixTree, "root", None),
        (R.RadixTree, "static_routes", {1: 2}),
        (R.RadixRouter, "trees", {b"GET": "not a tree"}),
        (R.RouteMatch, "handler", object()),
        (R.RouteMatch, "pattern", 5),
        (R.RouteMatch, "route", None),
        (R.RouteMatch, "_values", {"k": b"raw"}),
    ],
)
def test_fields_store_accepted_values_unchanged(cls, field, value):
    obj = make(cls)
    setattr(obj, field, value)
    assert getattr(obj, field) is value


@pytest.mark.parametrize("cls, field", [(cls, field) for cls, fields in OBJECT_FIELDS.items() for field in fields])
def test_deleting_a_field_stores_none(cls, field):
    obj = make(cls)
    setattr(obj, field, sample_value(field))
    delattr(obj, field)
    assert getattr(obj, field) is None


def test_refused_assignment_adds_a_traceback_entry_for_the_setter():
    node = R.RadixNode()
    with pytest.raises(TypeError) as info:
        node.segment = "x"
    entries = [(code.co_filename, code.co_name, code.co_qualname) for code, _ in traceback_entries(info.value)]
    assert any(
        filename == "skelvane/routing" and any(n.endswith("RadixNode.segment.__set__") for n in names)
        for filename, *names in entries
    ), entries


@pytest.mark.parametrize(
    "value, expected",
    [(True, True), (1, True), ("x", True), ([0], True), (False, False), (0, False), ("", False), (None, False)],
)
def test_is_leaf_takes_the_truth_value(value, expected):
    node = R.RadixNode()
    node.is_leaf = not expected
    node.is_leaf = value
    assert node.is_leaf is expected


def test_is_leaf_assignment_propagates_truth_errors():
    class Undecided:
        def __bool__(self):
            raise ValueError("no truth value")

    node = R.RadixNode()
    with pytest.raises(ValueError, match="no truth value"):
        node.is_leaf = Undecided()
    assert node.is_leaf is False


def test_is_leaf_cannot_be_deleted():
    node = R.RadixNode()
    node.is_leaf = True
    with pytest.raises(NotImplementedError, match=exact("__del__")):
        del node.is_leaf
    assert node.is_leaf is True


class Payload:
    """Referent of the reference cycles below; supports weak references."""


def node_route(payload):
    node = R.RadixNode()
    node.route = payload
    payload.back = node


def node_validator(payload):
    node = R.RadixNode()
    node.param_validator = payload
    payload.back = node


def node_children(payload):
    node = R.RadixNode()
    node.children[b"k"] = payload
    payload.back = node


def node_param_names(payload):
    node = R.RadixNode()
    node.param_names = [payload]
    payload.back = node


def node_through_child(payload):
    node = R.RadixNode()
    node.wildcard_child = R.RadixNode(b"*")
    node.wildcard_child.route = payload
    payload.back = node


def tree_static_routes(payload):
    tree = R.RadixTree()
    tree.static_routes[b"/"] = payload
    payload.back = tree


def tree_root(payload):
    tree = R.RadixTree()
    tree.root.route = payload
    payload.back = tree


def router_trees(payload):
    router = R.RadixRouter()
    router.trees[b"GET"] = payload
    payload.back = router


def route_match_route(payload):
    payload.handler = payload.pattern = None
    payload.back = R.RouteMatch(payload)


def route_match_values(payload):
    match = R.RouteMatch(types.SimpleNamespace(handler=0, pattern=0))
    match._values = {"k": payload}
    payload.back = match


@pytest.mark.parametrize(
    "build",
    [
        node_route,
        node_validator,
        node_children,
        node_param_names,
        node_through_child,
        tree_static_routes,
        tree_root,
        router_trees,
        route_match_route,
        route_match_values,
    ],
)
def test_reference_cycles_are_collected(build):
    payload = Payload()
    build(payload)
    alive = weakref.ref(payload)
    del payload
    gc.collect()
    assert alive() is None


def snapshot(node):
    """Every field of a node and its descendants, as plain comparable data."""
    if node is None:
        return None
    return (
        type(node),
        node.segment,
        node.route,
        None if node.children is None else [(k, snapshot(v)) for k, v in node.children.items()],
        snapshot(node.param_child),
        node.param_name,
        node.param_names,
        node.param_validator,
        snapshot(node.wildcard_child),
        node.wildcard_name,
        node.wildcard_suffix,
        node.is_leaf,
    )


def sample_tree():
    tree = R.RadixTree()
    tree.insert(b"/users/me", "me")
    tree.insert(b"/users/{id:int}", "user", ["id"])
    tree.insert(b"/users/{id:int}/files/*.PNG", "png")
    tree.insert(b"/docs/{rest:path}", "docs")
    tree.insert(b"/", "root")
    return tree


PROTOCOLS = list(range(pickle.HIGHEST_PROTOCOL + 1))


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_tree_pickles_with_every_node(protocol):
    tree = sample_tree()
    copy = pickle.loads(pickle.dumps(tree, protocol))
    assert type(copy) is R.RadixTree
    assert copy.root is not tree.root
    assert snapshot(copy.root) == snapshot(tree.root)
    assert copy.static_routes == tree.static_routes
    for path in (b"/users/42", b"/USERS/7/files/a/b.png", b"/docs/x%20y", b"/", b"/users/me/"):
        assert copy.match(path) == tree.match(path)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_router_and_route_match_pickle(protocol):
    router = R.RadixRouter()
    router.add_route(b"GET", b"/items/{id}", "item", ["id"])
    copy = pickle.loads(pickle.dumps(router, protocol))
    assert type(copy) is R.RadixRouter and list(copy.trees) == [b"GET"]
    assert copy.get_match(b"get", b"/items/5") == ("item", {"id": "5"})

    route = types.SimpleNamespace(handler="h", pattern=b"/items/{id}")
    match = R.RouteMatch(route, {"id": b"5"})
    restored = pickle.loads(pickle.dumps(match, protocol))
    assert (restored.route, restored.handler, restored.pattern, restored.values) == (route, "h", b"/items/{id}", {"id": "5"})


@pytest.mark.parametrize("cls", CLASSES)
def test_uninitialised_instances_pickle(cls):
    copy = pickle.loads(pickle.dumps(cls.__new__(cls)))
    assert type(copy) is cls
    for field in OBJECT_FIELDS[cls]:
        assert getattr(copy, field) is None


def test_subclass_pickles_its_instance_dict():
    node = NodeWithState(b"seg")
    node.is_leaf = True
    node.extra = [1, 2]
    copy = pickle.loads(pickle.dumps(node))
    assert type(copy) is NodeWithState
    assert (copy.segment, copy.is_leaf, copy.extra) == (b"seg", True, [1, 2])


def nested_tuples(value):
    if isinstance(value, tuple):
        yield value
        for item in value:
            yield from nested_tuples(item)


def pickled_state(obj):
    return list(nested_tuples(obj.__reduce_ex__(pickle.HIGHEST_PROTOCOL)))


def test_pickled_state_lists_the_fields_alphabetically():
    node = R.RadixNode(b"seg")
    for field in NODE_FIELDS:
        if field != "segment":
            setattr(node, field, sample_value(field))
    node.is_leaf = True
    fields = sorted(NODE_FIELDS + ["is_leaf"])
    assert tuple(getattr(node, f) for f in fields) in pickled_state(node)

    match = R.RouteMatch(types.SimpleNamespace(handler="h", pattern="p"), {"k": "v"})
    assert (match._values, match.handler, match.pattern, match.route) in pickled_state(match)

    sub = NodeWithState(b"s")
    sub.extra = 1
    state = tuple(getattr(sub, f) for f in fields) + ({"extra": 1},)
    assert state in pickled_state(sub)
