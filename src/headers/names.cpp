// Canonical header names and the name test.
#include "names.h"

#include "constants.h"
#include "errors.h"
#include "skelvane_core.h"

namespace skelvane::headers {

namespace {
const Constant lower_name("lower");
}

Ref simd_lower_bytes(PyObject *name) {
    if (name == Py_None || PyBytes_GET_SIZE(name) == 0) {
        return Ref::borrow(name);
    }
    const char *data = PyBytes_AS_STRING(name);
    auto size = static_cast<size_t>(PyBytes_GET_SIZE(name));
    if (simd_is_ascii_lowercase(data, size)) {
        return Ref::borrow(name);
    }
    Ref lowered = Ref::steal(PyBytes_FromStringAndSize(nullptr, PyBytes_GET_SIZE(name)));
    if (lowered) {
        simd_lowercase_ascii(data, PyBytes_AS_STRING(lowered.get()), size);
    }
    return lowered;
}

Ref intern_header_name_bytes(PyObject *name) {
    if (name == Py_None) {
        return Ref::borrow(name);
    }
    const char *data = PyBytes_AS_STRING(name);
    auto size = static_cast<size_t>(PyBytes_GET_SIZE(name));
    if (PyObject *shared = get_interned_header_name_bytes(data, size)) {
        return Ref::borrow(shared);
    }
    if (simd_is_ascii_lowercase(data, size)) {
        return Ref::borrow(name);
    }
    Ref lowered = simd_lower_bytes(name);
    if (!lowered) {
        return nullptr;
    }
    if (PyObject *shared = get_interned_header_name_bytes(PyBytes_AS_STRING(lowered.get()), size)) {
        return Ref::borrow(shared);
    }
    return lowered;
}

Ref insertion_form(PyObject *name) {
    if (!check_exact_or_none(name, &PyBytes_Type)) {
        return nullptr;
    }
    return intern_header_name_bytes(name);
}

Ref lookup_form(PyObject *key) {
    if (!check_exact_or_none(key, &PyBytes_Type)) {
        return nullptr;
    }
    Ref lowered = simd_lower_bytes(key);
    if (!lowered) {
        return nullptr;
    }
    return intern_header_name_bytes(lowered.get());
}

int name_matches(PyObject *name, PyObject *key) {
    if (PyBytes_CheckExact(name)) {
        if (PyBytes_CheckExact(key)) {
            return bytes_names_match(name, key);
        }
        if (key == Py_None) {
            return 0;
        }
    }
    if (name == key) {
        return 1;
    }
    // Beware: __eq__ and lower of a foreign name can run code that changes the collection.
    Ref hold = Ref::borrow(name);
    int equal = PyObject_RichCompareBool(name, key, Py_EQ);
    if (equal != 0) {
        return equal;
    }
    Ref lowered = Ref::steal(PyObject_CallMethodNoArgs(name, lower_name));
    if (!lowered) {
        return -1;
    }
    return PyObject_RichCompareBool(lowered.get(), key, Py_EQ);
}

}  // namespace skelvane::headers
