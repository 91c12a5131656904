// The Header and Headers object layouts and the native method table of Headers, as native
// callers of other modules see them.
#pragma once
#include "classes.h"
#include "python.h"

#include <cstddef>

namespace skelvane::headers {

struct HeaderObject {
    PyObject_HEAD
    PyObject *name;   // bytes or None, insertion form
    PyObject *value;  // bytes or None, as given
};

struct HeadersObject;

// Slot order is part of the binary interface. The trailing int is the dispatch flag:
// nonzero skips the lookup of a Python subclass's override.
struct HeadersMethods {
    PyObject *(*keys)(HeadersObject *self, int skip_dispatch);
    PyObject *(*clone)(HeadersObject *self, int skip_dispatch);
    PyObject *(*get)(HeadersObject *self, PyObject *name, int skip_dispatch);
    PyObject *(*get_tuples)(HeadersObject *self, PyObject *name, int skip_dispatch);
    void (*add)(HeadersObject *self, PyObject *name, PyObject *value, int skip_dispatch);
    void (*set)(HeadersObject *self, PyObject *name, PyObject *value, int skip_dispatch);
    PyObject *(*get_single)(HeadersObject *self, PyObject *key, int skip_dispatch);
    PyObject *(*get_first)(HeadersObject *self, PyObject *key, int skip_dispatch);
    void (*remove)(HeadersObject *self, PyObject *key, int skip_dispatch);
    void (*merge)(HeadersObject *self, PyObject *values, int skip_dispatch);
    int (*contains)(HeadersObject *self, PyObject *key, int skip_dispatch);
};

struct HeadersObject {
    PyObject_HEAD
    const HeadersMethods *methods;
    PyObject *values;  // list or None: the storage itself, (name, value) tuples in order
};
static_assert(offsetof(HeadersObject, methods) == kNativeMethodsOffset);

}  // namespace skelvane::headers
