"""Leak hunt: a pytest plugin for the debug interpreter, loaded with `-p leakhunt`.

Each test runs WARMUPS + ROUNDS times in one process, its function fixtures set up and torn
down every time, and then once more for its report. After every run the caches the
interpreter fills on the side are emptied, the garbage is collected, and the total reference
count and the allocated memory blocks are read. A test whose every measured run leaves
more references or more blocks behind than the run before fails, with the growth of each run:

    leaked [4, 4, 4] references, [1, 1, 1] memory blocks

Growth in some runs only is a cache or a free list settling, not a leak.
Tests that raise are hunted like the others: their error paths are what leaks most often.
A test that fails in one of the runs is reported with that run's failure. Scripts that a
test runs in a child interpreter only to survive a crash are run in this process; tests of a
fresh interpreter and the few tests that cannot run twice (NOT_REPEATABLE) are not hunted.
"""
import contextlib
import gc
import io
import linecache
import re
import subprocess
import sys
import traceback
import warnings
from unittest import mock

import pytest
from _pytest.runner import runtestprotocol

# Tests with this fixture run their code in a child interpreter to learn how a fresh one
# behaves: the counts of this process say nothing about it, and they are not hunted.
FRESH_INTERPRETER_FIXTURE = 'run_python'
# Tests with this fixture run a script in a child interpreter only so that a crash fails one
# test: the hunt runs the script in this process instead (`python -c SCRIPT` becomes exec).
CRASH_ISOLATION_FIXTURE = 'run_isolated'

# Tests that cannot run twice in one process by construction. Any other test that fails
# when run again fails the hunt: state that one run leaves behind is a fault too.
NOT_REPEATABLE = {
    'tests/routing/test_insert.py::test_end_node_names[None-<genexpr>-expected7]':
        'its generator parameter is used up by the first run',
    'tests/scribe/test_asgi.py::test_under_uvloop_when_installed':
        'uvloop keeps references from every loop it runs, whatever the loop runs',
}

_verdict_key = pytest.StashKey[str]()


def pytest_addoption(parser):
    parser.addoption('--leak-rounds', default='2:3', metavar='WARMUPS:ROUNDS',
                     help='leak hunt: unmeasured runs, then measured runs of each test (2:3)')


def pytest_configure(config):
    if not hasattr(sys, 'gettotalrefcount'):
        raise pytest.UsageError('the leak hunt needs a debug interpreter (python3.14-dbg)')
    try:
        warmups, rounds = (int(n) for n in config.getoption('leak_rounds').split(':'))
    except ValueError:
        raise pytest.UsageError('--leak-rounds takes WARMUPS:ROUNDS, e.g. 2:3') from None
    if warmups < 1 or rounds < 2:
        raise pytest.UsageError('--leak-rounds needs at least one warm-up and two rounds')
    config.pluginmanager.register(LeakHunt(warmups, rounds), 'leakhunt-rounds')


def pytest_collection_modifyitems(items):
    in_child = pytest.mark.skip(reason='leak hunt: the code under test runs in a fresh interpreter')
    for item in items:
        if FRESH_INTERPRETER_FIXTURE in getattr(item, 'fixturenames', ()):
            item.add_marker(in_child)
        elif item.nodeid in NOT_REPEATABLE:
            item.add_marker(pytest.mark.skip(reason=f'leak hunt: {NOT_REPEATABLE[item.nodeid]}'))


@pytest.hookimpl(wrapper=True)
def pytest_runtest_makereport(item, call):
    report = yield
    verdict = item.stash.get(_verdict_key, '')
    if verdict and call.when == 'call':
        report.outcome = 'failed'
        report.longrepr = verdict
    return report


