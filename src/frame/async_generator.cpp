// Asynchronous generators: their type, the first-iteration and finalizer hooks, and the
// awaitables that __anext__/asend and athrow/aclose return, on the resumable core's primitives.
#include "async_generator.h"

#include "resumable_internal.h"
#include "runtime_types.h"

namespace skelvane {

namespace resumable_impl {

namespace {

// Creates an awaitable for each call on an async generator and, as that awaitable is driven, steps
// the generator's body until the operation has a result or an error. Creating the awaitable runs
// the hooks but none of the body. One awaitable type serves anext and asend, the other athrow and
// aclose, with a null argument marking aclose; both share the same slots, which dispatch on the
// type. An awaitable starts in Init and accepts no further steps once Closed. The generator's
// `running_async` stays set while a sent operation is suspended in the event loop, so another
// awaitable cannot start in between.
AsyncOperation *as_operation(PyObject *self) { return reinterpret_cast<AsyncOperation *>(self); }
Resumable *generator_of(AsyncOperation *op) { return as_resumable(op->generator); }

// Runs the first-iteration hook and takes the finalizer hook, once per async generator.
bool init_hooks(Resumable *self) {
    if (self->hooks_done) {
        return true;
    }
    // Set before the hook is called, so a hook that itself calls a method of this generator does
    // not run the hooks again.
    self->hooks_done = true;
    static PyObject *get_hooks = nullptr;  // sys.get_asyncgen_hooks, bound once for the process
    if (get_hooks == nullptr) {
        Ref sys = Ref::steal(PyImport_ImportModule("sys"));
        get_hooks = sys ? PyObject_GetAttrString(sys.get(), "get_asyncgen_hooks") : nullptr;
        if (get_hooks == nullptr) {
            return false;
        }
    }
    Ref hooks = Ref::steal(PyObject_CallNoArgs(get_hooks));
    // The hooks come as a sequence of first-iteration hook and finalizer, in that order. Each
    // lookup is skipped once an earlier one has failed, so the single check of `finalizer` below
    // covers all three calls.
    Ref firstiter = hooks ? Ref::steal(PySequence_GetItem(hooks.get(), 0)) : nullptr;
    Ref finalizer = firstiter ? Ref::steal(PySequence_GetItem(hooks.get(), 1)) : nullptr;
    if (!finalizer) {
        return false;
    }
    if (finalizer.get() != Py_None) {
        replace_field(self->finalizer, finalizer.get());
    }
    // A missing hook counts as success; otherwise only a failed call matters and the hook's result
    // is dropped.
    return firstiter.get() == Py_None ||
           Ref::steal(PyObject_CallOneArg(firstiter.get(), reinterpret_cast<PyObject *>(self)));
}

PyObject *new_operation(PyObject *generator, PyTypeObject *type, PyObject *argument) {
    // The hooks run when the awaitable is created, not when it is awaited, and an error from them
    // is raised by the method call itself.
    if (!init_hooks(as_resumable(generator))) {
        return nullptr;
    }
    auto *op = PyObject_GC_New(AsyncOperation, type);
    if (op == nullptr) {
        return nullptr;
    }
    // The allocation leaves these fields uninitialised, so all of them are set before the object
    // is tracked: from then on the collector may call operation_traverse on it.
    op->generator = Py_NewRef(generator);
    op->argument = Py_XNewRef(argument);
    op->state = AwaitableState::Init;
    PyObject_GC_Track(op);
    return reinterpret_cast<PyObject *>(op);
}

// What the generator's step means for the awaitable of the operation: a value the body
// yielded is the operation's result (RETURN); a value an await passes through goes on to the
// event loop (NEXT); the body's end is StopAsyncIteration.
PySendResult unwrap(Resumable *gen, PySendResult status, PyObject **out) {
    // An await inside the body is still pending, so `running_async` is left as it is and the
    // operation goes on with the next send. For a body that awaits once and then yields 5, the
    // first step returns here and the second returns 5 as PYGEN_RETURN.
    if (status == PYGEN_NEXT && !gen->yielded) {
        return PYGEN_NEXT;
    }
    gen->running_async = false;
    if (status == PYGEN_NEXT) {
        return PYGEN_RETURN;
    }
    if (status == PYGEN_RETURN) {
        // The body's return value is not passed on. The StopAsyncIteration set here also meets the
        // test below, so a body that ends marks the generator closed in the same way as one that
        // raises.
        Py_CLEAR(*out);
        PyErr_SetNone(PyExc_StopAsyncIteration);
    }
    if (PyErr_ExceptionMatches(PyExc_StopAsyncIteration) || PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
        gen->closed = true;
    }
    return PYGEN_ERROR;
}

// Closes the refused awaitable too, so trying it again reports reuse, and dropping it gives no
// warning about a missing await.
[[gnu::cold]] PySendResult raise_already_running(AsyncOperation *op, const char *method) {
    op->state = AwaitableState::Closed;
    PyErr_Format(PyExc_RuntimeError, "%s(): asynchronous generator is already running", method);
    return PYGEN_ERROR;
}

// The checks before an asend awaitable steps the generator: false (with the error) when it
// was awaited already or the generator is busy with another; the first step starts it.
bool start_asend(AsyncOperation *op, Resumable *gen) {
    if (op->state == AwaitableState::Closed) {
        PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited __anext__()/asend()");
        return false;
    }
    // Only the first step checks `running_async`. In later steps the flag may have been set by
    // this very operation.
    if (op->state == AwaitableState::Init) {
        if (gen->running_async) {
            raise_already_running(op, "anext");
            return false;
        }
        op->state = AwaitableState::Iter;
    }
    return true;
}

PySendResult asend_send(PyObject *self, PyObject *arg, PyObject **out) {
    AsyncOperation *op = as_operation(self);
    Resumable *gen = generator_of(op);
    *out = nullptr;
    // Read before start_asend, which moves the state from Init to Iter.
    bool starting = op->state == AwaitableState::Init;
    if (!start_asend(op, gen)) {
        return PYGEN_ERROR;
    }
    // The event loop's first send carries None, so the value given to asend() takes its place:
    // asend(7) resumes the body with 7. Later steps pass on what the event loop sends, as that
    // answers the await the body is suspended in.
    if (starting && (arg == nullptr || arg == Py_None)) {
        arg = op->argument;
    }
    gen->running_async = true;
    PySendResult status = unwrap(gen, resumable_send(op->generator, arg, out), out);
    // A result and an error both use up the awaitable; only a pending await keeps it open.
    if (status != PYGEN_NEXT) {
        op->state = AwaitableState::Closed;
    }
    return status;
}

// Throws into the body at the point where it is suspended. If the body catches the exception and
// yields, that value becomes the result, as with a send. When this is the first step, the argument
// of asend() is never delivered, because the state has left Init by the next send.
PySendResult asend_throw(AsyncOperation *op, PyObject *exc, PyObject **out) {
    Resumable *gen = generator_of(op);
    *out = nullptr;
    if (!start_asend(op, gen)) {
        return PYGEN_ERROR;
    }
    PySendResult status = unwrap(gen, throw_into(gen, exc, true, false, out), out);
    if (status != PYGEN_NEXT) {
        gen->running_async = false;
        op->state = AwaitableState::Closed;
    }
    return status;
}

// athrow() and aclose() (argument null): the exception thrown in once, then the body runs
// on; aclose() completes when the body ends and fails when it yields again.
PySendResult athrow_step(AsyncOperation *op, PyObject *arg, PyObject *thrown, PyObject **out) {
    Resumable *gen = generator_of(op);
    bool closing = op->argument == nullptr;
    const char *method = closing ? "aclose" : "athrow";
    *out = nullptr;
    if (op->state == AwaitableState::Closed) {
        PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited aclose()/athrow()");
        return PYGEN_ERROR;
    }
    // Nothing is left to throw into, so athrow() and aclose() both complete with None. This comes
    // before the test of `closed`, which would raise StopAsyncIteration instead.
    if (thrown == nullptr && gen->status == ResumableStatus::Finished) {
        op->state = AwaitableState::Closed;
        *out = Py_NewRef(Py_None);
        return PYGEN_RETURN;
    }
    PySendResult status;
    if (op->state == AwaitableState::Init) {
        if (gen->running_async) {
            return raise_already_running(op, method);
        }
        // Reached when the generator is marked closed but its body has not finished. For example,
        // a body that answers an aclose() by yielding makes that call fail with `closed` still
        // set, and the next athrow() or aclose() ends here.
        if (thrown == nullptr && gen->closed) {
            op->state = AwaitableState::Closed;
            PyErr_SetNone(PyExc_StopAsyncIteration);
            return PYGEN_ERROR;
        }
        // The state stays Init, so the awaitable can still be started by sending None.
        if (thrown == nullptr && arg != nullptr && arg != Py_None) {
            PyErr_SetString(PyExc_RuntimeError, "can't send non-None value to a just-started coroutine");
            return PYGEN_ERROR;
        }
        op->state = AwaitableState::Iter;
        gen->running_async = true;
        Ref exc;
        // An exception thrown into the awaitable before its first step replaces the one the
        // operation would have thrown.
        if (thrown != nullptr) {
            exc = Ref::borrow(thrown);
        } else if (closing) {
            // Set before the throw, so it holds even when the body goes on to yield.
            gen->closed = true;
            exc = Ref::steal(PyObject_CallNoArgs(PyExc_GeneratorExit));
        } else {
            exc = exception_from(&PyTuple_GET_ITEM(op->argument, 0), PyTuple_GET_SIZE(op->argument), "athrow");
        }
        // When the exception could not be built, the error still runs through the code below,
        // which resets `running_async` and closes the awaitable.
        status = exc ? throw_into(gen, exc.get(), thrown != nullptr, false, out) : PYGEN_ERROR;
    } else if (thrown != nullptr) {
        status = throw_into(gen, thrown, true, false, out);
    } else {
        status = resumable_send(op->generator, arg, out);
    }
    // athrow() ends as asend() does: the next value the body yields is its result.
    if (!closing) {
        status = unwrap(gen, status, out);
        if (status != PYGEN_NEXT) {
            op->state = AwaitableState::Closed;
        }
        return status;
    }
    // The body is awaiting something while it shuts down, for instance in a `finally` block, so
    // aclose() stays open and the event loop gets the value.
    if (status == PYGEN_NEXT && !gen->yielded) {
        return PYGEN_NEXT;
    }
    gen->running_async = false;
    op->state = AwaitableState::Closed;
    if (status == PYGEN_NEXT) {
        Py_CLEAR(*out);
        PyErr_SetString(PyExc_RuntimeError, "async generator ignored GeneratorExit");
        return PYGEN_ERROR;
    }
    // The exception tests are reached only with PYGEN_ERROR, when an exception is set. These two
    // exceptions are the expected ways for a closing body to end, so they count as success.
    if (status == PYGEN_RETURN || PyErr_ExceptionMatches(PyExc_StopAsyncIteration) ||
        PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
        PyErr_Clear();
        // After PYGEN_RETURN `*out` may hold the body's return value, and after an error it may be
        // null; the macro copes with both.
        Py_XSETREF(*out, Py_NewRef(Py_None));
        return PYGEN_RETURN;
    }
    return PYGEN_ERROR;
}

PySendResult athrow_send(PyObject *self, PyObject *arg, PyObject **out) {
    return athrow_step(as_operation(self), arg, nullptr, out);
}

bool is_asend(PyObject *self) { return Py_IS_TYPE(self, runtime_types().resumables.async_send); }

PySendResult operation_send(PyObject *self, PyObject *arg, PyObject **out) {
    return is_asend(self) ? asend_send(self, arg, out) : athrow_send(self, arg, out);
}

PySendResult operation_throw(PyObject *self, PyObject *exc, PyObject **out) {
    return is_asend(self) ? asend_throw(as_operation(self), exc, out)
                          : athrow_step(as_operation(self), nullptr, exc, out);
}

// Closes the awaitable, not the generator, by throwing GeneratorExit through the operation. Even
// an awaitable that was never stepped throws into the generator's body this way.
PyObject *operation_close(PyObject *self, PyObject *) {
    if (as_operation(self)->state == AwaitableState::Closed) {
        Py_RETURN_NONE;
    }
    Ref exc = Ref::steal(PyObject_CallNoArgs(PyExc_GeneratorExit));
    if (!exc) {
        return nullptr;
    }
    PyObject *value;
    PySendResult status = operation_throw(self, exc.get(), &value);
    // Closed whatever the outcome, so a body that awaits again after GeneratorExit cannot be
    // resumed through this awaitable.
    as_operation(self)->state = AwaitableState::Closed;
    if (status == PYGEN_NEXT) {
        Py_DECREF(value);
        PyErr_SetString(PyExc_RuntimeError, "coroutine ignored GeneratorExit");
        return nullptr;
    }
    // The operation completed in spite of the exception; its result has no receiver and is
    // released.
    if (status == PYGEN_RETURN) {
        Py_DECREF(value);
        Py_RETURN_NONE;
    }
    if (PyErr_ExceptionMatches(PyExc_StopIteration) || PyErr_ExceptionMatches(PyExc_StopAsyncIteration) ||
        PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return nullptr;
}

// An awaitable dropped before its first step did nothing, which is most likely a missing
// `await`: it warns as the interpreter's own do.
void operation_finalize(PyObject *self) {
    AsyncOperation *op = as_operation(self);
    if (op->state != AwaitableState::Init) {
        return;
    }
    // The finalizer can run while another exception is being raised, so that one is set aside and
    // restored at the end.
    PyObject *pending = PyErr_GetRaisedException();
    const char *method = is_asend(self) ? "asend" : op->argument != nullptr ? "athrow" : "aclose";
    if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "coroutine method '%s' of %R was never awaited", method,
                         generator_of(op)->spec->qualname_object) < 0) {
        // The warning becomes an exception when warnings are turned into errors. A finalizer has
        // no caller to raise it to, so it is reported here.
        PyErr_WriteUnraisable(op->generator);
    }
    PyErr_SetRaisedException(pending);
}

int operation_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_operation(self)->generator);
    Py_VISIT(as_operation(self)->argument);
    return 0;
}

