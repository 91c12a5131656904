"""The frame's generators, coroutines and async generators against Python's own: each native
function of _probe_resumables is driven side by side with its Python twin below, and the two
must give the same results, exceptions and messages."""
import asyncio
import gc
import inspect
import warnings
import weakref

import pytest

import _probe_resumables as native
from support import traceback_entries


# --- the Python twins ------------------------------------------------------------------------

def gen_values(first, second):
    x = yield first
    yield x
    return second


def gen_delegate(value):
    return (yield from value)


def gen_cleanup(value):
    log = value
    try:
        yield 1
        yield 2
    except ValueError as error:
        log.append(f"caught {error}")
        yield "recovered"
    finally:
        log.append("finally")


def gen_raise_stop():
    raise StopIteration("inside")
    yield


async def coro_await(value):
    return await value


async def coro_await_twice(first, second):
    x = await first
    y = await second
    return (x, y)


async def coro_cleanup(first, second):
    log = second
    try:
        return await first
    except ValueError:
        log.append("caught")
        return "recovered"
    finally:
        log.append("finally")


async def agen_iterate(value):
    async for item in value:
        yield item


async def agen_values(value):
    yield 1
    x = await value
    yield x


async def agen_cleanup(value):
    log = value
    try:
        yield 1
        yield 2
    finally:
        log.append("finally")


PYTHON = {name: obj for name, obj in globals().items() if name.startswith(("gen_", "coro_", "agen_"))}


# --- the driver --------------------------------------------------------------------------------

class Suspend:
    """An awaitable that suspends once (yielding "suspended") and returns (result, sent)."""

    def __init__(self, result):
        self.result = result

    def __await__(self):
        sent = yield "suspended"
        return (self.result, sent)


class Items:
    """An asynchronous iterable of the given items, giving the event loop a turn before each."""

    def __init__(self, *items):
        self.items = list(items)

    def __aiter__(self):
        return self

    async def __anext__(self):
        await asyncio.sleep(0)
        if not self.items:
            raise StopAsyncIteration
        return self.items.pop(0)


def step(call, *args):
    """What one call gives: ('ok', value), ('stop', value) or ('raise', type name, message)."""
    try:
        return ('ok', call(*args))
    except StopIteration as stop:
        return ('stop', stop.value)
    except StopAsyncIteration:
        return ('raise', 'StopAsyncIteration', '')
    except BaseException as error:  # noqa: BLE001 - every outcome is compared
        return ('raise', type(error).__name__, str(error))


def side_by_side(scenario, name):
    """Runs scenario(function) with the native function and with its Python twin."""
    with warnings.catch_warnings():
        warnings.simplefilter('ignore', RuntimeWarning)
        got = scenario(getattr(native, name))
        expected = scenario(PYTHON[name])
    assert got == expected
    return got


# --- generators --------------------------------------------------------------------------------

GENERATOR_SCENARIOS = {
    'iterate': ('gen_values', lambda f: list(f(1, 2))),
    'send': ('gen_values', lambda f: (lambda g: [step(next, g), step(g.send, 'x'), step(next, g),
                                                  step(next, g)])(f(1, 2))),
    'send before start': ('gen_values', lambda f: (lambda g: [step(g.send, 'x'), step(next, g)])(f(1, 2))),
    'throw when suspended': ('gen_values', lambda f: (lambda g: [step(next, g), step(g.throw, KeyError('k')),
                                                                 step(next, g)])(f(1, 2))),
    'throw before start': ('gen_values', lambda f: (lambda g: [step(g.throw, KeyError('k')),
                                                               step(next, g)])(f(1, 2))),
    'close': ('gen_values', lambda f: (lambda g: [step(next, g), step(g.close), step(next, g),
                                                  step(g.close)])(f(1, 2))),
    'close before start': ('gen_values', lambda f: (lambda g: [step(g.close), step(next, g)])(f(1, 2))),
    'stop iteration inside': ('gen_raise_stop', lambda f: [step(next, f())]),
    'delegate to a list': ('gen_delegate', lambda f: list(f([1, 2, 3]))),
    'delegate to a generator': ('gen_delegate', lambda f: (lambda g: [step(next, g), step(g.send, 'x'),
                                                                      step(next, g)])(f(gen_values(1, 2)))),
    'send into a list': ('gen_delegate', lambda f: (lambda g: [step(next, g), step(g.send, 'x'),
                                                               step(next, g)])(f([1, 2]))),
    'delegate to a non-iterable': ('gen_delegate', lambda f: [step(next, f(5))]),
}


@pytest.mark.parametrize('name, scenario', GENERATOR_SCENARIOS.values(), ids=GENERATOR_SCENARIOS.keys())
def test_generator_matches_python(name, scenario):
    side_by_side(scenario, name)


def cleanup_trace(f, action):
    log = []
    g = f(log)
    trace = [step(next, g), action(g)]
    trace.append(step(next, g))
    return trace, log


