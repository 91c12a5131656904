// The resumable object: the send primitive, delegation, throw and close, finalisation, and
// the coroutine and asynchronous generator protocols built on them.
#include "resumable.h"
#include "resumable_internal.h"

#include "errors.h"
#include "messages.h"
#include "module_state.h"
#include "runtime_types.h"

#include <cstddef>
#include <initializer_list>
#include <iterator>

namespace skelvane {

namespace resumable_impl {

const char *kind_text(const Resumable *self) {
    switch (self->spec->kind) {
    case ResumableKind::Generator: return "generator";
    case ResumableKind::Coroutine: return "coroutine";
    case ResumableKind::AsyncGenerator: return "async generator";
    }
    return "generator";
}

// --- the life of a body ------------------------------------------------------------------

// The body is over: its state and what it waited on go now. Releasing them may run code,
// which must not find a body it could resume.
void end(Resumable *self) {
    // Makes a second call harmless: the state is destroyed exactly once, although resumable_clear
    // also comes here for bodies that finished long before.
    if (self->status == ResumableStatus::Finished) {
        return;
    }
    self->status = ResumableStatus::Finished;
    // The local holds the delegate until the function returns, so the state is destroyed first and
    // the field is already null when the delegate itself is released.
    Ref delegate = Ref::steal(self->delegate);
    self->delegate = nullptr;
    self->spec->destroy_state(self->storage);
}

// The spec's module is recorded when name_resumable first names it; until then the module this
// library is linked into stands in.
const ModuleState &module_of(const Resumable *self) {
    return self->spec->module != nullptr ? *self->spec->module : current_module();
}

// StopIteration (and, in an async generator, StopAsyncIteration) must not leave a body as
// such: the consumer would take it for the end of the iteration.
void replace_stop_iteration(Resumable *self) {
    const char *replacement = nullptr;
    if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
        replacement = "StopIteration";
    } else if (self->spec->kind == ResumableKind::AsyncGenerator && PyErr_ExceptionMatches(PyExc_StopAsyncIteration)) {
        replacement = "StopAsyncIteration";
    }
    if (replacement == nullptr) {
        return;
    }
    // Both setters below steal a reference: the cause gets a new one, and the context takes over
    // the one received here. The RuntimeError thus shows the original exception as its cause and
    // its context.
    PyObject *cause = PyErr_GetRaisedException();
    PyErr_Format(PyExc_RuntimeError, "%s raised %s", kind_text(self), replacement);
    PyObject *raised = PyErr_GetRaisedException();
    PyException_SetCause(raised, Py_NewRef(cause));
    PyException_SetContext(raised, cause);
    PyErr_SetRaisedException(raised);
}

// The body ended with the pending exception at `line`.
void fail_body(Resumable *self, int line) {
    // Keeps the promise that PYGEN_ERROR comes with an exception pending, even if a step reported
    // an error without setting one.
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
    }
    // The replacement comes before add_traceback, so that the traceback entry is added while the
    // exception that finally leaves the body is the pending one.
    replace_stop_iteration(self);
    add_traceback(module_of(self), self->spec->name_object, line);
    // Code run by the release must not see the exception being raised.
    PyObject *pending = PyErr_GetRaisedException();
    end(self);
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

// Empties the field before the old delegate is released at the end of the scope, so code run by
// that release finds no delegate on the object.
void clear_delegate(Resumable *self) {
    Ref delegate = Ref::steal(self->delegate);
    self->delegate = nullptr;
}

// After Yielded the delegate stays in place and the object is to be suspended. After Returned or
// Failed the field is empty and the body has to be resumed, with the result or with the pending
// exception.
enum class Delegation { Yielded, Returned, Failed };

// Sends `arg` to what the body waits on: Yielded with its value in `out`; else the delegate is
// done, with its result in `result` (Returned) or the pending exception (Failed).
[[gnu::always_inline]] inline Delegation send_to_delegate(Resumable *self, PyObject *arg, PyObject **out, Ref &result) {
    PyObject *delegate = self->delegate;
    // An exact list is stored as itself and walked by list_position, which spares an iterator
    // object. This branch therefore has to answer as a list iterator would.
    if (PyList_CheckExact(delegate)) {
        if (arg != Py_None) {
            // The failure ends the delegation, and the error is then raised inside the body at its
            // `yield from`, where the body may catch it.
            clear_delegate(self);
            PyErr_SetString(PyExc_AttributeError, "'list_iterator' object has no attribute 'send'");
            return Delegation::Failed;
        }
        Py_ssize_t position = self->list_position;
        // The size is read anew at each step, so items appended during the iteration are still
        // delivered and a list that shrank ends early instead of being read past its end.
        if (position < PyList_GET_SIZE(delegate)) {
            self->list_position = position + 1;
            // No test of the kind is needed: begin_delegation stores a list only for a generator,
            // since awaitable_iterator refuses anything that is not an iterator.
            self->yielded = true;
            *out = Py_NewRef(PyList_GET_ITEM(delegate, position));
            return Delegation::Yielded;
        }
        clear_delegate(self);
        result = none();
        return Delegation::Returned;
    }
    PyObject *value = nullptr;
    // The delegate is used without a reference of its own: the field still owns it, and the
    // Running status turns away a re-entrant send, throw or close that could clear it.
    PySendResult status = PyIter_Send(delegate, arg, &value);
    if (status == PYGEN_NEXT) {
        // A generator's `yield from` gives the consumer the values themselves; an await's pass
        // through an async generator to its event loop.
        self->yielded = self->spec->kind == ResumableKind::Generator;
        *out = value;
        return Delegation::Yielded;
    }
    // Both remaining outcomes mean that the delegate is finished. On failure its exception stays
    // pending and `result` stays empty, which is how run() learns that it must throw.
    clear_delegate(self);
    if (status == PYGEN_RETURN) {
        result = Ref::steal(value);
        return Delegation::Returned;
    }
    return Delegation::Failed;
}

// The value of a pending StopIteration (None without one), taking the exception.
Ref take_stop_iteration_value() {
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    PyObject *value = nullptr;
    if (raised && PyObject_TypeCheck(raised.get(), reinterpret_cast<PyTypeObject *>(PyExc_StopIteration))) {
        value = reinterpret_cast<PyStopIterationObject *>(raised.get())->value;
    }
    // The result takes its own reference before `raised` is dropped on return, as that may free
    // the exception that owns the value.
    return Ref::borrow(value != nullptr ? value : Py_None);
}

// iterator.close(), where there is one.
bool close_iterator(PyObject *iterator) {
    // A list has no close method, so the lookup is skipped.
    if (PyList_CheckExact(iterator)) {
        return true;
    }
    Ref close;
    if (optional_attribute(iterator, "close", close) < 0) {
        // A lookup that fails with something other than AttributeError is only reported, and the
        // iterator counts as closed. False is left for a close() call that raised, with its
        // exception pending.
        PyErr_WriteUnraisable(iterator);
        return true;
    }
    return !close || Ref::steal(PyObject_CallNoArgs(close.get()));
}

// Throws `exc` into what the body waits on, as `yield from` does: a GeneratorExit closes it
// (when `close_delegate`), an iterator without `throw` lets the body take the exception.
Delegation throw_to_delegate(Resumable *self, PyObject *exc, bool close_delegate, PyObject **out, Ref &result) {
    // A reference of its own is needed because clear_delegate drops the one in the field while the
    // object is still to be closed or asked for its throw method.
    Ref delegate = Ref::borrow(self->delegate);
    // Leaves `exc` pending and reports Failed, so that run() raises it in the body at the
    // suspension point.
    auto throw_here = [&] {
        PyErr_SetRaisedException(Py_NewRef(exc));
        return Delegation::Failed;
    };
    // Without close_delegate a GeneratorExit goes to the delegate's throw method like any other
    // exception. If close() itself raises, the body receives that exception in place of the
    // GeneratorExit.
    if (close_delegate && PyErr_GivenExceptionMatches(exc, PyExc_GeneratorExit)) {
        clear_delegate(self);
        return close_iterator(delegate.get()) ? throw_here() : Delegation::Failed;
    }
    Ref method;
    // An error while looking up `throw` replaces `exc`: the delegation ends and the body sees the
    // lookup's error.
    if (!PyList_CheckExact(delegate.get()) && optional_attribute(delegate.get(), "throw", method) < 0) {
        clear_delegate(self);
        return Delegation::Failed;
    }
    if (!method) {
        clear_delegate(self);
        return throw_here();
    }
    Ref value = Ref::steal(PyObject_CallOneArg(method.get(), exc));
    if (value) {
        self->yielded = self->spec->kind == ResumableKind::Generator;
        *out = value.release();
        return Delegation::Yielded;
    }
    clear_delegate(self);
    // A delegate that handles the exception and returns completes the delegation normally: if it
    // catches a ValueError and returns 5, the body resumes with 5 as the value of its `yield
    // from`.
    if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
        result = take_stop_iteration_value();
        return Delegation::Returned;
    }
    return Delegation::Failed;
}

