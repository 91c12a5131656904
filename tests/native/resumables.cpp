// A module for the tests only: native generators, coroutines and async generators on the
// frame's resumable core, each the twin of a Python function in tests/frame/test_resumables.py.
#include "errors.h"
#include "module.h"
#include "ref.h"
#include "resumable.h"

#include <type_traits>

namespace skelvane::probe {

namespace {

// Appends `entry` to `log` with the pending exception (if any) set aside.
bool log_entry(PyObject *log, PyObject *entry) {
    // Taking the exception clears the indicator, so the append runs without one pending. Putting
    // it back replaces an error from the append itself, so the first exception wins. With a null
    // entry, the error that left it null is restored and false is returned.
    PyObject *pending = PyErr_GetRaisedException();
    bool done = entry != nullptr && PyList_Append(log, entry) == 0;
    if (pending != nullptr) {
        PyErr_SetRaisedException(pending);
    }
    return done;
}

bool log_text(PyObject *log, const char *text) {
    // A failed allocation gives a null entry, which log_entry reports as false.
    Ref entry = Ref::steal(PyUnicode_FromString(text));
    return log_entry(log, entry.get());
}

// State kept between steps for bodies with two arguments. each_ref must visit each Ref held here,
// so a new field has to be added there too.
struct Pair {
    Ref first;
    Ref second;
    template <typename F>
    void each_ref(F f) {
        f(first);
        f(second);
    }
};

// State for bodies with one argument. `extra` is used only by agen_iterate_step, to hold its
// iterator, and stays empty elsewhere.
struct One {
    Ref value;
    Ref extra;
    template <typename F>
    void each_ref(F f) {
        f(value);
        f(extra);
    }
};

// def gen_values(a, b): x = yield a; yield x; return b
Step gen_values_step(Resumable &self, PyObject *sent) {
    Pair &s = self.state<Pair>();
    // Each step call runs from one suspension to the next, and the number given to yield or await
    // is the point where the next call enters. For gen_values(1, 2) with 5 sent in, it yields 1,
    // then 5, then returns 2.
    switch (self.resume_point) {
    case 0: return self.yield(1, s.first);
    // `sent` is borrowed, so a reference is taken before it is handed on.
    case 1: return self.yield(2, Ref::borrow(sent));
    default: return Resumable::finish(s.second);
    }
}

// def gen_delegate(iterable): return (yield from iterable)
Step gen_delegate_step(Resumable &self, PyObject *sent) {
    if (self.resume_point == 0) {
        // In a generator, await stands for `yield from`: the step is entered again at point 1 only
        // when the iterable is done, with its result in `sent`.
        return self.await(1, self.state<One>().value);
    }
    return Resumable::finish(Ref::borrow(sent));
}

// def gen_cleanup(log):
//     try:
//         yield 1
//         yield 2
//     except ValueError as error:
//         log.append("caught " + str(error))
//         yield "recovered"
//     finally:
//         log.append("finally")
Step gen_cleanup_step(Resumable &self, PyObject *sent) {
    PyObject *log = self.state<One>().value.get();
    enum { kStart, kAfterOne, kAfterTwo, kAfterRecovered };
    switch (self.resume_point) {
    case kStart: return self.yield(kAfterOne, Ref::steal(PyLong_FromLong(1)));
    case kAfterOne:
        // A null `sent` means that an exception was raised at the yield and is now pending. The
        // break leads to the except clause below.
        if (sent != nullptr) {
            return self.yield(kAfterTwo, Ref::steal(PyLong_FromLong(2)));
        }
        break;
    case kAfterTwo:
        if (sent != nullptr) {
            return log_text(log, "finally") ? Resumable::finish() : Resumable::error(__LINE__);
        }
        break;
    // This yield stands inside the except clause, so an exception here, even a ValueError, is not
    // caught again. It runs the finally part and propagates, as log_text keeps it pending.
    default: log_text(log, "finally"); return sent != nullptr ? Resumable::finish() : Resumable::error(__LINE__);
    }
    // An exception at `yield 1` or `yield 2`.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) {
        log_text(log, "finally");
        return Resumable::error(__LINE__);
    }
    // Takes ownership and clears the indicator, so the generator can go on to yield with no
    // exception pending.
    Ref error = Ref::steal(PyErr_GetRaisedException());
    // Uses str(error), so ValueError("x") is logged as "caught x".
    Ref entry = Ref::steal(PyUnicode_FromFormat("caught %S", error.get()));
    // A failure inside the except body must still run the finally part before it leaves.
    if (!log_entry(log, entry.get())) {
        log_text(log, "finally");
        return Resumable::error(__LINE__);
    }
    return self.yield(kAfterRecovered, Ref::steal(PyUnicode_FromString("recovered")));
}

// def gen_raise_stop(): raise StopIteration("inside"); yield
Step gen_raise_stop_step(Resumable &, PyObject *) {
    // Fails on the first resume, so no value is ever yielded and neither argument is needed.
    PyErr_SetString(PyExc_StopIteration, "inside");
    return Resumable::error(__LINE__);
}

// async def coro_await(awaitable): return await awaitable
Step coro_await_step(Resumable &self, PyObject *sent) {
    if (self.resume_point == 0) {
        return self.await(1, self.state<One>().value);
    }
    // Reached once the awaitable has finished, with its result in `sent`.
    return Resumable::finish(Ref::borrow(sent));
}

// async def coro_await_twice(a, b): x = await a; y = await b; return (x, y)
Step coro_await_twice_step(Resumable &self, PyObject *sent) {
    Pair &s = self.state<Pair>();
    switch (self.resume_point) {
    case 0: return self.await(1, s.first);
    // The result of the first await must outlive this step, so it replaces the first awaitable,
    // which is no longer needed. Without this the last step could not build the pair.
    case 1: s.first = Ref::borrow(sent); return self.await(2, s.second);
    // PyTuple_Pack takes its own references, so the state and `sent` keep theirs.
    default: return Resumable::finish(Ref::steal(PyTuple_Pack(2, s.first.get(), sent)));
    }
}

// async def coro_cleanup(awaitable, log):
//     try:
//         return await awaitable
//     except ValueError:
//         log.append("caught")
//         return "recovered"
//     finally:
//         log.append("finally")
Step coro_cleanup_step(Resumable &self, PyObject *sent) {
    Pair &s = self.state<Pair>();
    PyObject *log = s.second.get();
    if (self.resume_point == 0) {
        return self.await(1, s.first);
    }
    if (sent != nullptr) {
        // Owns the result before the log is touched, then moves it out when the log entry has
        // succeeded.
        Ref result = Ref::borrow(sent);
        return log_text(log, "finally") ? Resumable::finish(std::move(result)) : Resumable::error(__LINE__);
    }
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) {
        log_text(log, "finally");
        return Resumable::error(__LINE__);
    }
    // The ValueError counts as handled from here on. If it stayed pending, log_entry would put it
    // back and the coroutine would finish with an exception set.
    PyErr_Clear();
    if (!log_text(log, "caught") || !log_text(log, "finally")) {
        return Resumable::error(__LINE__);
    }
    return Resumable::finish(Ref::steal(PyUnicode_FromString("recovered")));
}

