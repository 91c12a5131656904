// Headers: the ordered, multi-valued header collection (shared declarations of its files).
#pragma once
#include "declare.h"
#include "dispatch.h"
#include "function.h"
#include "headers_api.h"
#include "ref.h"
#include "resumable.h"

namespace skelvane::headers {

extern PyTypeObject *Headers_type;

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
PyObject *headers_update(PyObject *self, PyObject *values);
PyObject *headers_add_many(PyObject *self, PyObject *values);
PyObject *headers_add_to_instance(PyObject *instance, PyObject *other);
PyObject *headers_inplace_add(PyObject *self, PyObject *other);
PyObject *headers_items(PyObject *self);

// The body of items() and iteration.
extern const ResumableSpec items_body;

// The declarations of the Python-visible methods.
extern const Method<headers_keys, &Headers_type> keys_spec;
extern const Method<headers_clone, &Headers_type> clone_spec;
extern const Method<headers_get, &Headers_type> get_spec;
extern const Method<headers_get_tuples, &Headers_type> get_tuples_spec;
extern const Method<headers_add, &Headers_type> add_spec;
extern const Method<headers_set, &Headers_type> set_spec;
extern const Method<headers_get_single, &Headers_type> get_single_spec;
extern const Method<headers_get_first, &Headers_type> get_first_spec;
extern const Method<headers_remove, &Headers_type> remove_spec;
extern const Method<headers_merge, &Headers_type> merge_spec;
extern const Method<headers_contains, &Headers_type> contains_spec;
extern const Method<headers_update, &Headers_type> update_spec;
extern const Method<headers_add_many, &Headers_type> add_many_spec;
extern const StaticMethod<headers_add_to_instance> add_to_instance_spec;
extern const Method<headers_items, &Headers_type> items_spec;
extern const Method<headers_inplace_add, &Headers_type> inplace_add_spec;

}  // namespace skelvane::headers