// Starts waiting on `value`: what a generator delegates to, or what a coroutine awaits.
[[gnu::always_inline]] inline bool begin_delegation(Resumable *self, Ref value) {
    Ref iterator;
    // Coroutines and async generators wait on awaitables, while a generator's `yield from` takes
    // any iterable.
    if (self->spec->kind != ResumableKind::Generator) {
        iterator = awaitable_iterator(value.get());
    } else if (PyList_CheckExact(value.get())) {
        iterator = std::move(value);
        // The position has a meaning only while the delegate is an exact list, so it is reset
        // here, where one is installed.
        self->list_position = 0;
    } else {
        iterator = Ref::steal(PyObject_GetIter(value.get()));
    }
    // On failure the field stays null and the exception pending, so run() goes on to throw that
    // exception into the body.
    self->delegate = iterator.release();
    return self->delegate != nullptr;
}

// Runs the body from its suspension point with `sent` (borrowed, kept alive by the caller;
// null: an exception is pending) until it yields, waits on something that yields, finishes or
// fails.
PySendResult run(Resumable *self, PyObject *sent, PyObject **out) {
    Ref received;  // what a delegate returned, while the body resumes with it
    // One pass runs the body to its next stop. Only an Await whose delegate finishes or fails at
    // once comes round again: if it returns 7 without yielding, the next pass sends 7 into the
    // body, and the consumer notices nothing.
    for (;;) {
        bool thrown = sent == nullptr;
        // A body without handlers could do nothing with the exception, so it is not stepped at
        // all; fail_body destroys its state and records the spec's line.
        if (thrown && !self->spec->handles_exceptions) {
            fail_body(self, self->spec->line);
            return PYGEN_ERROR;
        }
        Step step = self->spec->step(*self, sent);
        // A body that handles the thrown exception must clear it before it yields, returns or
        // awaits. If it is still pending, the step's value is dropped and the exception wins.
        if (thrown && step.kind != Step::Kind::Error && PyErr_Occurred()) {
            // The body left the exception at its suspension point unhandled: it ends with it.
            Py_XDECREF(step.value);
            step = Resumable::error(self->spec->line);
        }
        switch (step.kind) {
        case Step::Kind::Yield:
            // Marks a value the body yielded itself, in contrast to one that an await merely
            // passes through.
            self->yielded = true;
            self->status = ResumableStatus::Suspended;
            *out = step.value;
            return PYGEN_NEXT;
        case Step::Kind::Return:
            // The step's value is an owned reference, so it survives the destruction of the state
            // and passes to the caller afterwards.
            end(self);
            *out = step.value;
            return PYGEN_RETURN;
        case Step::Kind::Error: fail_body(self, step.line); return PYGEN_ERROR;
        case Step::Kind::Await:
            // Must be emptied first: if begin_delegation fails, nothing else writes to it, and the
            // result of an earlier await would be sent into the body in place of the new
            // exception.
            received.reset();
            // The first send is None, the only value a just-started generator or coroutine
            // accepts.
            if (begin_delegation(self, Ref::steal(step.value)) &&
                send_to_delegate(self, Py_None, out, received) == Delegation::Yielded) {
                self->status = ResumableStatus::Suspended;
                return PYGEN_NEXT;
            }
            sent = received.get();  // the body resumes with the result, or with the exception
            break;
        }
    }
}

