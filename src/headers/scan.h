// Reading stored fields: the two element disciplines of the collection's scans.
#pragma once
#include "python.h"
#include "ref.h"

namespace skelvane::headers {

// Indexed: the element must be exactly a tuple of at least two items (name, value, ...).
// Returns false with an exception set otherwise.
bool check_indexed(PyObject *element);

// Unpacked: the element is unpacked into exactly two items, both exactly bytes or None.
struct Field {
    Ref name;
    Ref value;
};
bool unpack(PyObject *element, Field &out);

// The storage list of a collection for a scan: TypeError when it is None.
Ref storage_for_scan(PyObject *values);

}  // namespace skelvane::headers
