"""Hostile callers around the router: validators that rebuild the tree while it is walked, dicts
replaced or changed between and during lookups, and dict keys that are not plain bytes.

Each scenario runs in a child interpreter, so that a crash fails its test and not the session.
Where the dicts' own semantics decide the answer, the scenario checks it; elsewhere any ordinary
result or exception will do, but never SystemError.
"""
import gc

import pytest

import skelvane.routing as R
from support import outcome


def churn():
    """Frees what was dropped and hands its memory out again, so that a stale pointer reads junk."""
    gc.collect()
    junk = [{bytes([i % 251]) * 8: R.RadixNode(b'junk')} for i in range(500)]
    del junk


def is_match_result(value):
    return value is None or isinstance(value, Exception) or (type(value) is tuple and len(value) == 2)


def state_of(instance):
    return instance.__reduce_ex__(2)[2]


def still_healthy():
    churn()
    router = R.RadixRouter()
    router.add_route(b'GET', b'/check/{x:int}/*.png', 'ok', ['x', 'rest'])
    assert router.get_match(b'GET', b'/check/1/a/b.PNG') == ('ok', {'x': '1', 'rest': 'a/b'})


# --- validators that rebuild the tree while it is being walked ----------------------------------

def built_tree():
    """A tree where a parameter, its static and wildcard siblings and deeper levels all compete."""
    tree = R.RadixTree()
    tree.insert(b'/p/{x}/end', 'END', ['x'])
    tree.insert(b'/p/{x}/{y:int}', 'XY')
    tree.insert(b'/p/{x}', 'P', ['x'])
    tree.insert(b'/p/static/end', 'STATIC')
    tree.insert(b'/p/*.png', 'PNG')
    tree.insert(b'/p/{x}/deep/{rest:path}', 'DEEP')
    return tree


# Changes a validator makes; each takes the tree and the node whose parameter child is checked.
REBUILDS = {
    'reinit-parent': lambda tree, parent: parent.__init__(b'again'),
    'setstate-parent': lambda tree, parent: parent.__setstate__(state_of(R.RadixNode(b'fresh'))),
    'setstate-child': lambda tree, parent: parent.param_child.__setstate__(state_of(R.RadixNode(b'{z}'))),
    'reinit-tree': lambda tree, parent: tree.__init__(),
    'setstate-tree': lambda tree, parent: tree.__setstate__(state_of(R.RadixTree())),
    'swap-children': lambda tree, parent: setattr(parent, 'children', {b'static': built_tree().root}),
    'swap-param-child': lambda tree, parent: setattr(parent, 'param_child', built_tree().root.children[b'p']),
    'swap-wildcard-child': lambda tree, parent: setattr(parent, 'wildcard_child', built_tree().root),
    'cross-link': lambda tree, parent: setattr(parent.param_child, 'param_child', parent),
    'insert-more': lambda tree, parent: [tree.insert(b'/p/%d/{a}/{b}/*' % i, i) for i in range(40)],
    'empty-static-table': lambda tree, parent: tree.static_routes.clear(),
}

PATHS = [b'/p/1', b'/p/1/end', b'/p/1/7', b'/p/static/end', b'/p/a/b.png', b'/p/1/deep/x/y', b'/p/1/none/x']


class Validator:
    """Answers `answer`; the change runs in `match` itself or, with `in_truth`, when the answer is
    truth-tested after `match` has returned."""

    def __init__(self, change, answer, in_truth):
        self.change, self.answer, self.in_truth = change, answer, in_truth

    def match(self, segment):
        if self.in_truth:
            return Truth(self.change, self.answer)
        self.change()
        churn()
        return self.answer


class Truth:
    def __init__(self, change, answer):
        self.change, self.answer = change, answer

    def __bool__(self):
        self.change()
        churn()
        return self.answer


def scenario_validator_rebuilds_the_tree(rebuild):
    for in_truth in (False, True):
        for answer in (True, False):
            for path in PATHS:
                tree = built_tree()
                parent = tree.root.children[b'p']
                fired = []

                def change():
                    if not fired:
                        fired.append(True)
                        REBUILDS[rebuild](tree, parent)

                parent.param_child.param_validator = Validator(change, answer, in_truth)
                result = outcome(tree.match, path)
                assert is_match_result(result), result
                del result, tree, parent
    still_healthy()


@pytest.mark.parametrize('rebuild', sorted(REBUILDS))
def test_validator_rebuilds_the_tree_mid_match(call_scenario, rebuild):
    call_scenario(__file__, 'scenario_validator_rebuilds_the_tree', rebuild)


def scenario_validator_replaces_the_routers_trees():
    for change in ('reinit', 'setstate', 'assign', 'clear'):
        router = R.RadixRouter()
        router.add_route(b'GET', b'/p/{x}', 'P')
        router.add_route(b'GET', b'/p/{x}/*', 'W')
        router.add_route(b'POST', b'/p/{x}', 'POST')
        tree = router.trees[b'GET']

        def replace(segment, change=change, router=router):
            if change == 'reinit':
                router.__init__()
            elif change == 'setstate':
                router.__setstate__(({},))
            elif change == 'assign':
                router.trees = {b'GET': R.RadixTree()}
            else:
                router.trees.clear()
            churn()
            return True

        tree.root.children[b'p'].param_child.param_validator = type('V', (), {'match': staticmethod(replace)})()
        del tree
        result = outcome(router.get_match, b'GET', b'/p/1/2')
        assert is_match_result(result), result
        assert outcome(router.get_match, b'GET', b'/p/1') is None
    still_healthy()


