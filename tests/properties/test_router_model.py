"""Random route sets in a RadixRouter, compared with a small reference router written in Python.

The reference follows the documented pattern language (normalisation, segment classes, parameter
notations and types), the insertion rules (one parameter child and one wildcard child per node,
exact-path table with trailing-slash aliases) and the matching walk (exact-path table first, then
static > parameter > wildcard with backtracking, positional keys or end-node names, wildcard
suffixes, the root cases, decoding with U+FFFD and unquoting only when a '%' is present). Both
are fed the same registrations; the trees must have the same shape and every path the same match.
"""
import re
from urllib.parse import unquote

import pytest
from hypothesis import given, strategies as st

R = pytest.importorskip('skelvane.routing')

INT_RX = re.compile(rb'\A\d+\Z')
FLOAT_RX = re.compile(rb'\A\d+(?:\.\d+)?\Z')
UUID_RX = re.compile(rb'\A[a-fA-F0-9]{8}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{12}\Z')
TYPE_NAMES = ('int', 'float', 'uuid', 'str', 'string', 'path')
VALIDATORS = {'int': INT_RX, 'float': FLOAT_RX, 'uuid': UUID_RX, 'path': 'path'}


# --- the reference ------------------------------------------------------------------------------

def bracketed(segment):
    return ((segment.startswith(b'{') and segment.endswith(b'}'))
            or (segment.startswith(b'<') and segment.endswith(b'>')))


def parse_parameter(segment):
    if bracketed(segment):
        inner = segment[1:-1]
    elif segment.startswith(b':'):
        inner = segment[1:]
    else:
        inner = segment
    text = inner.decode('utf-8')
    if ':' in text:
        first, second = text.split(':', 1)
        name, type_name = (second, first) if first in TYPE_NAMES else (first, second)
    else:
        name, type_name = text, ''
    return name, VALIDATORS.get(type_name)


def split(path):
    return [segment for segment in path.split(b'/') if segment]


def as_names(items):
    return [item if isinstance(item, str) else item.decode('utf8') for item in items]


def fast_unquote(value):
    text = value.decode('utf8', 'replace')
    return unquote(text) if '%' in text else text


class Node:
    def __init__(self, segment):
        self.segment = segment
        self.route = None
        self.children = {}
        self.param_child = None
        self.param_name = None
        self.param_names = None
        self.param_validator = None
        self.wildcard_child = None
        self.wildcard_name = None
        self.wildcard_suffix = None
        self.is_leaf = False