// Resumes a suspended (or unstarted) body with `arg`.
// The caller holds a reference to `self`, as the interpreter's callers of am_send do.
PySendResult resume(Resumable *self, PyObject *arg, PyObject **out) {
    // Set before the body or its delegate runs any code, so that a re-entrant send or throw fails
    // with ValueError instead of entering the body twice.
    self->status = ResumableStatus::Running;
    if (self->delegate == nullptr) {
        return run(self, arg, out);
    }
    Ref result;  // stays empty when what the body waits on failed
    if (send_to_delegate(self, arg, out, result) == Delegation::Yielded) {
        self->status = ResumableStatus::Suspended;
        return PYGEN_NEXT;
    }
    // A null result stands for a pending exception, so one call covers both a delegate that
    // returned and one that failed.
    return run(self, result.get(), out);
}

[[gnu::cold]] PySendResult raise_running(Resumable *self) {
    PyErr_Format(PyExc_ValueError, "%s already executing", kind_text(self));
    return PYGEN_ERROR;
}

// The send primitive (am_send).
PySendResult resumable_send(PyObject *object, PyObject *arg, PyObject **out) {
    Resumable *self = as_resumable(object);
    *out = nullptr;
    // A null argument counts as None, so it may start a body and advance a list delegation.
    if (arg == nullptr) {
        arg = Py_None;
    }
    switch (self->status) {
    case ResumableStatus::Suspended: break;
    case ResumableStatus::Running: return raise_running(self);
    case ResumableStatus::Finished:
        // A finished coroutine must not be awaited again and raises, whereas a finished generator
        // keeps reporting its end by returning None.
        if (self->spec->kind == ResumableKind::Coroutine) {
            PyErr_SetString(PyExc_RuntimeError, messages::kReusedCoroutine);
            return PYGEN_ERROR;
        }
        *out = Py_NewRef(Py_None);
        return PYGEN_RETURN;
    case ResumableStatus::Created:
        // An unstarted body has no yield expression that could receive a value. The refusal leaves
        // the status at Created, so a later send of None still starts it.
        if (arg != Py_None) {
            PyErr_Format(PyExc_TypeError, "can't send non-None value to a just-started %s", kind_text(self));
            return PYGEN_ERROR;
        }
        break;
    }
    return resume(self, arg, out);
}

// Throws `exc` (an exception instance) in at the suspension point. `close_delegate`: a
// GeneratorExit closes what the body waits on; `closing`: this is close(), which finds a
// finished coroutine closed rather than reused.
PySendResult throw_into(Resumable *self, PyObject *exc, bool close_delegate, bool closing, PyObject **out) {
    *out = nullptr;
    switch (self->status) {
    case ResumableStatus::Running: return raise_running(self);
    case ResumableStatus::Finished:
        if (self->spec->kind == ResumableKind::Coroutine && !closing) {
            PyErr_SetString(PyExc_RuntimeError, messages::kReusedCoroutine);
        } else {
            // A finished generator gives the exception straight back to the caller; there is no
            // body left to add a traceback entry or to catch it.
            PyErr_SetRaisedException(Py_NewRef(exc));
        }
        return PYGEN_ERROR;
    case ResumableStatus::Created:
        // Raised where the body begins, before it has done anything.
        PyErr_SetRaisedException(Py_NewRef(exc));
        // Also marks the body Finished and destroys its state, so a body thrown into before its
        // first step can never be started later.
        fail_body(self, self->spec->line);
        return PYGEN_ERROR;
    case ResumableStatus::Suspended: break;
    }
    self->status = ResumableStatus::Running;
    // Stays empty unless the delegate answers the throw by returning. Otherwise run() gets null
    // and raises what is pending, be it `exc` or an error from the delegate.
    Ref sent;
    if (self->delegate != nullptr) {
        if (throw_to_delegate(self, exc, close_delegate, out, sent) == Delegation::Yielded) {
            self->status = ResumableStatus::Suspended;
            return PYGEN_NEXT;
        }
    } else {
        PyErr_SetRaisedException(Py_NewRef(exc));
    }
    return run(self, sent.get(), out);
}

