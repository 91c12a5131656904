// Looking up and calling overrides on instances of Python subclasses.
#include "dispatch.h"

namespace skelvane::dispatch_impl {

bool call_override(PyObject *self, const FunctionSpec &method, PyObject *const *args, Py_ssize_t nargs, Ref &result) {
    Ref attribute = Ref::steal(PyObject_GetAttr(self, method.interned_name));
    if (!attribute) {
        return false;
    }
    if (is_own_function(attribute.get(), method)) {
        return true;
    }
    // The caller passes `argv + 1`, so the slot before the first argument is writable; the flag
    // lets a bound method put its self there for the call instead of copying the arguments.
    auto nargsf = static_cast<size_t>(nargs) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    result = Ref::steal(PyObject_Vectorcall(attribute.get(), args, nargsf, nullptr));
    return bool(result);
}

PyObject *as_object(const FunctionSpec &method, Ref result) {
    // An empty result skips check_value, so the override's own exception stays pending; a rejected
    // value is released with `result`.
    bool valid = result && check_value(method.result, method.result_class, result.get());
    return valid ? result.release() : fail(method, method.line);
}

bool as_nothing(const FunctionSpec &method, Ref result) { return result || fail_flag(method, method.line); }

int as_truth(const FunctionSpec &method, Ref result) {
    // An override returning an empty list gives 0; -1 covers a failed call and a truth test that
    // raised.
    int truth = result ? PyObject_IsTrue(result.get()) : -1;
    if (truth < 0) {
        fail(method, method.line);
    }
    return truth;
}

}  // namespace skelvane::dispatch_impl