// async def agen_iterate(iterable):
//     async for item in iterable:
//         yield item
Step agen_iterate_step(Resumable &self, PyObject *sent) {
    One &s = self.state<One>();
    enum { kStart, kNext, kGot };
    switch (self.resume_point) {
    case kStart:
        // Kept in the state because the loop is spread over several steps. It is made once, as
        // later steps enter at kNext or kGot.
        s.extra = async_iterator(s.value.get());
        if (!s.extra) {
            return Resumable::error(__LINE__);
        }
        // The first item is requested in this same step, since no value has been yielded yet.
        [[fallthrough]];
    case kNext:
        // An exception raised at the yield ends the loop and propagates.
        if (sent == nullptr) {
            return Resumable::error(__LINE__);
        }
        if (Ref next = next_awaitable(s.extra.get())) {
            // The awaited item arrives as `sent` at kGot, which yields it and returns to kNext.
            // These two points form the loop.
            return self.await(kGot, std::move(next));
        }
        return Resumable::error(__LINE__);
    default:
        // A null here comes from the awaited next item. The end of the iteration finishes the
        // generator normally, while other exceptions propagate.
        if (sent == nullptr) {
            return async_iteration_ended() ? Resumable::finish() : Resumable::error(__LINE__);
        }
        return self.yield(kNext, Ref::borrow(sent));
    }
}

// async def agen_values(awaitable): yield 1; x = await awaitable; yield x
Step agen_values_step(Resumable &self, PyObject *sent) {
    // If the awaitable gives 7, the generator yields 1, then 7, then ends. `sent` is used only at
    // point 2, where it is the result of the await.
    switch (self.resume_point) {
    case 0: return self.yield(1, Ref::steal(PyLong_FromLong(1)));
    case 1: return self.await(2, self.state<One>().value);
    case 2: return self.yield(3, Ref::borrow(sent));
    default: return Resumable::finish();
    }
}

// async def agen_cleanup(log):
//     try:
//         yield 1
//         yield 2
//     finally:
//         log.append("finally")
Step agen_cleanup_step(Resumable &self, PyObject *sent) {
    PyObject *log = self.state<One>().value.get();
    switch (self.resume_point) {
    case 0: return self.yield(1, Ref::steal(PyLong_FromLong(1)));
    case 1:
        if (sent != nullptr) {
            return self.yield(2, Ref::steal(PyLong_FromLong(2)));
        }
        // An exception at the first yield goes straight to the finally part.
        [[fallthrough]];
    default:
        // Logging comes first in the condition because it must also happen when an exception is
        // pending. log_entry keeps that exception, so the error return passes it on.
        if (!log_text(log, "finally") || sent == nullptr) {
            return Resumable::error(__LINE__);
        }
        return Resumable::finish();
    }
}