// --- results as the methods give them ----------------------------------------------------

// StopIteration carrying `value` (a value that is itself a tuple or an exception stays whole).
void raise_stop_iteration(Ref value) {
    if (value.get() == Py_None) {
        PyErr_SetNone(PyExc_StopIteration);
        return;
    }
    // The instance is built first because PyErr_SetObject unpacks a bare tuple into constructor
    // arguments: returning (1, 2) would give StopIteration(1, 2), whose value is 1.
    Ref stop = Ref::steal(PyObject_CallOneArg(PyExc_StopIteration, value.get()));
    if (stop) {
        PyErr_SetObject(PyExc_StopIteration, stop.get());
    }
}

// Translates a send result to the method convention and takes over `value`: a yielded value is
// returned, a return value travels in StopIteration, and for an error the exception is already
// pending.
PyObject *as_method_result(PySendResult status, PyObject *value) {
    if (status == PYGEN_NEXT) {
        return value;
    }
    if (status == PYGEN_RETURN) {
        raise_stop_iteration(Ref::steal(value));
    }
    return nullptr;
}

// The exception that throw(value), throw(type[, value[, traceback]]) describes.
Ref exception_from(PyObject *const *args, Py_ssize_t nargs, const char *method) {
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError, "%s expected at least 1 argument, got %zd", method, nargs);
        return nullptr;
    }
    // The warning is issued before anything is thrown: where the warning filters turn it into an
    // error, the call fails and the body stays as it was.
    if (nargs > 1 && PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                                      "the (type, exc, tb) signature of %s() is deprecated, use the single-arg "
                                      "signature instead.",
                                      method) < 0) {
        return nullptr;
    }
    PyObject *type = args[0];
    PyObject *value = nargs > 1 ? args[1] : Py_None;
    PyObject *traceback = nargs > 2 ? args[2] : Py_None;
    if (traceback != Py_None && !PyTraceBack_Check(traceback)) {
        PyErr_Format(PyExc_TypeError, "%s() third argument must be a traceback object", method);
        return nullptr;
    }
    Ref exc;
    // A value that is already an instance of the class is used as it is; a tuple supplies the
    // arguments and any other value is the single one. So (ValueError, (1, 2)) gives ValueError(1,
    // 2), and (ValueError, "x") gives ValueError("x").
    if (PyExceptionClass_Check(type)) {
        if (PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject *>(type))) {
            exc = Ref::borrow(value);
        } else if (value == Py_None) {
            exc = Ref::steal(PyObject_CallNoArgs(type));
        } else if (PyTuple_Check(value)) {
            exc = Ref::steal(PyObject_Call(type, value, nullptr));
        } else {
            exc = Ref::steal(PyObject_CallOneArg(type, value));
        }
    } else if (PyExceptionInstance_Check(type)) {
        if (value != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return nullptr;
        }
        exc = Ref::borrow(type);
    } else {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(type)->tp_name);
        return nullptr;
    }
    // Calling an exception class can return any object when the class overrides __new__, so the
    // result is checked before it is raised.
    if (exc && !PyExceptionInstance_Check(exc.get())) {
        PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %s", type,
                     Py_TYPE(exc.get())->tp_name);
        return nullptr;
    }
    if (exc && traceback != Py_None && PyException_SetTraceback(exc.get(), traceback) < 0) {
        return nullptr;
    }
    return exc;
}

// --- the methods of all three kinds ------------------------------------------------------

[[gnu::noinline]] PyObject *resumable_iternext_slow(PyObject *object) {
    PyObject *value;
    PySendResult status = resumable_send(object, Py_None, &value);
    if (status == PYGEN_RETURN) {
        // Null without an exception is a valid end of iteration for tp_iternext and saves building
        // a StopIteration. Any other return value has to be carried by one.
        if (value == Py_None) {
            Py_DECREF(value);
            return nullptr;
        }
        return as_method_result(status, value);
    }
    return status == PYGEN_NEXT ? value : nullptr;
}

PyObject *resumable_iternext(PyObject *object) {
    Resumable *self = as_resumable(object);
    // A list delegation takes its next item without a trip through the body.
    PyObject *delegate = self->delegate;
    // Only a suspended object takes this shortcut. A running one falls through to be refused, and
    // an exhausted list falls through so that the delegation is ended and the body resumed.
    if (delegate != nullptr && PyList_CheckExact(delegate) && self->status == ResumableStatus::Suspended) {
        Py_ssize_t position = self->list_position;
        if (position < PyList_GET_SIZE(delegate)) {
            self->list_position = position + 1;
            return Py_NewRef(PyList_GET_ITEM(delegate, position));
        }
    }
    return resumable_iternext_slow(object);
}

