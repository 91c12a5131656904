// Failure reporting: traceback entries for native frames and the cold message helpers.
#pragma once
#include "python.h"

#include <cstddef>

namespace skelvane {

struct ModuleState;

// Adds a traceback entry named `name` (a str) at `line` of `module`'s source file to the
// pending exception; nothing when none is pending. Building the entry allocates nothing but
// Python objects, and a failure to build it leaves the exception being reported as it was.
[[gnu::cold]] void add_traceback(const ModuleState &module, PyObject *name, int line);
// The same in the module this code belongs to.
[[gnu::cold]] void add_traceback(PyObject *name, int line);
[[gnu::cold]] void add_traceback(const char *name, int line);

// Records the traceback entry of a failing statement and yields the error marker of an
// entry with an object result.
[[gnu::cold]] inline std::nullptr_t fail(PyObject *name, int line) {
    add_traceback(name, line);
    return nullptr;
}

// TypeError "Expected <type>, got <actual type>": a local or a field of a built-in type.
[[gnu::cold]] void raise_expected(const char *expected, PyObject *got);
// TypeError "Cannot convert <actual type> to <class>": a local or a field of one of our classes.
[[gnu::cold]] void raise_cannot_convert(PyObject *got, PyTypeObject *target);
// TypeError for a parameter of the wrong type.
[[gnu::cold]] void raise_argument_type(const char *param, const char *expected, PyObject *got);
// AttributeError "'NoneType' object has no attribute '<name>'".
[[gnu::cold]] void raise_none_attribute(const char *name);
// TypeError "'<type>' object is not iterable", "... is not subscriptable", "... has no len()".
[[gnu::cold]] void raise_not_iterable(PyObject *got);
[[gnu::cold]] void raise_not_subscriptable(PyObject *got);
[[gnu::cold]] void raise_no_len(PyObject *got);
[[gnu::cold]] inline void raise_none_not_iterable() { raise_not_iterable(Py_None); }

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
