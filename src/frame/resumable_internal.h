// What the resumable object's files share: the primitives on which every method and
// awaitable is built.
#pragma once
#include "python.h"
#include "ref.h"
#include "resumable.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace skelvane::resumable_impl {

inline Resumable *as_resumable(PyObject *self) { return reinterpret_cast<Resumable *>(self); }

// What coroutine.__await__() returns.
struct CoroutineWrapper {
    PyObject_HEAD
    PyObject *coroutine;
};

// What an async generator's __anext__/asend and athrow/aclose return.
enum class AwaitableState : std::uint8_t { Init, Iter, Closed };
struct AsyncOperation {
    PyObject_HEAD
    PyObject *generator;
    PyObject *argument;  // asend: the value to send; athrow: the argument tuple (null: aclose)
    AwaitableState state;
};

// The send primitive (am_send) of all three kinds.
PySendResult resumable_send(PyObject *object, PyObject *arg, PyObject **out);

// Throws `exc` (an exception instance) in at the suspension point. `close_delegate`: a
// GeneratorExit closes what the body waits on; `closing`: this is close(), which finds a
// finished coroutine closed rather than reused.
PySendResult throw_into(Resumable *self, PyObject *exc, bool close_delegate, bool closing, PyObject **out);

// A primitive's outcome as a method returns it: the value, or StopIteration for a result.
PyObject *as_method_result(PySendResult status, PyObject *value);

// The exception that throw(value) or throw(type[, value[, traceback]]) describes.
Ref exception_from(PyObject *const *args, Py_ssize_t nargs, const char *method);

// The methods send, throw and close, over the primitives of each object.
using SendStep = PySendResult (*)(PyObject *self, PyObject *arg, PyObject **out);
using ThrowStep = PySendResult (*)(PyObject *self, PyObject *exc, PyObject **out);

template <SendStep Send>
PyObject *send_method(PyObject *self, PyObject *arg) {
    PyObject *value;
    PySendResult status = Send(self, arg, &value);
    return as_method_result(status, value);
}

template <SendStep Send>
PyObject *next_method(PyObject *self) {
    return send_method<Send>(self, Py_None);
}

template <ThrowStep Throw>
PyObject *throw_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    Ref exc = exception_from(args, nargs, "throw");
    if (!exc) {
        return nullptr;
    }
    PyObject *value;
    PySendResult status = Throw(self, exc.get(), &value);
    return as_method_result(status, value);
}

template <SendStep Send, ThrowStep Throw, PyCFunction Close>
PyMethodDef method_table[] = {
    {"send", send_method<Send>, METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(throw_method<Throw>)), METH_FASTCALL, nullptr},
    {"close", Close, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A runtime type of the frame: collected, immutable, not instantiable from Python.
PyTypeObject *make_type(const char *name, std::size_t basicsize, std::initializer_list<PyType_Slot> slots,
                        std::initializer_list<PyType_Slot> more);

// A type of resumables of `kind`: the slots all kinds share, the kind's attributes, and `own`.
PyTypeObject *make_resumable_type(ResumableKind kind, const char *name, std::initializer_list<PyType_Slot> own);

inline void *slot(auto function) { return reinterpret_cast<void *>(function); }

}  // namespace skelvane::resumable_impl