void operation_dealloc(PyObject *self) {
    // Runs first because the finalizer reads `generator` and `argument`, which are cleared below.
    if (PyObject_CallFinalizerFromDealloc(self) < 0) {
        return;  // resurrected
    }
    // Instances of a heap type own a reference to it. The type is kept in a local because the
    // object's memory is gone by the time that reference is released.
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(as_operation(self)->generator);
    Py_CLEAR(as_operation(self)->argument);
    type->tp_free(self);
    Py_DECREF(type);
}

constexpr PyMethodDef *operation_methods = method_table<operation_send, operation_throw, operation_close>;

PyObject *async_generator_anext(PyObject *self) {
    return new_operation(self, runtime_types().resumables.async_send, Py_None);
}
PyObject *async_generator_asend(PyObject *self, PyObject *arg) {
    return new_operation(self, runtime_types().resumables.async_send, arg);
}
PyObject *async_generator_athrow(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError, "athrow expected at least 1 argument, got %zd", nargs);
        return nullptr;
    }
    // More than one argument is still accepted, but the warning may itself be raised as an error,
    // which stops the call before an awaitable exists.
    if (nargs > 1 &&
        PyErr_WarnEx(PyExc_DeprecationWarning,
                     "the (type, exc, tb) signature of athrow() is deprecated, use the single-arg signature instead.",
                     1) < 0) {
        return nullptr;
    }
    Ref arguments = Ref::steal(PyTuple_New(nargs));
    if (!arguments) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        // The macro steals a reference, while `args` holds borrowed ones, hence the new reference
        // for each item.
        PyTuple_SET_ITEM(arguments.get(), i, Py_NewRef(args[i]));
    }
    return new_operation(self, runtime_types().resumables.async_throw, arguments.get());
}
PyObject *async_generator_aclose(PyObject *self, PyObject *) {
    // The null argument is what athrow_step and operation_finalize recognise aclose() by.
    return new_operation(self, runtime_types().resumables.async_throw, nullptr);
}

