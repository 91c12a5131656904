// Header: an immutable (name, value) pair whose name is canonical from construction.
#pragma once
#include "python.h"

namespace skelvane::headers {

struct HeaderObject {
    PyObject_HEAD
    PyObject *name;   // bytes or None, insertion form
    PyObject *value;  // bytes or None, as given
};

extern PyTypeObject *Header_type;

bool ready_header_class();

}  // namespace skelvane::headers
