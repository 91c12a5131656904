"""Route patterns: module namespace, validators, normalisation and segment classification.

The parameter parser is native only, so its results are read off the tree that `insert` builds.
"""

import re
import urllib.parse

import pytest

import skelvane.routing as R

UUID = b"123e4567-e89b-12d3-a456-426614174000"


def test_module_namespace_binds_re_and_unquote():
    assert R.re is re
    assert R.unquote is urllib.parse.unquote


@pytest.mark.parametrize(
    "name, source",
    [
        ("_INT_RX", rb"\A\d+\Z"),
        ("_FLOAT_RX", rb"\A\d+(?:\.\d+)?\Z"),
        ("_UUID_RX", rb"\A[a-fA-F0-9]{8}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{12}\Z"),
    ],
)
def test_validators_are_compiled_bytes_patterns(name, source):
    validator = getattr(R, name)
    assert isinstance(validator, re.Pattern)
    assert validator.pattern == source
    assert validator.flags == re.compile(source).flags


@pytest.mark.parametrize(
    "name, sample, accepted",
    [
        ("_INT_RX", b"0", True),
        ("_INT_RX", b"42", True),
        ("_INT_RX", b"0042", True),
        ("_INT_RX", b"42\n", False),  # the whole segment, not up to a final line feed
        ("_INT_RX", b"", False),
        ("_INT_RX", b"4.2", False),
        ("_INT_RX", b"-1", False),
        ("_INT_RX", b"+1", False),
        ("_INT_RX", b" 42", False),
        ("_INT_RX", b"42\n\n", False),
        ("_INT_RX", b"\n", False),
        ("_INT_RX", b"4%32", False),
        ("_INT_RX", "\u0664\u0662".encode(), False),  # digits outside ASCII
        ("_FLOAT_RX", b"4", True),
        ("_FLOAT_RX", b"4.25", True),
        ("_FLOAT_RX", b"0.0", True),
        ("_FLOAT_RX", b"4.25\n", False),
        ("_FLOAT_RX", b"4.", False),
        ("_FLOAT_RX", b".5", False),
        ("_FLOAT_RX", b"1e3", False),
        ("_FLOAT_RX", b"-1.5", False),
        ("_FLOAT_RX", b"4.2.5", False),
        ("_FLOAT_RX", b"4,5", False),
        ("_FLOAT_RX", b"", False),
        ("_UUID_RX", UUID, True),
        ("_UUID_RX", UUID.upper(), True),
        ("_UUID_RX", b"123E4567-e89B-12d3-A456-426614174000", True),
        ("_UUID_RX", UUID + b"\n", False),
        ("_UUID_RX", UUID.replace(b"-", b""), False),
        ("_UUID_RX", b"{" + UUID + b"}", False),
        ("_UUID_RX", UUID[:-1] + b"g", False),
        ("_UUID_RX", UUID[:-1], False),
        ("_UUID_RX", UUID + b"0", False),
        ("_UUID_RX", b"", False),
    ],
)
def test_validator_samples(name, sample, accepted):
    assert bool(getattr(R, name).match(sample)) is accepted


def parsed(segment):
    """Inserts the one-segment pattern /<segment> and returns the root it leaves behind."""
    tree = R.RadixTree()
    tree.insert(b"/" + segment, "route")
    return tree.root


@pytest.mark.parametrize(
    "segment, name, validator",
    [
        (b"{id}", "id", None),
        (b"{id:int}", "id", "_INT_RX"),
        (b"{int:id}", "id", "_INT_RX"),
        (b"<int:id>", "id", "_INT_RX"),
        (b"<id:int>", "id", "_INT_RX"),
        (b":id:int", "id", "_INT_RX"),
        (b":int:id", "id", "_INT_RX"),
        (b"<uuid:key>", "key", "_UUID_RX"),
        (b"{key:uuid}", "key", "_UUID_RX"),
        (b"{n:float}", "n", "_FLOAT_RX"),
        (b"<float:n>", "n", "_FLOAT_RX"),
        (b":slug", "slug", None),
        (b"<slug>", "slug", None),
        (b"{id:foo}", "id", None),
        (b"{foo:id}", "foo", None),
        (b"{str:name}", "name", None),
        (b"{name:str}", "name", None),
        (b"{string:name}", "name", None),
        (b"{name:string}", "name", None),
        (b"{a:b:c}", "a", None),
        (b"{int:a:b}", "a:b", "_INT_RX"),
        (b"{int:path}", "path", "_INT_RX"),  # the type-first reading wins
        (b"{id:INT}", "id", None),  # type names are case-sensitive
        (b"{Int:id}", "Int", None),
        (b"{ID}", "ID", None),  # names keep their case
        (b"{}", "", None),
        (b"<>", "", None),
        (b":", "", None),
        (b"{int:}", "", "_INT_RX"),
        (b"{:int}", "", "_INT_RX"),
        (b":{id}", "{id}", None),
        ("{\u00e9t\u00e9:int}".encode(), "\u00e9t\u00e9", "_INT_RX"),
    ],
)
def test_parameter_segments(segment, name, validator):
    root = parsed(segment)
    child = root.param_child
    assert child is not None
    assert child.segment == segment  # kept as written, not lowercased
    assert type(child.param_name) is str
    assert child.param_name == name
    assert child.param_validator is (None if validator is None else getattr(R, validator))
    assert child.route == "route" and child.is_leaf is True
    assert root.children == {} and root.wildcard_child is None