def _run_here(args, **_):
    """subprocess.run of `python [OPTIONS] -c SCRIPT`, done in this process."""
    out, err = io.StringIO(), io.StringIO()
    returncode = 0
    # A script written for a child may rebind the package's module attributes for good.
    saved = {module: dict(vars(module)) for name, module in list(sys.modules.items())
             if name.startswith('skelvane.')}
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            exec(compile(args[args.index('-c') + 1], '<script>', 'exec'), {'__name__': '__main__'})
        except SystemExit as exit:
            returncode = exit.code if isinstance(exit.code, int) else 1
        except BaseException:
            traceback.print_exc()
            returncode = 1
        finally:
            for module, attributes in saved.items():
                vars(module).update(attributes)
    return subprocess.CompletedProcess(args, returncode, out.getvalue(), err.getvalue())


def _clear_caches():
    """Empties what fills up on the side of a test and is not the test's to free."""
    re.purge()
    linecache.clearcache()
    for cleanup in getattr(sys.modules.get('typing'), '_cleanups', ()):
        cleanup()
    # Hypothesis keeps the strategies a test builds (up to a thousand), keyed by their arguments.
    hypothesis_strategies = sys.modules.get('hypothesis.strategies._internal.utils')
    if hypothesis_strategies:
        hypothesis_strategies.clear_strategy_cache()
    sys._clear_internal_caches()


# The deltas are stored as these shared objects, so that keeping one allocates nothing.
_INT_POOL = {n: n for n in range(-1000, 1000)}


def _pooled(n):
    return _INT_POOL.setdefault(n, n)


def _counts():
    """(total references, allocated blocks) once the garbage is gone."""
    _clear_caches()
    gc.collect()
    gc.collect()
    # Strings interned during a run live until the interpreter exits; they are not a leak.
    interned = sys.getunicodeinternedsize(_only_immortal=True)
    return sys.gettotalrefcount(), sys.getallocatedblocks() - interned


class LeakHunt:
    def __init__(self, warmups, rounds):
        self.warmups = warmups
        self.rounds = rounds

    @pytest.hookimpl(tryfirst=True)
    def pytest_runtest_protocol(self, item, nextitem):
        item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
        # What exists now is kept out of the collections between rounds, which then only
        # look at what the test made: a full collection of this heap is slow.
        gc.collect()
        gc.freeze()
        try:
            item.stash[_verdict_key] = self.hunt(item)
        finally:
            gc.unfreeze()
        try:
            runtestprotocol(item, nextitem=nextitem)
        finally:
            del item.stash[_verdict_key]
        item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
        return True

    def hunt(self, item):
        """Runs the test repeatedly; returns why it fails, or '' when it does not."""
        # Made before the first reading: the hunt itself must keep no new object per round.
        reference_deltas = [0] * (self.warmups + self.rounds)
        block_deltas = [0] * (self.warmups + self.rounds)
        in_process = CRASH_ISOLATION_FIXTURE in item.fixturenames
        references, blocks = _counts()
        for n in range(self.warmups + self.rounds):
            # Warnings of a round are the business of the reported run.
            with warnings.catch_warnings(record=True), \
                    mock.patch('subprocess.run', _run_here) if in_process else contextlib.nullcontext():
                # Torn down as far as the test's parent: the function's fixtures are made
                # afresh each round, the module's and the session's are kept.
                reports = runtestprotocol(item, log=False, nextitem=item.parent)
            item._report_sections.clear()
            failed = [report for report in reports if not report.passed]
            if failed:
                if failed[0].skipped:
                    return ''
                return f'failed in run {n + 1} of the leak hunt:\n{failed[0].longrepr}'
            previous_references, previous_blocks = references, blocks
            references, blocks = _counts()
            reference_deltas[n] = _pooled(references - previous_references)
            block_deltas[n] = _pooled(blocks - previous_blocks)
        growth = [f'{deltas[self.warmups:]} {what}'
                  for deltas, what in ((reference_deltas, 'references'), (block_deltas, 'memory blocks'))
                  if all(delta >= 1 for delta in deltas[self.warmups:])]
        return f'leaked {", ".join(growth)}' if growth else ''