@pytest.mark.parametrize('action', [
    lambda g: step(g.throw, ValueError('bad')),
    lambda g: step(g.throw, KeyError('other')),
    lambda g: step(g.close),
    lambda g: step(g.throw, GeneratorExit()),
], ids=['handled', 'unhandled', 'close', 'generator exit'])
def test_generator_body_cleans_up_like_python(action):
    side_by_side(lambda f: cleanup_trace(f, action), 'gen_cleanup')


def test_throw_reaches_a_delegated_generator():
    def scenario(f):
        log = []
        g = f(gen_cleanup(log))
        return [step(next, g), step(g.throw, ValueError('bad')), step(next, g)], log
    side_by_side(scenario, 'gen_delegate')


def test_a_running_generator_cannot_be_resumed():
    def scenario(f):
        class Reentrant:
            def __iter__(self):
                return self

            def __next__(self):
                return next(g)
        g = f(Reentrant())
        return [step(next, g)]
    assert side_by_side(scenario, 'gen_delegate')[0][1] == 'ValueError'


# --- coroutines --------------------------------------------------------------------------------

def drive(coro, *sends):
    """coro.send(None), then each value of `sends` (an exception instance is thrown)."""
    trace = [step(coro.send, None)]
    for value in sends:
        trace.append(step(coro.throw, value) if isinstance(value, BaseException) else step(coro.send, value))
    return trace


COROUTINE_SCENARIOS = {
    'await': ('coro_await', lambda f: drive(f(Suspend(5)), 'in', None)),
    'await twice': ('coro_await_twice', lambda f: drive(f(Suspend(1), Suspend(2)), 'a', 'b', None)),
    'await a native coroutine': ('coro_await', lambda f: drive(f(native.coro_await(Suspend(3))), 'x')),
    'await a python coroutine': ('coro_await', lambda f: drive(f(coro_await(Suspend(3))), 'x')),
    'send before start': ('coro_await', lambda f: [step(f(Suspend(1)).send, 'x')]),
    'reuse': ('coro_await', lambda f: (lambda c: drive(c, 'x', None, None))(f(Suspend(1)))),
    'throw into the await': ('coro_await', lambda f: drive(f(Suspend(1)), KeyError('k'), None)),
    'close in the await': ('coro_await', lambda f: (lambda c: drive(c) + [step(c.close), step(c.send, None)])(
        f(Suspend(1)))),
    'await returns a coroutine': ('coro_await', lambda f: drive(f(type('A', (), {
        '__await__': lambda self: coro_await(1)})()))),
    'await returns a non-iterator': ('coro_await', lambda f: drive(f(type('A', (), {
        '__await__': lambda self: 5})()))),
}


@pytest.mark.parametrize('name, scenario', COROUTINE_SCENARIOS.values(), ids=COROUTINE_SCENARIOS.keys())
def test_coroutine_matches_python(name, scenario):
    side_by_side(scenario, name)


@pytest.mark.parametrize('action', [lambda: ValueError('bad'), lambda: KeyError('other'), GeneratorExit],
                         ids=['handled', 'unhandled', 'generator exit'])
def test_coroutine_body_cleans_up_like_python(action):
    def scenario(f):
        log = []
        return drive(f(Suspend(1), log), action()), log
    side_by_side(scenario, 'coro_cleanup')


def test_awaiting_what_cannot_be_awaited():
    trace = drive(native.coro_await(5))
    assert trace == [('raise', 'TypeError', "object int can't be used in 'await' expression")]
    assert drive(coro_await(5))[0][1] == 'TypeError'


def test_never_awaited_coroutine_warns_like_python():
    def scenario(f):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            f(Suspend(1))
            gc.collect()
        return [(w.category, str(w.message)) for w in caught]
    with warnings.catch_warnings():
        assert scenario(native.coro_await) == scenario(coro_await) == [
            (RuntimeWarning, "coroutine 'coro_await' was never awaited")]


def test_coroutine_introspection():
    coro = native.coro_await(Suspend(1))
    assert (coro.__name__, coro.__qualname__) == ('coro_await', 'coro_await')
    assert coro.__module__ == native.coro_await.__module__ == native.__name__
    assert coro.cr_await is None and not coro.cr_running
    assert coro.send(None) == 'suspended'
    assert inspect.isgenerator(coro.cr_await) and coro.cr_suspended
    coro.close()
    assert inspect.iscoroutinefunction(native.coro_await)
    assert asyncio.iscoroutine(coro)
    assert inspect.isawaitable(coro)
    assert inspect.isgeneratorfunction(native.gen_values) and inspect.isasyncgenfunction(native.agen_values)
    assert native.coro_await._is_coroutine is asyncio.coroutines._is_coroutine


def test_native_coroutines_under_asyncio():
    async def main(f):
        loop = asyncio.get_running_loop()
        future = loop.create_future()
        loop.call_soon(future.set_result, 'done')
        return await f(asyncio.sleep(0, 'slept'), future)
    assert asyncio.run(main(native.coro_await_twice)) == asyncio.run(main(coro_await_twice)) == ('slept', 'done')