class Tree:
    def __init__(self):
        self.root = Node(b'')
        self.static_routes = {}

    def insert(self, pattern, route, param_names):
        if pattern == b'':
            pattern = b'/'
        if len(pattern) > 1 and pattern.endswith(b'/'):
            pattern = pattern.rstrip(b'/')
        if not any(marker in pattern for marker in (b'{', b':', b'<', b'*')):
            self.static_routes[pattern] = route
            self.static_routes[b'' if pattern == b'/' else pattern + b'/'] = route
        node = self.root
        segments = split(pattern)
        if not segments:
            node.route, node.is_leaf = route, True
            return
        for segment in segments:
            if segment.startswith(b'*'):
                node = self._wildcard(node, 'tail', segment[1:].lower() if len(segment) > 1 else None)
                break
            if bracketed(segment) or segment.startswith(b':'):
                name, validator = parse_parameter(segment)
                if validator == 'path':
                    node = self._wildcard(node, name, None)
                    break
                if node.param_child is None:
                    child = Node(segment)
                    child.param_name, child.param_validator = name, validator
                    node.param_child = child
                node = node.param_child
            else:
                key = segment.lower()
                if key not in node.children:
                    node.children[key] = Node(key)
                node = node.children[key]
        node.route, node.is_leaf = route, True
        if param_names is not None:
            node.param_names = as_names(param_names)
        elif getattr(route, 'param_names', None):
            node.param_names = as_names(route.param_names)
        else:
            node.param_names = None

    @staticmethod
    def _wildcard(node, name, suffix):
        if node.wildcard_child is None:
            node.wildcard_child = Node(b'*')
        node.wildcard_name, node.wildcard_suffix = name, suffix
        return node.wildcard_child

    def match(self, path):
        if b'//' in path:
            return None
        if self.static_routes.get(path) is not None:
            return self.static_routes[path], None
        if len(path) > 1 and path.endswith(b'/'):
            path = path.rstrip(b'/')
        if self.static_routes.get(path) is not None:
            return self.static_routes[path], None
        if path in (b'', b'/'):
            root = self.root
            if root.route is not None:
                return root.route, None
            if root.wildcard_child is not None and root.wildcard_child.route is not None:
                return root.wildcard_child.route, {root.wildcard_name or 'tail': ''}
            return None
        return self._walk(self.root, split(path), 0, {})

    def _walk(self, current, segments, index, params):
        if index == len(segments):
            if current.is_leaf and current.route is not None:
                names = current.param_names
                if names is not None and params and len(names) == len(params):
                    return current.route, dict(zip(names, params.values()))
                return current.route, params or None
            wildcard = current.wildcard_child
            if wildcard is not None and wildcard.route is not None and current.wildcard_suffix is None:
                return wildcard.route, {**params, current.wildcard_name or 'tail': ''}
            return None
        segment = segments[index]
        if segment.lower() in current.children:
            found = self._walk(current.children[segment.lower()], segments, index + 1, params)
            if found is not None:
                return found
        child = current.param_child
        if child is not None and (child.param_validator is None or child.param_validator.match(segment)):
            found = self._walk(child, segments, index + 1, {**params, f'_p_{index}': fast_unquote(segment)})
            if found is not None:
                return found
        wildcard = current.wildcard_child
        if wildcard is None or wildcard.route is None:
            return None
        remainder = b'/'.join(segments[index:])
        suffix = current.wildcard_suffix
        if suffix is not None:
            if not remainder.lower().endswith(suffix):
                return None
            remainder = remainder[:len(remainder) - len(suffix)]
        value = fast_unquote(remainder)
        names = wildcard.param_names
        if type(names) is list and names and len(names) == len(params) + 1:
            return wildcard.route, dict(zip(names, [*params.values(), value]))
        return wildcard.route, {**params, current.wildcard_name or 'tail': value}


class Router:
    def __init__(self):
        self.trees = {}

    def add_route(self, method, pattern, route, param_names=None):
        self.trees.setdefault(method.upper(), Tree()).insert(pattern, route, param_names)

    def get_match(self, method, path):
        tree = self.trees.get(method.upper())
        return None if tree is None else tree.match(path)


# --- comparing ----------------------------------------------------------------------------------

def validator_name(validator, table):
    return next((name for name, known in table.items() if validator is known), validator)


def same_nodes(real, ref, where):
    assert real.segment == ref.segment and type(real.segment) is bytes, where
    assert real.route is ref.route, where
    assert real.is_leaf is ref.is_leaf, where
    assert (real.param_name, real.param_names) == (ref.param_name, ref.param_names), where
    assert type(real.param_names) is type(ref.param_names), where
    assert (validator_name(real.param_validator, {'int': R._INT_RX, 'float': R._FLOAT_RX, 'uuid': R._UUID_RX})
            == validator_name(ref.param_validator, {'int': INT_RX, 'float': FLOAT_RX, 'uuid': UUID_RX})), where
    assert (real.wildcard_name, real.wildcard_suffix) == (ref.wildcard_name, ref.wildcard_suffix), where
    assert list(real.children) == list(ref.children), where
    for key, child in ref.children.items():
        same_nodes(real.children[key], child, where + [key])
    for field in ('param_child', 'wildcard_child'):
        real_child, ref_child = getattr(real, field), getattr(ref, field)
        assert (real_child is None) == (ref_child is None), where + [field]
        if ref_child is not None:
            same_nodes(real_child, ref_child, where + [field])


def same_trees(router, reference):
    assert list(router.trees) == list(reference.trees)
    for method, ref_tree in reference.trees.items():
        tree = router.trees[method]
        assert list(tree.static_routes) == list(ref_tree.static_routes), method
        assert all(tree.static_routes[key] is route for key, route in ref_tree.static_routes.items()), method
        same_nodes(tree.root, ref_tree.root, [method])


