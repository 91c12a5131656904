// Header names: the canonical lowercase form, the shared objects of well-known names and the
// name test every lookup uses.
#pragma once
#include "python.h"
#include "ref.h"

#include <cstring>

namespace skelvane::headers {

// The ASCII-lowercase form of `name` (bytes or None): `name` itself when nothing changes.
Ref simd_lower_bytes(PyObject *name);

// The insertion form: the library's shared object when it knows the name, else the
// lowercase form. None stays None. `name` is exactly bytes or None.
Ref intern_header_name_bytes(PyObject *name);

// The insertion form of a name from a caller that was not type-checked (TypeError unless
// exactly bytes or None).
Ref insertion_form(PyObject *name);

// The lookup form of a key: the insertion form of its lowercase form. Keys must be exactly
// bytes or None (TypeError otherwise).
Ref lookup_form(PyObject *key);

// Whether the stored name `name` matches the lookup form `key`: identity, equality, then
// equality of name.lower(). 1, 0, or -1 with an exception set (Python code may have run).
int name_matches(PyObject *name, PyObject *key);

// The name test when both are exactly bytes, where no Python code runs. `key` is lowercase,
// so name.lower() == key is a byte-wise comparison in which only the name's letters fold.
inline bool bytes_names_match(PyObject *name, PyObject *key) {
    if (name == key) {
        return true;
    }
    Py_ssize_t size = PyBytes_GET_SIZE(name);
    if (size != PyBytes_GET_SIZE(key)) {
        return false;
    }
    const unsigned char *a = reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(name));
    const unsigned char *b = reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(key));
    if (std::memcmp(a, b, static_cast<std::size_t>(size)) == 0) {
        return true;
    }
    for (Py_ssize_t i = 0; i < size; ++i) {
        unsigned char c = a[i];
        if (static_cast<unsigned>(c - 'A') < 26u) {
            c = static_cast<unsigned char>(c + 32);
        }
        if (c != b[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace skelvane::headers
