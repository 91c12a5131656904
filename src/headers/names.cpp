// Canonical header names and the name test.
#include "names.h"

#include "bytes.h"
#include "constants.h"
#include "errors.h"
#include "skelvane_core.h"

namespace skelvane::headers {

const Constant lower_name("lower");

Ref simd_lower_bytes(PyObject *name) {
    // None has to be tested first, since PyBytes_GET_SIZE reads the object as bytes without
    // checking its type.
    if (name == Py_None || PyBytes_GET_SIZE(name) == 0) {
        return Ref::borrow(name);
    }
    const char *data = PyBytes_AS_STRING(name);
    auto size = static_cast<size_t>(PyBytes_GET_SIZE(name));
    if (simd_is_ascii_lowercase(data, size)) {
        return Ref::borrow(name);
    }
    // A null source yields a bytes object with unset contents. Filling it is allowed only now,
    // before any other code can hold a reference to it.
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
    // Trying the shared objects first lets a known name be stored without allocating a copy of its
    // own.
    if (PyObject *shared = get_interned_header_name_bytes(data, size)) {
        return Ref::borrow(shared);
    }
    // A name that is already lowercase and not known to the library is stored as the caller's own
    // object, with no copy.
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
    // This check must come before interning, which reads the bytes directly. A null result always
    // carries an exception, whether from the type or from a failed allocation.
    if (!check_exact_or_none(name, &PyBytes_Type)) {
        return nullptr;
    }
    return intern_header_name_bytes(name);
}

PyObject *LookupKey::object() {
    // The form is made once and kept by form_, so the returned pointer is borrowed and lasts as
    // long as the key object does.
    if (!form_) {
        if (key_ == Py_None) {
            form_ = Ref::borrow(key_);
        } else if (PyObject *shared = get_interned_header_name_bytes(PyBytes_AS_STRING(key_),
                                                                     static_cast<size_t>(size_))) {
            // The library's lookup ignores case: its answer for the key is its answer for the
            // key's lowercase form.
            form_ = Ref::borrow(shared);
        } else {
            form_ = simd_lower_bytes(key_);
        }
    }
    return form_.get();
}

// Handles names that are not exactly bytes, and any name when the key is None. The tests run from
// cheapest to most intrusive: identity, equality, then the name's own lower method.
int LookupKey::general_match(PyObject *name) {
    PyObject *key = object();
    if (key == nullptr) {
        return -1;
    }
    if (name == key) {
        return 1;
    }
    // This exit comes before ran_code_ is set, so looking up None among bytes names leaves removal
    // by index available.
    if (PyBytes_CheckExact(name) && key == Py_None) {
        return 0;
    }
    // Beware: __eq__ and lower of a foreign name can run code that changes the collection.
    ran_code_ = true;
    Ref hold_name = Ref::borrow(name);
    Ref hold_key = Ref::borrow(key);
    int equal = PyObject_RichCompareBool(name, key, Py_EQ);
    // Both a match (1) and an error (-1) are final; only 0 goes on to the lowered comparison.
    if (equal != 0) {
        return equal;
    }
    // The key is already lowercase, so only the name needs lowering. A stored None name has no
    // such method, so testing it against a bytes key ends in AttributeError and -1.
    Ref lowered = Ref::steal(PyObject_CallMethodNoArgs(name, lower_name));
    if (!lowered) {
        return -1;
    }
    return PyObject_RichCompareBool(lowered.get(), key, Py_EQ);
}

}  // namespace skelvane::headers