PySendResult resumable_throw(PyObject *self, PyObject *exc, PyObject **out) {
    return throw_into(as_resumable(self), exc, true, false, out);
}

// close(): GeneratorExit at the suspension point; a body that yields instead ignored it.
PyObject *close_resumable(Resumable *self, bool close_delegate) {
    switch (self->status) {
    case ResumableStatus::Created:
    // No code of the body runs here. Closing an unstarted coroutine also makes it Finished, so its
    // finaliser gives no warning that it was never awaited.
    case ResumableStatus::Finished: end(self); Py_RETURN_NONE;
    case ResumableStatus::Running: raise_running(self); return nullptr;
    case ResumableStatus::Suspended: break;
    }
    Ref exc = Ref::steal(PyObject_CallNoArgs(PyExc_GeneratorExit));
    if (!exc) {
        return nullptr;
    }
    PyObject *value;
    PySendResult status = throw_into(self, exc.get(), close_delegate, true, &value);
    if (status == PYGEN_NEXT) {
        // The yielded value is discarded, and the body remains suspended where it yielded.
        Py_DECREF(value);
        PyErr_Format(PyExc_RuntimeError, "%s ignored GeneratorExit", kind_text(self));
        return nullptr;
    }
    // A body that catches GeneratorExit and returns normally makes its return value the result of
    // close().
    if (status == PYGEN_RETURN) {
        return value;
    }
    // GeneratorExit coming back out is the normal outcome of a close and is swallowed; any other
    // exception reaches the caller of close().
    if (PyErr_ExceptionMatches(PyExc_GeneratorExit) || PyErr_ExceptionMatches(PyExc_StopIteration)) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return nullptr;
}

PyObject *resumable_close(PyObject *self, PyObject *) { return close_resumable(as_resumable(self), true); }

// What the collector or the last reference finds: a coroutine never started says so, a
// suspended body is closed (or handed to an async generator's finalizer hook).
void resumable_finalize(PyObject *object) {
    Resumable *self = as_resumable(object);
    if (self->status == ResumableStatus::Finished) {
        return;
    }
    // Finalisation can happen while an exception is propagating. It is set aside so that the calls
    // below start with a clean error indicator, and put back at the end.
    PyObject *pending = PyErr_GetRaisedException();
    if (self->status == ResumableStatus::Created) {
        if (self->spec->kind == ResumableKind::Coroutine &&
            PyErr_WarnFormat(PyExc_RuntimeWarning, 1, messages::kNeverAwaited, self->spec->qualname_object) < 0) {
            PyErr_WriteUnraisable(object);
        }
    } else if (self->finalizer != nullptr && !self->closed) {
        // The hook receives the object itself and may keep it, for instance to close it later;
        // resumable_dealloc then finds the object resurrected and leaves it alone.
        Ref finalizer = Ref::borrow(self->finalizer);
        if (!Ref::steal(PyObject_CallOneArg(finalizer.get(), object))) {
            PyErr_WriteUnraisable(object);
        }
    } else if (!Ref::steal(close_resumable(self, true))) {
        PyErr_WriteUnraisable(object);
    }
    PyErr_SetRaisedException(pending);
}

// Whether finalising could do anything but release the state: otherwise dealloc does that
// itself, and a generator left in the middle of a list is recycled like a finished one.
bool needs_finalizer(const Resumable *self) {
    switch (self->status) {
    case ResumableStatus::Finished: return false;
    // Of the bodies that never ran, only a coroutine has something to report, its "never awaited"
    // warning.
    case ResumableStatus::Created: return self->spec->kind == ResumableKind::Coroutine;
    case ResumableStatus::Running:
    case ResumableStatus::Suspended: break;
    }
    return self->spec->kind != ResumableKind::Generator ||
           (self->delegate != nullptr && !PyList_CheckExact(self->delegate));
}

int resumable_traverse(PyObject *object, visitproc visit, void *arg) {
    Resumable *self = as_resumable(object);
    // Instances of a heap type own a reference to their type, so the collector has to be told
    // about it.
    Py_VISIT(Py_TYPE(object));
    Py_VISIT(self->delegate);
    Py_VISIT(self->finalizer);
    // end() has destroyed the state by the time the status is Finished, so the storage must not be
    // visited any more.
    if (self->status != ResumableStatus::Finished) {
        return self->spec->traverse_state(self->storage, visit, arg);
    }
    return 0;
}

int resumable_clear(PyObject *object) {
    Resumable *self = as_resumable(object);
    // Releases the state without resuming the body: raising GeneratorExit in it is the finaliser's
    // task, which comes before this step.
    end(self);
    Py_CLEAR(self->finalizer);
    return 0;
}

// Resumables are made per call: a short free list spares the allocator. Only objects whose
// finaliser never ran are recycled (the collector keeps that mark with the memory).
constexpr int kFreeListSize = 16;
// One list serves all three kinds, since each of their types has the size of Resumable. The
// entries are bare memory that owns no references, and allocate() gives each its type and fields
// anew.
PyObject *free_list[kFreeListSize];
int free_count = 0;

