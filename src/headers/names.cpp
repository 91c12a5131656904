// Canonical header names and the name test.
#include "names.h"

#include "bytes.h"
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

bool LookupKey::init(PyObject *key) {
    if (!check_exact_or_none(key, &PyBytes_Type)) {
        return false;
    }
    key_ = key;
    if (key == Py_None) {
        return true;
    }
    key_is_bytes_ = true;
    const char *data = PyBytes_AS_STRING(key);
    auto size = static_cast<size_t>(PyBytes_GET_SIZE(key));
    // The library's lookup ignores case: its answer for the key is its answer for the key's
    // lowercase form.
    if (PyObject *shared = get_interned_header_name_bytes(data, size)) {
        key_ = shared;
    } else {
        lowercase_ = simd_is_ascii_lowercase(data, size) != 0;
    }
    return true;
}

PyObject *LookupKey::object() {
    if (lowercase_) {
        return key_;
    }
    if (!lowered_) {
        lowered_ = simd_lower_bytes(key_);
    }
    return lowered_.get();
}

bool LookupKey::same_letters(PyObject *name) const {
    const char *stored = PyBytes_AS_STRING(name);
    const char *wanted = PyBytes_AS_STRING(key_);
    auto length = static_cast<std::size_t>(PyBytes_GET_SIZE(name));
    // name == k, or name.lower() == k: k is lowercase, so only the stored name folds.
    return lowercase_ ? equals_ignoring_case(stored, wanted, length)
                      : equal_ignoring_case(stored, wanted, length);
}

int LookupKey::general_match(PyObject *name) {
    PyObject *key = object();
    if (key == nullptr) {
        return -1;
    }
    if (name == key) {
        return 1;
    }
    if (PyBytes_CheckExact(name) && key == Py_None) {
        return 0;
    }
    // Beware: __eq__ and lower of a foreign name can run code that changes the collection.
    ran_code_ = true;
    Ref hold_name = Ref::borrow(name);
    Ref hold_key = Ref::borrow(key);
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
