// Failure reporting: traceback entries for native frames and the cold message helpers.
#pragma once
#include "python.h"

#include <cstddef>

namespace skelvane {

// Adds a traceback entry "name" in the module's source file at `line` to the pending
// exception (raising ImportError-free: if none is pending, nothing is added).
[[gnu::cold]] void add_traceback(const char *qualified_name, int line);
[[gnu::cold]] void add_traceback(PyObject *qualified_name, int line);

// Records the traceback entry of a failing statement and yields the error marker:
// `return fail(kGetName, __LINE__);` in entries with an object result, `fail_flag` otherwise.
[[gnu::cold]] inline std::nullptr_t fail(const char *qualified_name, int line) {
    add_traceback(qualified_name, line);
    return nullptr;
}
[[gnu::cold]] inline bool fail_flag(const char *qualified_name, int line) {
    add_traceback(qualified_name, line);
    return false;
}

// TypeError "Expected <type>, got <actual type>": a local or a field of a built-in type.
[[gnu::cold]] void raise_expected(const char *expected, PyObject *got);
// TypeError "Cannot convert <actual type> to <class>": a local or a field of one of our classes.
[[gnu::cold]] void raise_cannot_convert(PyObject *got, PyTypeObject *target);
// TypeError for a parameter of the wrong type.
[[gnu::cold]] void raise_argument_type(const char *param, const char *expected, PyObject *got);
// AttributeError "'NoneType' object has no attribute '<name>'".
[[gnu::cold]] void raise_none_attribute(const char *name);
// TypeError "'NoneType' object is not iterable".
[[gnu::cold]] void raise_none_not_iterable();

// Checks the declared type of a local or field: exactly `type`, or None.
inline bool check_exact_or_none(PyObject *value, PyTypeObject *type) {
    if (Py_IS_TYPE(value, type) || value == Py_None) {
        return true;
    }
    raise_expected(type->tp_name, value);
    return false;
}

// Checks a local or field declared as one of our classes: an instance (subclasses too), or None.
inline bool check_instance_or_none(PyObject *value, PyTypeObject *type) {
    if (value == Py_None || PyObject_TypeCheck(value, type)) {
        return true;
    }
    raise_cannot_convert(value, type);
    return false;
}

}  // namespace skelvane