void resumable_dealloc(PyObject *object) {
    Resumable *self = as_resumable(object);
    PyTypeObject *type = Py_TYPE(object);
    // Untracked before anything is taken apart, so that a collection started by the releases below
    // does not traverse a half-dismantled object.
    PyObject_GC_UnTrack(object);
    // Weak references go before the finaliser, whose code could otherwise reach the dying object
    // through them.
    if (self->weakrefs != nullptr) {
        PyObject_ClearWeakRefs(object);
    }
    if (needs_finalizer(self)) {
        // The finaliser may run arbitrary code and may resurrect the object, which then has to be
        // tracked like any live one; hence the second untracking when it stays dead.
        PyObject_GC_Track(object);
        if (PyObject_CallFinalizerFromDealloc(object) < 0) {
            return;  // resurrected
        }
        PyObject_GC_UnTrack(object);
    }
    resumable_clear(object);
    if (kFreeLists && free_count < kFreeListSize && !PyObject_GC_IsFinalized(object)) {
        free_list[free_count++] = object;
    } else {
        type->tp_free(object);
    }
    // The type goes last because tp_free is read from it. A recycled object gives up its reference
    // too, as PyObject_Init takes a new one when the memory is reused.
    Py_DECREF(type);
}

PyObject *get_name(PyObject *self, void *) { return Py_NewRef(as_resumable(self)->spec->name_object); }
PyObject *get_qualname(PyObject *self, void *) { return Py_NewRef(as_resumable(self)->spec->qualname_object); }
// The name of the module whose function made the body, as the function's own __module__.
PyObject *get_module(PyObject *self, void *) { return PyUnicode_FromString(module_of(as_resumable(self)).full_name); }
PyObject *get_running(PyObject *self, void *) {
    return PyBool_FromLong(as_resumable(self)->status == ResumableStatus::Running);
}
PyObject *get_suspended(PyObject *self, void *) {
    return PyBool_FromLong(as_resumable(self)->status == ResumableStatus::Suspended);
}
// During a delegation to a list this shows the list itself, since no iterator object exists for
// it.
PyObject *get_delegate(PyObject *self, void *) {
    PyObject *delegate = as_resumable(self)->delegate;
    return Py_NewRef(delegate != nullptr ? delegate : Py_None);
}
// A spec named through the overload that takes only a qualified name has no code object and shows
// None.
PyObject *get_code(PyObject *self, void *) {
    PyObject *code = as_resumable(self)->spec->code;
    return Py_NewRef(code != nullptr ? code : Py_None);
}
PyObject *get_none(PyObject *, void *) { Py_RETURN_NONE; }