# --- dicts replaced or changed between lookups ---------------------------------------------------

def scenario_lookups_follow_every_change_of_the_dicts():
    """Each answer follows the dict the owner holds now, also when a new dict takes the memory of
    the one it replaced."""
    tree = R.RadixTree()
    tree.insert(b'/a/{x}', 'A')
    root = tree.root
    for i in range(300):
        key = b'k%d' % i
        node = R.RadixNode(key)
        node.route, node.is_leaf = i, True
        root.children = {key: node}
        assert tree.match(b'/' + key) == (i, None)
        assert tree.match(b'/k%d' % (i - 1)) is None
        assert tree.match(b'/a/1') is None
        tree.static_routes = {b'/s%d' % i: ('s', i)}
        assert tree.match(b'/s%d' % i) == (('s', i), None)
        assert tree.match(b'/s%d' % (i - 1)) is None

    children = root.children
    node = children.popitem()[1]
    steps = [
        (lambda: children.__setitem__(b'x', node), b'/x', True),
        (lambda: children.pop(b'x'), b'/x', False),
        (lambda: children.update({b'y': node}), b'/Y', True),
        (lambda: children.clear(), b'/y', False),
        (lambda: children.setdefault(b'z', node), b'/z', True),
        (lambda: children.__ior__({b'z': R.RadixNode(b'z')}), b'/z', False),
        (lambda: children.__setitem__(b'z', node), b'/z/', True),
        (lambda: children.__delitem__(b'z'), b'/z', False),
    ]
    for change, path, hit in steps:
        change()
        assert tree.match(path) == ((node.route, None) if hit else None), path

    router = R.RadixRouter()
    for i in range(100):
        fresh = R.RadixTree()
        fresh.insert(b'/r', i)
        router.trees = {b'GET': fresh}
        assert router.get_match(b'get', b'/r') == (i, None)
        router.trees[b'POST'] = router.trees.pop(b'GET')
        assert router.get_match(b'GET', b'/r') is None
        assert router.get_match(b'POST', b'/r') == (i, None)
    still_healthy()


# --- dict keys that are not plain bytes -----------------------------------------------------------

class EqualToAll(bytes):
    def __eq__(self, other):
        return True

    __hash__ = bytes.__hash__


class EqualToNone(bytes):
    def __eq__(self, other):
        return False

    __hash__ = bytes.__hash__


class Clearing(bytes):
    """A key whose comparison empties the dict it is in, and the tree around it."""

    def __eq__(self, other):
        for owner, field in self.targets:
            value = getattr(owner, field)
            if isinstance(value, dict):
                value.clear()
            setattr(owner, field, None if field != 'children' else {})
        churn()
        return True

    __hash__ = bytes.__hash__


def scenario_dict_semantics_decide_for_keys_of_other_types():
    """A key that is not exactly bytes is found when, and only when, the dict itself finds it."""
    for make in (EqualToAll, EqualToNone, bytes.upper, str, lambda key: key.decode() + 'x'):
        tree = R.RadixTree()
        tree.insert(b'/a/{x}', 'A')
        node = tree.root.children.pop(b'a')
        key = make(b'a')
        tree.root.children[key] = node
        for path in (b'/a/1', b'/A/1', b'/b/1'):
            expected = ('A', {'_p_1': '1'}) if path.split(b'/')[1].lower() in tree.root.children else None
            assert tree.match(path) == expected, (make, path)

        tree = R.RadixTree()
        tree.static_routes = {make(b'/s'): 'S'}
        for path in (b'/s', b'/S', b'/s/'):
            found = tree.static_routes.get(path)
            if found is None and path.endswith(b'/'):
                found = tree.static_routes.get(path[:-1])
            assert tree.match(path) == (None if found is None else (found, None)), (make, path)

        router = R.RadixRouter()
        router.add_route(b'GET', b'/g', 'G')
        router.trees = {make(b'GET'): router.trees[b'GET']}
        expected = ('G', None) if b'GET' in router.trees else None
        assert router.get_match(b'get', b'/g') == expected, make

    # keys that pull the dicts away while they are compared
    for field in ('children', 'static_routes', 'trees'):
        router = R.RadixRouter()
        router.add_route(b'GET', b'/a/{x}', 'A')
        router.add_route(b'GET', b'/s', 'S')
        tree = router.trees[b'GET']
        if field == 'children':
            key = Clearing(b'a')
            key.targets = [(tree.root, 'children'), (tree, 'root')]
            tree.root.children = {key: tree.root.children[b'a']}
            paths = [b'/a/1']
        elif field == 'static_routes':
            key = Clearing(b'/s')
            key.targets = [(tree, 'static_routes')]
            tree.static_routes = {key: 'S'}
            paths = [b'/s', b'/s/']
        else:
            key = Clearing(b'GET')
            key.targets = [(router, 'trees')]
            router.trees = {key: tree}
            paths = [b'/s', b'/a/1']
        del tree
        for path in paths:
            result = outcome(router.get_match, b'GET', path)
            assert is_match_result(result), result
    still_healthy()


SCENARIOS = [name for name in list(globals())
             if name.startswith('scenario_') and name != 'scenario_validator_rebuilds_the_tree']


@pytest.mark.parametrize('scenario', SCENARIOS)
def test_scenario_ends_in_an_ordinary_outcome(call_scenario, scenario):
    call_scenario(__file__, scenario)