def same_match(got, want, path):
    if want is None:
        assert got is None, (path, got)
        return
    assert type(got) is tuple and len(got) == 2, (path, got, want)
    assert got[0] is want[0], (path, got, want)
    if want[1] is None:
        assert got[1] is None, (path, got, want)
    else:
        assert type(got[1]) is dict, (path, got, want)
        assert list(got[1].items()) == list(want[1].items()), (path, got, want)
        assert all(type(value) is str for value in got[1].values()), (path, got)


def outcome(call, *args):
    try:
        return call(*args), None
    except Exception as error:
        assert not isinstance(error, SystemError), repr(error)
        return None, error


# --- data ---------------------------------------------------------------------------------------

STATIC = [b'users', b'Users', b'me', b'a', b'b', b'files', b'x.png', b'a:b', b'{id', b'{id}.json', b'%41',
          b'a%2Fb', b'caf\xc3\xa9', b'\xff', b'docs', b'img']
PARAMETERS = [b'{id}', b'{id:int}', b'<int:id>', b':id:int', b':slug', b'{x:float}', b'<float:x>', b'{u:uuid}',
              b'{}', b'{int:}', b'{name:str}', b'{a:b:c}', b'{int:a:b}', b'<name>', b'{id:foo}', b'{caf\xc3\xa9}',
              b':']
WILDCARDS = [b'*', b'*.png', b'*.PNG', b'*.tar.gz', b'*x']
TAILS = [b'{p:path}', b'{rest:path}', b'<path:rest>', b':path:p', b'{path:}']
UNDECODABLE = [b'{\xff}', b':\xc3']

PLAIN_VALUES = [b'7', b'42', b'bob', b'1.5', b'123e4567-e89b-12d3-a456-426614174000', b'b.png']
VALUES = [b'42', b'0042', b'4.25', b'4.', b'.5', b'-1', b'1e3', b'12\n', b'123e4567-E89B-12d3-a456-426614174000',
          b'x.png', b'a.PNG', b'b.tar.gz', b'.png', b'%41', b'%2F', b'%25', b'%2541', b'%FF', b'%zz', b'%',
          b'\xff', b'\xc3\xa9', b'a+b', b'{id}', b'*', b':id', b'x']


def spelled(segment, mask):
    """`segment` with the ASCII letters picked by `mask` changed in case."""
    out = bytearray(segment)
    for position, byte in enumerate(out):
        if mask >> (position % 16) & 1 and (0x41 <= byte <= 0x5a or 0x61 <= byte <= 0x7a):
            out[position] = byte ^ 0x20
    return bytes(out)


def either(*strategies):
    """One of the strategies, each as often as it is listed (st.one_of does not weigh its branches)."""
    return st.sampled_from(strategies).flatmap(lambda strategy: strategy)


def mostly(common, rare, ratio=6):
    return either(*[common] * ratio, rare)


separators = mostly(st.just(b'/'), st.just(b'//'), ratio=12)
leads = mostly(st.just(b'/'), st.sampled_from([b'', b'//']), ratio=10)
ends = mostly(st.just(b''), st.sampled_from([b'/', b'//']), ratio=5)
pattern_segments = either(
    *[st.sampled_from(STATIC)] * 3, *[st.sampled_from(PARAMETERS)] * 3, st.sampled_from(WILDCARDS),
    st.sampled_from(TAILS),
)


@st.composite
def joined(draw, segments, max_segments):
    parts = draw(st.lists(segments, max_size=max_segments))
    out = draw(leads)
    for position, part in enumerate(parts):
        if position:
            out += draw(separators)
        out += part
    return out + draw(ends)


patterns = mostly(joined(mostly(pattern_segments, st.sampled_from(UNDECODABLE), ratio=30), 4),
                  st.sampled_from([b'', b'/', b'//', b'*', b'/*.png', b'{rest:path}']), ratio=8)
names_lists = st.lists(mostly(st.sampled_from(['id', 'x', 'a', 'rest', 'tail', '_p_1']),
                              st.sampled_from([b'a', b'\xff', 'caf\xe9']), ratio=10), max_size=3)