// The attributes each kind shows under its own prefix (gi_, cr_, ag_).
template <const char *Running, const char *Suspended, const char *Delegate, const char *Code, const char *Frame>
PyGetSetDef resumable_getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},     {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"__module__", get_module, nullptr, nullptr, nullptr}, {Running, get_running, nullptr, nullptr, nullptr},
    {Suspended, get_suspended, nullptr, nullptr, nullptr}, {Delegate, get_delegate, nullptr, nullptr, nullptr},
    {Code, get_code, nullptr, nullptr, nullptr},           {Frame, get_none, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Named arrays with static storage, because a string literal cannot be a template argument.
constexpr char gi_running[] = "gi_running", gi_suspended[] = "gi_suspended", gi_yieldfrom[] = "gi_yieldfrom",
               gi_code[] = "gi_code", gi_frame[] = "gi_frame";
constexpr char cr_running[] = "cr_running", cr_suspended[] = "cr_suspended", cr_await[] = "cr_await",
               cr_code[] = "cr_code", cr_frame[] = "cr_frame";
constexpr char ag_running[] = "ag_running", ag_suspended[] = "ag_suspended", ag_await[] = "ag_await",
               ag_code[] = "ag_code", ag_frame[] = "ag_frame";

// The type machinery reads this entry to learn where the weak reference list lies, which makes the
// instances weakly referenceable.
PyMemberDef resumable_members[] = {
    {"__weaklistoffset__", Py_T_PYSSIZET, offsetof(Resumable, weakrefs), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

constexpr PyMethodDef *generator_methods = method_table<resumable_send, resumable_throw, resumable_close>;

// --- coroutines: __await__ gives a wrapper that iterates the coroutine ----------------------

PyObject *wrapped(PyObject *self) { return reinterpret_cast<CoroutineWrapper *>(self)->coroutine; }

// Every await of a coroutine makes a wrapper: a short free list spares the allocator, as for
// the resumables themselves.
PyObject *wrapper_free_list[kFreeListSize];
int wrapper_free_count = 0;

PyObject *coroutine_await(PyObject *self) {
    PyTypeObject *type = runtime_types().resumables.coroutine_wrapper;
    // With free lists disabled the count stays 0, so each wrapper is then newly allocated.
    auto *wrapper = wrapper_free_count > 0 ? reinterpret_cast<CoroutineWrapper *>(
                                                 PyObject_Init(wrapper_free_list[--wrapper_free_count], type))
                                           : PyObject_GC_New(CoroutineWrapper, type);
    if (wrapper == nullptr) {
        return nullptr;
    }
    // The wrapper keeps its coroutine alive. The field is filled before tracking starts, as
    // wrapper_traverse reads it.
    wrapper->coroutine = Py_NewRef(self);
    PyObject_GC_Track(wrapper);
    return reinterpret_cast<PyObject *>(wrapper);
}

// The wrapper has no progress of its own: two wrappers of one coroutine advance the same body.
PySendResult wrapper_am_send(PyObject *self, PyObject *arg, PyObject **out) {
    return resumable_send(wrapped(self), arg, out);
}
PyObject *wrapper_iternext(PyObject *self) { return resumable_iternext(wrapped(self)); }
PySendResult wrapper_throw(PyObject *self, PyObject *exc, PyObject **out) {
    return resumable_throw(wrapped(self), exc, out);
}
PyObject *wrapper_close(PyObject *self, PyObject *) { return resumable_close(wrapped(self), nullptr); }

// The wrapper type has no tp_clear: a cycle through a wrapper also runs through its coroutine,
// where resumable_clear breaks it.
int wrapper_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(wrapped(self));
    return 0;
}

void wrapper_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(reinterpret_cast<CoroutineWrapper *>(self)->coroutine);
    // No check for a finalised object is needed here, as the wrapper type has no finaliser.
    if (kFreeLists && wrapper_free_count < kFreeListSize) {
        wrapper_free_list[wrapper_free_count++] = self;
    } else {
        type->tp_free(self);
    }
    Py_DECREF(type);
}

constexpr PyMethodDef *wrapper_methods = method_table<wrapper_am_send, wrapper_throw, wrapper_close>;

// --- the types ---------------------------------------------------------------------------

PyObject *allocate(const ResumableSpec &spec) {
    const ResumableTypes &types = runtime_types().resumables;
    PyTypeObject *type = spec.kind == ResumableKind::Generator   ? types.generator
                         : spec.kind == ResumableKind::Coroutine ? types.coroutine
                                                                 : types.async_generator;
    Resumable *self;
    if (free_count > 0) {
        self = reinterpret_cast<Resumable *>(PyObject_Init(free_list[--free_count], type));
    } else {
        self = PyObject_GC_New(Resumable, type);
        if (self == nullptr) {
            return nullptr;
        }
    }
    // Each field is set explicitly, since recycled memory still holds the values of the object
    // that used it before.
    self->spec = &spec;
    self->delegate = nullptr;
    self->list_position = 0;
    self->weakrefs = nullptr;
    self->finalizer = nullptr;
    self->resume_point = 0;
    self->status = ResumableStatus::Created;
    self->yielded = false;
    self->hooks_done = false;
    self->running_async = false;
    self->closed = false;
    return reinterpret_cast<PyObject *>(self);
}

PyTypeObject *make_type(const char *name, std::size_t basicsize, std::initializer_list<PyType_Slot> slots,
                        std::initializer_list<PyType_Slot> more) {
    PyType_Slot all[16];
    // One entry is kept for the terminator, so at most 15 slots fit. The generator type uses 10:
    // six shared ones and four of its own.
    if (slots.size() + more.size() >= std::size(all)) {
        PyErr_Format(PyExc_SystemError, "too many slots for the type %s", name);
        return nullptr;
    }
    std::size_t count = 0;
    for (auto list : {slots, more}) {
        for (const PyType_Slot &slot : list) {
            all[count++] = slot;
        }
    }
    all[count] = {0, nullptr};
    // The slot array may live on the stack, as it is read only while the type is made. The method
    // and getset tables it points to must outlive the type. Instantiation from Python is
    // disallowed because an object without a spec could not work.
    PyType_Spec spec = {
        name, static_cast<int>(basicsize), 0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, all};
    return reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&spec));
}

PyTypeObject *make_resumable_type(ResumableKind kind, const char *name, std::initializer_list<PyType_Slot> own) {
    // The kinds differ only in the names shown: gi_yieldfrom, cr_await and ag_await are all
    // answered by get_delegate.
    PyGetSetDef *getset = kind == ResumableKind::Generator
                              ? resumable_getset<gi_running, gi_suspended, gi_yieldfrom, gi_code, gi_frame>
                          : kind == ResumableKind::Coroutine
                              ? resumable_getset<cr_running, cr_suspended, cr_await, cr_code, cr_frame>
                              : resumable_getset<ag_running, ag_suspended, ag_await, ag_code, ag_frame>;
    return make_type(name, sizeof(Resumable),
                     {{Py_tp_dealloc, slot(resumable_dealloc)},
                      {Py_tp_traverse, slot(resumable_traverse)},
                      {Py_tp_clear, slot(resumable_clear)},
                      {Py_tp_finalize, slot(resumable_finalize)},
                      {Py_tp_members, resumable_members},
                      {Py_tp_getset, getset}},
                     own);
}

}  // namespace resumable_impl

void name_resumable(const ResumableSpec &spec, PyObject *name, PyObject *qualname, PyObject *code) {
    // The first naming wins: a later call for the same spec changes nothing, so the names and the
    // module that existing objects read through it stay valid.
    if (spec.name_object == nullptr) {
        spec.name_object = Py_NewRef(name);
        spec.qualname_object = Py_NewRef(qualname);
        spec.code = Py_XNewRef(code);
        spec.module = &current_module();
    }
}

bool name_resumable(const ResumableSpec &spec, const char *qualname) {
    Ref name = Ref::steal(PyUnicode_InternFromString(spec.name));
    Ref full = Ref::steal(PyUnicode_InternFromString(qualname));
    if (!name || !full) {
        return false;
    }
    name_resumable(spec, name.get(), full.get(), nullptr);
    return true;
}