def test_cancelling_a_task_that_awaits_a_future():
    async def main(f):
        log = []
        future = asyncio.get_running_loop().create_future()
        task = asyncio.ensure_future(f(future, log))
        await asyncio.sleep(0)
        task.cancel()
        try:
            await task
        except asyncio.CancelledError:
            log.append("cancelled")
        return log, future.cancelled()
    assert asyncio.run(main(native.coro_cleanup)) == asyncio.run(main(coro_cleanup)) == (
        ['finally', 'cancelled'], True)


def test_failing_body_names_itself_in_the_traceback():
    with pytest.raises(RuntimeError) as info:
        next(native.gen_raise_stop())
    names = [(code.co_name, code.co_filename) for code, _ in traceback_entries(info.value)]
    assert names[-1] == ('gen_raise_stop', '_probe_resumables')
    assert isinstance(info.value.__cause__, StopIteration)


# --- async generators ----------------------------------------------------------------------------

def drive_async(awaitable, *sends):
    """Drives an awaitable of an async generator by hand, as an event loop would."""
    trace = [step(awaitable.send, None)]
    for value in sends:
        trace.append(step(awaitable.send, value))
    return trace


ASYNC_GENERATOR_SCENARIOS = {
    'anext yields': ('agen_values', lambda f: (lambda a: [drive_async(a.__anext__()),
                                                          drive_async(a.__anext__(), 'in'),
                                                          drive_async(a.__anext__())])(f(Suspend(7)))),
    'asend before start': ('agen_values', lambda f: [drive_async(f(Suspend(7)).asend('x'))]),
    'reuse an anext': ('agen_values', lambda f: (lambda n: drive_async(n) + drive_async(n))(
        f(Suspend(7)).__anext__())),
    'athrow': ('agen_values', lambda f: (lambda a: [drive_async(a.__anext__()),
                                                    drive_async(a.athrow(KeyError('k'))),
                                                    drive_async(a.__anext__())])(f(Suspend(7)))),
    'aclose': ('agen_values', lambda f: (lambda a: [drive_async(a.__anext__()), drive_async(a.aclose()),
                                                    drive_async(a.__anext__())])(f(Suspend(7)))),
    'aclose before start': ('agen_values', lambda f: (lambda a: [drive_async(a.aclose()),
                                                                 drive_async(a.__anext__())])(f(Suspend(7)))),
    'iterate nothing async': ('agen_iterate', lambda f: [drive_async(f(5).__anext__())]),
}


@pytest.mark.parametrize('name, scenario', ASYNC_GENERATOR_SCENARIOS.values(),
                         ids=ASYNC_GENERATOR_SCENARIOS.keys())
def test_async_generator_matches_python(name, scenario):
    side_by_side(scenario, name)


@pytest.mark.parametrize('method', [lambda a: a.asend(None), lambda a: a.__anext__(),
                                    lambda a: a.athrow(KeyError('k')), lambda a: a.aclose()],
                         ids=['asend', 'anext', 'athrow', 'aclose'])
def test_an_awaitable_never_awaited_warns_like_python(method):
    def scenario(f):
        agen = f(Suspend(7))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            method(agen)
            gc.collect()
        return [(w.category, str(w.message)) for w in caught]
    got = scenario(native.agen_values)
    assert got == scenario(agen_values) and len(got) == 1 and got[0][0] is RuntimeWarning


def test_an_awaitable_that_was_stepped_does_not_warn():
    agen = native.agen_values(Suspend(7))
    with warnings.catch_warnings():
        warnings.simplefilter('error')
        assert drive_async(agen.asend(None)) == [('stop', 1)]
        assert drive_async(agen.aclose()) == [('stop', None)]
        gc.collect()


def test_async_for_over_a_native_async_generator():
    async def collect(f):
        return [item async for item in f(Items(1, 2, 3))]
    assert asyncio.run(collect(native.agen_iterate)) == asyncio.run(collect(agen_iterate)) == [1, 2, 3]


def test_async_iterator_without_anext():
    class NoNext:
        def __aiter__(self):
            return 5
    trace = drive_async(native.agen_iterate(NoNext()).__anext__())
    assert trace == [('raise', 'TypeError', "'async for' requires an object with __anext__ method, got int")]


@pytest.mark.parametrize('action', ['aclose', 'athrow', 'loop shutdown'])
def test_async_generator_cleans_up_like_python(action):
    async def main(f):
        log = []
        agen = f(log)
        first = await agen.__anext__()
        if action == 'aclose':
            await agen.aclose()
        elif action == 'athrow':
            try:
                await agen.athrow(KeyError('k'))
            except KeyError:
                log.append('raised')
        return first, log
    assert asyncio.run(main(native.agen_cleanup)) == asyncio.run(main(agen_cleanup))


def test_a_suspended_cycle_is_collected():
    cycle = [1]
    g = native.gen_delegate(cycle)
    cycle.append(g)
    next(g)
    alive = weakref.ref(g)
    del g, cycle
    gc.collect()
    assert alive() is None
