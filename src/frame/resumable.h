// Resumable bodies: one native object kind for generators, coroutines and asynchronous
// generators. A body is a step function over a typed per-call state; the frame drives it
// through one send primitive (am_send) on which __next__, send, throw, close, __await__ and
// the asynchronous generator's awaitables are built, and delegates awaits (and generator
// `yield from`) to other iterators as the interpreter does.
#pragma once
#include "constants.h"
#include "python.h"
#include "ref.h"
#include "runtime_types.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace skelvane {

struct ModuleState;
struct Resumable;

enum class ResumableKind : std::uint8_t { Generator, Coroutine, AsyncGenerator };

// What a body asks of the frame when it stops.
struct Step {
    enum class Kind : std::uint8_t {
        Yield,   // hand `value` to the consumer (a generator's or an async generator's yield)
        Await,   // await `value` (coroutines, async generators) or `yield from` it (generators)
        Return,  // finish with `value`
        Error,   // finish with the pending exception, failing at `line`
    };
    Kind kind;
    PyObject *value;  // a new reference, or null for Error
    int line;
};

// One step of a body. `sent` is the value the body resumes with (None at the start, the
// result of what it awaited, or what the consumer sent). A body declared to handle
// exceptions is also resumed with null when an exception is pending at its suspension point
// (thrown in, or raised by what it awaited), and handles it (clearing it) or ends with it;
// any other body ends with such an exception without being resumed.
using StepFunction = Step (*)(Resumable &self, PyObject *sent);

// A body: its kind, the name it shows and names its traceback entries with, its step
// function and how its state is kept.
struct ResumableSpec {
    ResumableKind kind;
    const char *name;  // the bare function name
    int line;          // the definition's line: the entry of an exception that ends the body unhandled
    StepFunction step;
    bool handles_exceptions;
    // The per-call state: a C++ object in the resumable's storage whose Python references
    // are the Ref members it lists in `each_ref` (see make_resumable_spec).
    void (*destroy_state)(void *state);
    int (*traverse_state)(void *state, visitproc visit, void *arg);
    // Filled at import, for the process.
    mutable PyObject *name_object = nullptr;
    mutable PyObject *qualname_object = nullptr;
    mutable PyObject *code = nullptr;
    mutable const ModuleState *module = nullptr;
};

inline constexpr std::size_t kResumableStateSize = 16 * sizeof(void *);

enum class ResumableStatus : std::uint8_t { Created, Suspended, Running, Finished };

struct Resumable {
    PyObject_HEAD
    const ResumableSpec *spec;
    PyObject *delegate;         // what the body waits on: an iterator, or a list (`yield from` a list)
    Py_ssize_t list_position;   // items of a delegated list given so far
    PyObject *weakrefs;
    PyObject *finalizer;        // async generators: the finalizer hook taken at the first iteration
    int resume_point;           // the body's own label; 0 at the start
    ResumableStatus status;
    bool yielded;               // the last value handed out was the body's yield (not an await's)
    bool hooks_done;            // async generators: the first-iteration hook has run
    bool running_async;         // async generators: an asend/athrow is in progress
    bool closed;                // async generators: aclose() has begun
    alignas(std::max_align_t) unsigned char storage[kResumableStateSize];

    template <typename State>
    State &state() {
        return *std::launder(reinterpret_cast<State *>(storage));
    }

    // What a body returns: suspend at `point` (yielding or awaiting), finish, or fail.
    Step yield(int point, Ref value) {
        resume_point = point;
        return {Step::Kind::Yield, value.release(), 0};
    }
    Step await(int point, Ref awaitable) {
        resume_point = point;
        return {Step::Kind::Await, awaitable.release(), 0};
    }
    static Step finish(Ref value) { return {Step::Kind::Return, value.release(), 0}; }
    static Step finish() { return {Step::Kind::Return, Py_NewRef(Py_None), 0}; }
    static Step error(int line) { return {Step::Kind::Error, nullptr, line}; }
};

namespace resumable_impl {

template <typename State>
void destroy(void *state) {
    std::launder(reinterpret_cast<State *>(state))->~State();
}

template <typename State>
int traverse(void *state, visitproc visit, void *arg) {
    int status = 0;
    std::launder(reinterpret_cast<State *>(state))->each_ref([&](Ref &ref) {
        if (status == 0 && ref) {
            status = visit(ref.get(), arg);
        }
    });
    return status;
}

PyObject *allocate(const ResumableSpec &spec);

}  // namespace resumable_impl

// The spec of a body whose state is `State`: a struct whose Python references are Ref
// members, all of them listed by `template <typename F> void each_ref(F f)` (the collector
// visits them); its other members are native.
template <typename State>
constexpr ResumableSpec make_resumable_spec(ResumableKind kind, const char *name, int line, StepFunction step,
                                            bool handles_exceptions = false) {
    static_assert(sizeof(State) <= kResumableStateSize, "the state does not fit the resumable's storage");
    static_assert(alignof(State) <= alignof(std::max_align_t));
    return {
        kind, name, line, step, handles_exceptions, resumable_impl::destroy<State>, resumable_impl::traverse<State>};
}

// A new, unstarted resumable of `spec` whose state is built from `args`.
template <typename State, typename... Args>
PyObject *new_resumable(const ResumableSpec &spec, Args &&...args) {
    PyObject *self = resumable_impl::allocate(spec);
    if (self != nullptr) {
        new (reinterpret_cast<Resumable *>(self)->storage) State{std::forward<Args>(args)...};
        PyObject_GC_Track(self);
    }
    return self;
}

// Names a body after the function that makes it (done when the function object is made) or,
// for a body behind a slot, after `qualname` (e.g. "Header.__iter__"); false on failure.
void name_resumable(const ResumableSpec &spec, PyObject *name, PyObject *qualname, PyObject *code);
bool name_resumable(const ResumableSpec &spec, const char *qualname);

// Helpers for bodies.

// The iterator that `await obj` drives; null with TypeError when `obj` is not awaitable.
Ref awaitable_iterator(PyObject *obj);
// Whether `await obj` would take it (a coroutine, or an object with __await__).
bool is_awaitable(PyObject *obj);

// `async for` over `iterable`: its asynchronous iterator (checked to have __anext__), the
// awaitable of its next item, and the test of an ending loop (clears StopAsyncIteration).
Ref async_iterator(PyObject *iterable);
Ref next_awaitable(PyObject *async_iterator);
bool async_iteration_ended();

// Creates the generator, coroutine and coroutine wrapper types; used by the type registry.
bool create_resumable_types(ResumableTypes &types);

}  // namespace skelvane