PyMethodDef async_generator_methods[] = {
    {"asend", async_generator_asend, METH_O, nullptr},
    {"athrow", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(async_generator_athrow)), METH_FASTCALL,
     nullptr},
    {"aclose", async_generator_aclose, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

}  // namespace resumable_impl

bool create_async_generator_types(ResumableTypes &types) {
    using namespace resumable_impl;
    types.async_generator = make_resumable_type(ResumableKind::AsyncGenerator, "skelvane.async_generator",
                                                {{Py_am_aiter, slot(PyObject_SelfIter)},
                                                 {Py_am_anext, slot(async_generator_anext)},
                                                 {Py_tp_methods, async_generator_methods}});
    // Both awaitable types get identical slots and differ only in name and identity; is_asend
    // compares against `async_send` to tell them apart.
    auto operation_type = [](const char *name) {
        return make_type(name, sizeof(AsyncOperation),
                         {{Py_tp_dealloc, slot(operation_dealloc)},
                          {Py_tp_traverse, slot(operation_traverse)},
                          {Py_tp_finalize, slot(operation_finalize)},
                          {Py_tp_iter, slot(PyObject_SelfIter)},
                          {Py_tp_iternext, slot(next_method<operation_send>)},
                          {Py_am_await, slot(PyObject_SelfIter)},
                          {Py_am_send, slot(operation_send)},
                          {Py_tp_methods, operation_methods}},
                         {});
    };
    types.async_send = operation_type("skelvane.async_generator_asend");
    types.async_throw = operation_type("skelvane.async_generator_athrow");
    // All three types are attempted before this check, so after a failure `types` may be partly
    // filled.
    return types.async_generator != nullptr && types.async_send != nullptr && types.async_throw != nullptr;
}

}  // namespace skelvane