constexpr auto G = ResumableKind::Generator;
constexpr auto C = ResumableKind::Coroutine;
constexpr auto A = ResumableKind::AsyncGenerator;

const ResumableSpec gen_values_body = make_resumable_spec<Pair>(G, "gen_values", __LINE__, gen_values_step);
const ResumableSpec gen_delegate_body = make_resumable_spec<One>(G, "gen_delegate", __LINE__, gen_delegate_step);
// The final true is given to the steps that test `sent` for null. The others use `sent` without a
// test, so a step that starts handling exceptions needs the flag as well.
const ResumableSpec gen_cleanup_body = make_resumable_spec<One>(G, "gen_cleanup", __LINE__, gen_cleanup_step, true);
const ResumableSpec gen_raise_stop_body = make_resumable_spec<One>(G, "gen_raise_stop", __LINE__, gen_raise_stop_step);
const ResumableSpec coro_await_body = make_resumable_spec<One>(C, "coro_await", __LINE__, coro_await_step);
const ResumableSpec coro_await_twice_body = make_resumable_spec<Pair>(C, "coro_await_twice", __LINE__,
                                                                      coro_await_twice_step);
const ResumableSpec coro_cleanup_body = make_resumable_spec<Pair>(C, "coro_cleanup", __LINE__, coro_cleanup_step, true);
const ResumableSpec agen_iterate_body = make_resumable_spec<One>(A, "agen_iterate", __LINE__, agen_iterate_step, true);
const ResumableSpec agen_values_body = make_resumable_spec<One>(A, "agen_values", __LINE__, agen_values_step);
const ResumableSpec agen_cleanup_body = make_resumable_spec<One>(A, "agen_cleanup", __LINE__, agen_cleanup_step, true);

// Each body gets its own instance with the plain function signature a spec expects. The State must
// be the one its ResumableSpec was made with. Nothing of the body runs here: the call only stores
// the arguments.
template <const ResumableSpec &Body, typename State>
PyObject *start(PyObject *, PyObject **args) {
    if constexpr (std::is_same_v<State, Pair>) {
        return new_resumable<Pair>(Body, Ref::borrow(args[0]), Ref::borrow(args[1]));
    } else {
        return new_resumable<One>(Body, Ref::borrow(args[0]));
    }
}

const Param one[] = {{"value"}};
const Param two[] = {{"first"}, {"second"}};

template <const ResumableSpec &Body, typename State>
constexpr FunctionSpec function(int line) {
    // The state picks the parameter list, so `start` reads args[1] only where two parameters are
    // declared.
    if constexpr (std::is_same_v<State, Pair>) {
        return {.sig = signature(Body.name, two),
                .body = start<Body, Pair>,
                .line = line,
                .binding = Binding::Module,
                .resumable = &Body};
    } else {
        return {.sig = signature(Body.name, one),
                .body = start<Body, One>,
                .line = line,
                .binding = Binding::Module,
                .resumable = &Body};
    }
}

// The One state still needs a value, so None fills it. The arguments are not read, as the
// signature declares none.
PyObject *no_arguments(PyObject *, PyObject **) { return new_resumable<One>(gen_raise_stop_body, none()); }

const FunctionSpec gen_values_spec = function<gen_values_body, Pair>(__LINE__);
const FunctionSpec gen_delegate_spec = function<gen_delegate_body, One>(__LINE__);
const FunctionSpec gen_cleanup_spec = function<gen_cleanup_body, One>(__LINE__);
// Spelled out because function<> would give it a "value" parameter.
const FunctionSpec gen_raise_stop_spec{.sig = signature("gen_raise_stop"),
                                       .body = no_arguments,
                                       .line = __LINE__,
                                       .binding = Binding::Module,
                                       .resumable = &gen_raise_stop_body};
const FunctionSpec coro_await_spec = function<coro_await_body, One>(__LINE__);
const FunctionSpec coro_await_twice_spec = function<coro_await_twice_body, Pair>(__LINE__);
const FunctionSpec coro_cleanup_spec = function<coro_cleanup_body, Pair>(__LINE__);
const FunctionSpec agen_iterate_spec = function<agen_iterate_body, One>(__LINE__);
const FunctionSpec agen_values_spec = function<agen_values_body, One>(__LINE__);
const FunctionSpec agen_cleanup_spec = function<agen_cleanup_body, One>(__LINE__);

const FunctionSpec *const functions[] = {
    &gen_values_spec,       &gen_delegate_spec, &gen_cleanup_spec,  &gen_raise_stop_spec, &coro_await_spec,
    &coro_await_twice_spec, &coro_cleanup_spec, &agen_iterate_spec, &agen_values_spec,    &agen_cleanup_spec,
};

const ModuleSpec spec = {
    .doc = "Native twins of Python generators, coroutines and async generators (tests only).",
    .functions = functions,
};

}  // namespace

}  // namespace skelvane::probe

SKELVANE_MODULE(_probe_resumables, skelvane::probe::spec)
