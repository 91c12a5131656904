// Headers: the ordered, multi-valued header collection (shared declarations of its files).
#pragma once
#include "dispatch.h"
#include "function.h"
#include "headers_api.h"
#include "ref.h"
#include "resumable.h"

namespace skelvane::headers {

extern PyTypeObject *Headers_type;
extern const HeadersMethods headers_methods;

bool ready_headers_class();

// collections.abc.MutableSequence as bound at import (the global may be rebound later).
extern PyObject *bound_mutable_sequence;

inline HeadersObject *as_headers(PyObject *self) { return reinterpret_cast<HeadersObject *>(self); }

// A new Headers over `values` (a list), of class Headers itself.
PyObject *make_headers(PyObject *values);

// Native entries (the method table's slots); `skip_dispatch` as in the table.
PyObject *headers_keys(HeadersObject *self, int skip_dispatch);
PyObject *headers_clone(HeadersObject *self, int skip_dispatch);
PyObject *headers_get(HeadersObject *self, PyObject *name, int skip_dispatch);
PyObject *headers_get_tuples(HeadersObject *self, PyObject *name, int skip_dispatch);
bool headers_add(HeadersObject *self, PyObject *name, PyObject *value, int skip_dispatch);
bool headers_set(HeadersObject *self, PyObject *name, PyObject *value, int skip_dispatch);
PyObject *headers_get_single(HeadersObject *self, PyObject *key, int skip_dispatch);
PyObject *headers_get_first(HeadersObject *self, PyObject *key, int skip_dispatch);
bool headers_remove(HeadersObject *self, PyObject *key, int skip_dispatch);
bool headers_merge(HeadersObject *self, PyObject *values, int skip_dispatch);
// 1 or 0; -1 with an exception set.
int headers_contains(HeadersObject *self, PyObject *key, int skip_dispatch);

// Python-only operations.
PyObject *headers_add_to_instance(PyObject *instance, PyObject *other);
PyObject *headers_items(PyObject *self);

// The body of items() and iteration.
extern const ResumableSpec items_body;

// The Python-visible methods, in the order the class lists them.
extern const FunctionSpec keys_spec, clone_spec, get_spec, get_tuples_spec, add_spec, set_spec, get_single_spec,
    get_first_spec, remove_spec, merge_spec, contains_spec, update_spec, add_many_spec, add_to_instance_spec,
    items_spec, inplace_add_spec;

}  // namespace skelvane::headers
