// Override dispatch: native callers of an overridable method run a Python subclass's override.
#pragma once
#include "errors.h"
#include "function.h"
#include "python.h"
#include "ref.h"

#include <optional>
#include <type_traits>

namespace skelvane {

// Whether `self` may carry an override: never for instances of the class itself, so its
// own instances pay one type comparison, nor for those of another class the frame made (a
// class extending the method's own): those are immutable types, which a Python subclass never
// is.
inline bool may_override(PyObject *self, PyTypeObject *own) {
    PyTypeObject *type = Py_TYPE(self);
    if (type == own || (type->tp_flags & Py_TPFLAGS_IMMUTABLETYPE) != 0) {
        return false;
    }
    return (type->tp_flags & (Py_TPFLAGS_HEAPTYPE | Py_TPFLAGS_IS_ABSTRACT)) != 0 || type->tp_dictoffset != 0;
}

namespace dispatch_impl {

// Looks `method` up on `self` and calls it when it is not our own function: false with an
// exception set when the lookup or the call failed; `result` stays empty when the native
// body is to run.
bool call_override(PyObject *self, const FunctionSpec &method, PyObject *const *args, Py_ssize_t nargs, Ref &result);

// The override's result as the method declares it: checked (object results, null on
// failure), discarded (methods without a result: false on failure) or truth-tested (-1 on
// failure). The method's traceback entry is added on failure.
PyObject *as_object(const FunctionSpec &method, Ref result);
bool as_nothing(const FunctionSpec &method, Ref result);
int as_truth(const FunctionSpec &method, Ref result);

}  // namespace dispatch_impl

// The dispatch step of a native entry of `method` whose result type is R (PyObject *, bool
// for entries without a result, int for truth-valued ones): empty when the native body is to
// run (dispatch skipped, an instance of the method's own class, or no override), else what
// the entry returns.
template <typename R, typename Self, typename... Args>
std::optional<R> overridden(int skip_dispatch, Self *self, const FunctionSpec &method, Args... args) {
    auto *object = reinterpret_cast<PyObject *>(self);
    if (skip_dispatch || !may_override(object, *method.self_type)) {
        return std::nullopt;
    }
    PyObject *argv[] = {nullptr, reinterpret_cast<PyObject *>(args)...};
    Ref result;
    bool called = dispatch_impl::call_override(object, method, argv + 1, sizeof...(Args), result);
    if (called && !result) {
        return std::nullopt;
    }
    if constexpr (std::is_same_v<R, bool>) {
        return dispatch_impl::as_nothing(method, std::move(result));
    } else if constexpr (std::is_same_v<R, int>) {
        return dispatch_impl::as_truth(method, std::move(result));
    } else {
        return dispatch_impl::as_object(method, std::move(result));
    }
}

}  // namespace skelvane