@pytest.mark.parametrize(
    "segment, name",
    [
        (b"{rest:path}", "rest"),
        (b"{path:rest}", "rest"),
        (b"<path:rest>", "rest"),
        (b":rest:path", "rest"),
        (b":path:rest", "rest"),
        (b"{path:int}", "int"),
        (b"{path:}", ""),
        (b"{:path}", ""),
    ],
)
def test_tail_parameters_become_wildcards(segment, name):
    root = parsed(segment)
    assert root.param_child is None
    assert root.wildcard_name == name
    assert root.wildcard_suffix is None
    assert root.wildcard_child.segment == b"*"
    assert root.wildcard_child.route == "route"


@pytest.mark.parametrize(
    "segment, suffix",
    [
        (b"*", None),
        (b"*.png", b".png"),
        (b"*.PNG", b".png"),
        (b"**", b"*"),
        (b"*{id}", b"{id}"),  # the star is tested before the brackets
        (b"*.T\xc3\x89", b".t\xc3\x89"),  # only ASCII letters are lowercased
    ],
)
def test_wildcard_segments(segment, suffix):
    root = parsed(segment)
    assert root.wildcard_name == "tail"
    assert root.wildcard_suffix == suffix
    assert root.wildcard_child.segment == b"*"
    assert root.wildcard_child.route == "route"
    assert root.param_child is None and root.children == {}


@pytest.mark.parametrize(
    "segment, key",
    [
        (b"users", b"users"),
        (b"Users", b"users"),
        (b"{id", b"{id"),
        (b"{id}.json", b"{id}.json"),
        (b"{ID}.JSON", b"{id}.json"),
        (b"a:b", b"a:b"),
        (b"id}", b"id}"),
        (b"<id}", b"<id}"),
        (b"{id>", b"{id>"),
        (b"<id", b"<id"),
        (b"a*b", b"a*b"),
        (b"\xc3\x89T\xff", b"\xc3\x89t\xff"),  # only ASCII letters are lowercased, bytes are never decoded
    ],
)
def test_static_segments(segment, key):
    root = parsed(segment)
    assert list(root.children) == [key]
    child = root.children[key]
    assert child.segment == key
    assert child.route == "route" and child.is_leaf is True
    assert root.param_child is None and root.wildcard_child is None


@pytest.mark.parametrize(
    "pattern, static",
    [
        (b"/users", True),
        (b"/a}b", True),
        (b"/a>b", True),
        (b"/a%7Bb", True),
        (b"/a:b", False),
        (b"/a{b", False),
        (b"/a<b", False),
        (b"/a*b", False),
        (b"/users/{id}", False),
        (b"/files/*", False),
    ],
)
def test_only_patterns_without_special_bytes_are_static(pattern, static):
    tree = R.RadixTree()
    tree.insert(pattern, "route")
    assert (pattern in tree.static_routes) is static


@pytest.mark.parametrize("pattern", [b"", b"/", b"//", b"///"])
def test_root_patterns(pattern):
    tree = R.RadixTree()
    tree.insert(pattern, "route")
    assert tree.root.route == "route" and tree.root.is_leaf is True
    assert tree.root.children == {}
    assert tree.static_routes == {b"/": "route", b"": "route"}


@pytest.mark.parametrize(
    "pattern, keys, path",
    [
        (b"/about", [b"/about", b"/about/"], [b"about"]),
        (b"/about/", [b"/about", b"/about/"], [b"about"]),
        (b"/about///", [b"/about", b"/about/"], [b"about"]),
        (b"about", [b"about", b"about/"], [b"about"]),
        (b"//a//b/", [b"//a//b", b"//a//b/"], [b"a", b"b"]),
    ],
)
def test_trailing_slashes_are_removed_and_empty_segments_dropped(pattern, keys, path):
    tree = R.RadixTree()
    tree.insert(pattern, "route")
    assert sorted(tree.static_routes) == sorted(keys)
    node = tree.root
    for key in path:
        assert list(node.children) == [key]
        node = node.children[key]
    assert node.route == "route" and node.children == {}


@pytest.mark.parametrize(
    "pattern, name, suffix",
    [
        (b"/a/*/b", "tail", None),
        (b"/a/*x/*y", "tail", b"x"),
        (b"/a/*/{id}", "tail", None),
        (b"/a/{p:path}/b", "p", None),
        (b"/a/{p:path}/*.png", "p", None),
    ],
)
def test_segments_after_the_first_wildcard_are_ignored(pattern, name, suffix):
    tree = R.RadixTree()
    tree.insert(pattern, "route")
    a = tree.root.children[b"a"]
    assert (a.wildcard_name, a.wildcard_suffix) == (name, suffix)
    wildcard = a.wildcard_child
    assert wildcard.route == "route" and wildcard.is_leaf is True
    assert wildcard.children == {}
    assert wildcard.param_child is None and wildcard.wildcard_child is None
    assert tree.static_routes == {}


def test_validators_are_read_from_the_module_at_each_parse(module_attrs):
    replacement = re.compile(rb"^[a-z]+$")
    module_attrs._INT_RX = replacement
    tree = R.RadixTree()
    tree.insert(b"/a/{id:int}", "route")
    assert tree.root.children[b"a"].param_child.param_validator is replacement
    module_attrs._UUID_RX = "any object"
    tree.insert(b"/b/<uuid:key>", "route")
    assert tree.root.children[b"b"].param_child.param_validator == "any object"