namespace {

// A generator made awaitable by types.coroutine.
bool is_iterable_coroutine(PyObject *obj) {
    if (!PyGen_CheckExact(obj)) {
        return false;
    }
    Ref code = Ref::steal(reinterpret_cast<PyObject *>(PyGen_GetCode(reinterpret_cast<PyGenObject *>(obj))));
    return (reinterpret_cast<PyCodeObject *>(code.get())->co_flags & CO_ITERABLE_COROUTINE) != 0;
}

}  // namespace

// Tests the type without calling its __await__, so a true result is no guarantee: an __await__
// that returns 5 passes here and fails in awaitable_iterator.
bool is_awaitable(PyObject *obj) {
    PyTypeObject *type = Py_TYPE(obj);
    return (type->tp_as_async != nullptr && type->tp_as_async->am_await != nullptr) || is_iterable_coroutine(obj);
}

Ref awaitable_iterator(PyObject *obj) {
    PyTypeObject *type = Py_TYPE(obj);
    const ResumableTypes &types = runtime_types().resumables;
    // These are driven directly as the delegate. For a coroutine of this frame that means no
    // wrapper is made and values go straight to resumable_send.
    if (PyCoro_CheckExact(obj) || type == types.coroutine || is_iterable_coroutine(obj)) {
        return Ref::borrow(obj);
    }
    unaryfunc await = type->tp_as_async != nullptr ? type->tp_as_async->am_await : nullptr;
    if (await == nullptr) {
        PyErr_Format(PyExc_TypeError, messages::kCannotAwait, type->tp_name);
        return nullptr;
    }
    Ref iterator = Ref::steal(await(obj));
    if (!iterator) {
        return nullptr;
    }
    // Tested before the iterator check, which a coroutine would fail as well, so that the message
    // names the actual mistake.
    if (PyCoro_CheckExact(iterator.get()) || Py_IS_TYPE(iterator.get(), types.coroutine)) {
        PyErr_SetString(PyExc_TypeError, messages::kAwaitReturnedCoroutine);
        return nullptr;
    }
    if (!PyIter_Check(iterator.get())) {
        PyErr_Format(PyExc_TypeError, messages::kAwaitReturnedNonIterator, Py_TYPE(iterator.get())->tp_name);
        return nullptr;
    }
    return iterator;
}

Ref async_iterator(PyObject *iterable) {
    PyTypeObject *type = Py_TYPE(iterable);
    unaryfunc aiter = type->tp_as_async != nullptr ? type->tp_as_async->am_aiter : nullptr;
    if (aiter == nullptr) {
        PyErr_Format(PyExc_TypeError, messages::kNoAiter, type->tp_name);
        return nullptr;
    }
    Ref iterator = Ref::steal(aiter(iterable));
    if (!iterator) {
        return nullptr;
    }
    PyTypeObject *iterator_type = Py_TYPE(iterator.get());
    // Checked once here, so that next_awaitable can call the slot at each step without testing it.
    if (iterator_type->tp_as_async == nullptr || iterator_type->tp_as_async->am_anext == nullptr) {
        PyErr_Format(PyExc_TypeError, messages::kNoAnext, iterator_type->tp_name);
        return nullptr;
    }
    return iterator;
}

// The argument must come from async_iterator, which has made sure that am_anext exists; the slot
// is called unchecked.
Ref next_awaitable(PyObject *async_iterator) {
    return Ref::steal(Py_TYPE(async_iterator)->tp_as_async->am_anext(async_iterator));
}

// To be called with an exception pending. The end of the iteration is cleared and reported as
// true; any other exception stays pending for the caller to pass on.
bool async_iteration_ended() {
    if (!PyErr_ExceptionMatches(PyExc_StopAsyncIteration)) {
        return false;
    }
    PyErr_Clear();
    return true;
}

bool create_resumable_types(ResumableTypes &types) {
    using namespace resumable_impl;
    types.generator = make_resumable_type(ResumableKind::Generator, "skelvane.generator",
                                          {{Py_tp_iter, slot(PyObject_SelfIter)},
                                           {Py_tp_iternext, slot(resumable_iternext)},
                                           {Py_am_send, slot(resumable_send)},
                                           {Py_tp_methods, generator_methods}});
    // The coroutine type has no tp_iter or tp_iternext, so a `for` loop over a coroutine is a
    // TypeError; iterating one goes through the wrapper that its __await__ returns.
    types.coroutine = make_resumable_type(
        ResumableKind::Coroutine, "skelvane.coroutine",
        {{Py_am_await, slot(coroutine_await)}, {Py_am_send, slot(resumable_send)}, {Py_tp_methods, generator_methods}});
    types.coroutine_wrapper = make_type("skelvane.coroutine_wrapper", sizeof(CoroutineWrapper),
                                        {{Py_tp_dealloc, slot(wrapper_dealloc)},
                                         {Py_tp_traverse, slot(wrapper_traverse)},
                                         {Py_tp_iter, slot(PyObject_SelfIter)},
                                         {Py_tp_iternext, slot(wrapper_iternext)},
                                         {Py_am_send, slot(wrapper_am_send)},
                                         {Py_tp_methods, wrapper_methods}},
                                        {});
    return types.generator && types.coroutine && types.coroutine_wrapper;
}

}  // namespace skelvane
