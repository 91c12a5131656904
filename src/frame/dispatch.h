// Override dispatch: native callers of an overridable method run a Python subclass's override.
#pragma once
#include "function.h"
#include "python.h"
#include "ref.h"
#include "errors.h"

#include <optional>

namespace skelvane {

// Whether `self` may carry an override: never for instances of the class itself, so its
// own instances pay one type comparison.
inline bool may_override(PyObject *self, PyTypeObject *own) {
    PyTypeObject *type = Py_TYPE(self);
    if (type == own) {
        return false;
    }
    return (type->tp_flags & (Py_TPFLAGS_HEAPTYPE | Py_TPFLAGS_IS_ABSTRACT)) != 0 || type->tp_dictoffset != 0;
}

// The outcome of looking the method up on an instance that may override it.
struct Override {
    Ref callable;  // the override to call; empty when the native body should run
    bool failed;   // the lookup raised
};

// Looks up `method`'s name on `self`; our own function (bound or not) means no override.
Override find_override(PyObject *self, const FunctionSpec &method);

// Calls an override with the method's arguments (self is already bound).
template <typename... Args>
Ref call_override(const Override &found, Args... args) {
    PyObject *argv[] = {nullptr, args...};
    return Ref::steal(PyObject_Vectorcall(found.callable.get(), argv + 1,
                                          sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

enum class Dispatch { Native, Overridden, Failed };

// The whole dispatch step of a native entry called with dispatch allowed: runs the override
// of `method` when `self`'s class has one (its result in `result`), else says Native.
template <typename... Args>
Dispatch run_override(PyObject *self, PyTypeObject *own, const FunctionSpec &method, Ref &result, Args... args) {
    if (!may_override(self, own)) {
        return Dispatch::Native;
    }
    Override found = find_override(self, method);
    if (found.failed) {
        return Dispatch::Failed;
    }
    if (!found.callable) {
        return Dispatch::Native;
    }
    result = call_override(found, args...);
    return result ? Dispatch::Overridden : Dispatch::Failed;
}

// The same for an entry that reports its own failures: nothing when the native body should
// run, else the override's result (null on failure, with the entry's traceback recorded).
template <typename... Args>
std::optional<Ref> override_result(PyObject *self, PyTypeObject *own, const FunctionSpec &method, const char *entry,
                                   Args... args) {
    Ref result;
    switch (run_override(self, own, method, result, args...)) {
    case Dispatch::Native: return std::nullopt;
    case Dispatch::Failed: add_traceback(entry, __LINE__); return Ref();
    case Dispatch::Overridden: break;
    }
    return result;
}

}  // namespace skelvane
