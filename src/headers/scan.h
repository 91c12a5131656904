// Reading stored fields: the two element disciplines of the collection's scans.
#pragma once
#include "python.h"
#include "ref.h"

namespace skelvane::headers {

// Indexed: the element must be exactly a tuple of at least two items (name, value, ...).
// Returns false with an exception set otherwise.
[[gnu::cold]] bool refuse_indexed(PyObject *element);
inline bool check_indexed(PyObject *element) {
    return (PyTuple_CheckExact(element) && PyTuple_GET_SIZE(element) >= 2) || refuse_indexed(element);
}

// Unpacked: the element is unpacked into exactly two items, both exactly bytes or None.
struct Field {
    Ref name;
    Ref value;
};
bool unpack(PyObject *element, Field &out);

// The same, without touching reference counts for the common element, an exact 2-tuple of
// exact bytes: `name` and `value` are then borrowed from it, valid while no Python code
// runs; for any other element they point into `held`.
inline bool read_pair(PyObject *element, PyObject *&name, PyObject *&value, Field &held) {
    if (PyTuple_CheckExact(element) && PyTuple_GET_SIZE(element) == 2) {
        name = PyTuple_GET_ITEM(element, 0);
        value = PyTuple_GET_ITEM(element, 1);
        if (PyBytes_CheckExact(name) && PyBytes_CheckExact(value)) {
            return true;
        }
    }
    if (!unpack(element, held)) {
        return false;
    }
    name = held.name.get();
    value = held.value.get();
    return true;
}

// The storage list of a collection for a scan: TypeError when it is None.
Ref storage_for_scan(PyObject *values);

}  // namespace skelvane::headers
