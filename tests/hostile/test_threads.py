"""Threads: many readers share one router while others build their own Headers, and shared objects
that Python code changes while other threads walk them.

Loops are bounded and every join has a timeout; each scenario runs in a child interpreter, with a
very short switch interval so that threads change places inside the native calls' Python callbacks.
"""
import sys
import threading
import time

import pytest

import skelvane.headers as H
import skelvane.routing as R

ROUNDS = 200
JOIN_TIMEOUT = 120


def run_threads(*targets):
    """Runs each target in its own thread; fails on any error or on a thread that does not finish."""
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as error:  # noqa: BLE001 (reported below)
            errors.append(error)

    sys.setswitchinterval(1e-6)
    threads = [threading.Thread(target=guarded, args=(target,)) for target in targets]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + JOIN_TIMEOUT
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
    assert not any(thread.is_alive() for thread in threads), 'a thread did not finish'
    if errors:
        raise errors[0]


def ordinary(call, *args):
    try:
        return call(*args)
    except Exception as error:
        assert not isinstance(error, SystemError), repr(error)
        return error


class SlowInt:
    """A validator in Python, so that the interpreter may switch threads in the middle of a walk."""

    def match(self, segment):
        time.sleep(0)
        return segment.isdigit()


def shared_router():
    router = R.RadixRouter()
    router.add_route(b'GET', b'/', 'ROOT')
    router.add_route(b'GET', b'/users/me', 'ME')
    router.add_route(b'GET', b'/users/{id:int}', 'USER', ['id'])
    router.add_route(b'GET', b'/users/{id:int}/posts/{pid}', 'POST')
    router.add_route(b'GET', b'/files/*.png', 'PNG')
    router.add_route(b'GET', b'/docs/{rest:path}', 'DOCS')
    router.add_route(b'POST', b'/slow/{n}/x', 'SLOW')
    router.trees[b'POST'].root.children[b'slow'].param_child.param_validator = SlowInt()
    router.freeze()
    return router


PATHS = [
    (b'GET', b'/'), (b'GET', b'/users/me'), (b'get', b'/USERS/ME/'), (b'GET', b'/users/42'),
    (b'GET', b'/users/42/posts/%41'), (b'GET', b'/users/x'), (b'GET', b'/files/a/b.PNG'),
    (b'GET', b'/docs/a/b%20c'), (b'GET', b'//x'), (b'HEAD', b'/users/me'), (b'POST', b'/slow/7/x'),
    (b'POST', b'/slow/q/x'),
]


def scenario_readers_share_a_router_while_others_build_headers():
    router = shared_router()
    expected = [router.get_match(method, path) for method, path in PATHS]

    def reader():
        for _ in range(ROUNDS):
            for (method, path), want in zip(PATHS, expected):
                assert router.get_match(method, path) == want, (method, path)

    def builder():
        for round_ in range(ROUNDS):
            headers = H.Headers([(b'X-Round', b'%d' % round_)])
            headers.add(b'Content-Type', b'text/plain')
            headers[b'accept'] = b'*/*'
            headers.set(b'Accept', b'text/html')
            copy = headers + [(b'a', b'1')]
            copy += H.Header(b'B', b'2')
            assert headers.get(b'x-round') == (b'%d' % round_,)
            assert headers.get_single(b'ACCEPT') == b'text/html'
            assert copy.keys() == (b'X-Round', b'content-type', b'accept', b'a', b'b')
            del copy[b'a']
            assert b'a' not in copy and copy.clone().values == copy.values

    run_threads(reader, reader, reader, builder, builder)


class SwitchingName:
    """A stored name compared in Python code: each comparison gives other threads a turn."""

    def __init__(self, text):
        self.text = text

    def __eq__(self, other):
        time.sleep(0)
        return False

    __hash__ = None

    def lower(self):
        time.sleep(0)
        return self.text


def scenario_threads_change_a_shared_headers_while_others_scan_it():
    headers = H.Headers([(SwitchingName(b'n'), b'0'), (b'a', b'1'), (b'A', b'2')])
    reads = [
        lambda: headers.get(b'a'), lambda: headers.get_first(b'A'), lambda: headers.contains(b'a'),
        lambda: headers.keys(), lambda: headers.clone(), lambda: headers.get_tuples(b'n'),
        lambda: list(headers), lambda: headers + [(b'b', b'1')],
    ]

    def reader():
        for _ in range(ROUNDS):
            for read in reads:
                ordinary(read)

    def writer():
        for round_ in range(ROUNDS):
            ordinary(headers.remove, b'a')
            ordinary(headers.add, b'a', b'%d' % round_)
            headers.values.append((SwitchingName(b'a'), b'late'))
            if round_ % 10 == 0:
                headers.__setstate__(([(SwitchingName(b'n'), b'0'), (b'a', b'1')],))
            if round_ % 25 == 0:
                headers.__init__([None, (b'a',)])
            ordinary(headers.set, b'A', b'3')
            del headers.values[:-5]

    run_threads(reader, reader, writer)
    headers.__setstate__(([(b'k', b'v')],))
    assert headers.get(b'K') == (b'v',)


def scenario_threads_change_a_shared_tree_while_others_match():
    """Registration while matching is outside the documented use, yet must not crash."""
    router = shared_router()
    tree = router.trees[b'POST']
    paths = [b'/slow/7/x', b'/slow/q/x', b'/slow/1/2/3', b'/other/1']

    def reader():
        for _ in range(ROUNDS):
            for path in paths:
                result = ordinary(router.get_match, b'POST', path)
                assert result is None or isinstance(result, (tuple, Exception)), result

    def writer():
        for round_ in range(ROUNDS):
            tree.insert(b'/slow/{n}/x/%d' % round_, round_)
            tree.insert(b'/other/%d' % (round_ % 7), round_)
            if round_ % 10 == 0:
                slow = tree.root.children[b'slow']
                slow.children = {b'%d' % round_: R.RadixNode(b'x')}
                tree.static_routes = dict(tree.static_routes)
            if round_ % 50 == 0:
                router.trees = {b'POST': tree}

    run_threads(reader, reader, writer)


SCENARIOS = [name for name in list(globals()) if name.startswith('scenario_')]


@pytest.mark.parametrize('scenario', SCENARIOS)
def test_threads_end_in_ordinary_outcomes(call_scenario, scenario):
    call_scenario(__file__, scenario)