class Route:
    def __init__(self, ident, names):
        self.ident = ident
        if names != 'absent':
            self.param_names = names

    def __repr__(self):
        return f'Route({self.ident}, {getattr(self, "param_names", "absent")!r})'


@st.composite
def route_sets(draw):
    """Registrations: a few patterns, each registered one or more times."""
    pool = draw(st.lists(patterns, min_size=1, max_size=6))
    registrations = []
    for ident in range(draw(st.integers(1, 10))):
        route = draw(mostly(st.builds(Route, st.just(ident), mostly(st.just('absent'), st.one_of(
            st.none(), st.just(()), names_lists.map(tuple)), ratio=2)), st.none(), ratio=12))
        registrations.append((draw(st.sampled_from([b'GET', b'get', b'Post'])), draw(st.sampled_from(pool)), route,
                              draw(mostly(st.none(), names_lists, ratio=2))))
    return registrations


def classified(segment):
    if segment.startswith(b'*'):
        return 'wildcard'
    return 'parameter' if bracketed(segment) or segment.startswith(b':') else 'static'


@st.composite
def path_like(draw, pattern, value_segments):
    """A path shaped after `pattern`: its static segments respelled, values where it captures."""
    out = []
    for segment in split(pattern):
        kind = classified(segment)
        if kind == 'static':
            out.append(draw(value_segments) if draw(mostly(st.just(False), st.just(True))) else
                       spelled(segment, draw(st.integers(0, 2 ** 16 - 1))))
        elif kind == 'parameter':
            out.append(draw(value_segments))
        else:
            out.extend(draw(st.lists(value_segments, max_size=2)))
            if len(segment) > 1 and draw(st.booleans()):
                out.append(draw(value_segments) + spelled(segment[1:], draw(st.integers(0, 2 ** 16 - 1))))
            break
    if out and draw(mostly(st.just(False), st.just(True))):
        out.pop()
    elif draw(mostly(st.just(False), st.just(True))):
        out.append(draw(value_segments))
    return draw(leads) + b'/'.join(out) + draw(ends)


@st.composite
def paths_for(draw, registrations):
    """Paths shaped after the registered patterns, or built from their segments and from values,
    in other spellings, with stray, doubled and missing slashes."""
    registered = sorted({pattern for _, pattern, _, _ in registrations})
    known = sorted({segment for pattern in registered for segment in split(pattern)})
    pieces = st.sampled_from(VALUES)
    if known:
        pieces = either(st.sampled_from(known), st.sampled_from(known), pieces)
    segments = st.builds(spelled, pieces, mostly(st.just(0), st.integers(0, 2 ** 16 - 1), ratio=2))
    values = either(st.sampled_from(PLAIN_VALUES), st.sampled_from(VALUES))
    shaped = st.sampled_from(registered).flatmap(lambda pattern: path_like(pattern, values))
    return draw(mostly(either(shaped, shaped, joined(segments, 5)),
                       st.sampled_from([b'', b'/', b'//', b'///', b'/%2F', b'%'])))


# --- the property -------------------------------------------------------------------------------

@given(st.data())
def test_router_matches_like_the_reference(data):
    registrations = data.draw(route_sets(), label='registrations')
    router, reference = R.RadixRouter(), Router()
    for method, pattern, route, names in registrations:
        expected, expected_error = outcome(reference.add_route, method, pattern, route,
                                           None if names is None else list(names))
        got, error = outcome(router.add_route, method, pattern, route, None if names is None else list(names))
        assert (type(error), str(error)) == (type(expected_error), str(expected_error)), (method, pattern)
        assert got is None
    same_trees(router, reference)
    for path in data.draw(st.lists(paths_for(registrations), min_size=1, max_size=12), label='paths'):
        for method in (b'GET', b'post', b'HEAD'):
            want, want_error = outcome(reference.get_match, method, path)
            got, error = outcome(router.get_match, method, path)
            assert (type(error), str(error)) == (type(want_error), str(want_error)), (method, path)
            same_match(got, want, (method, path))
