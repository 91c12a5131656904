// The routing object layouts and native method tables, as native callers of other modules see them.
#pragma once
#include "classes.h"
#include "python.h"

#include <cstddef>

namespace skelvane::routing {

struct KeyIndex;

struct RadixNodeObject {
    PyObject_HEAD
    PyObject *segment;          // bytes or None
    PyObject *route;            // any object
    PyObject *children;         // dict or None: lowercased segment -> RadixNode
    PyObject *param_child;      // RadixNode or None
    PyObject *param_name;       // str or None
    PyObject *param_names;      // list or None
    PyObject *param_validator;  // any object
    PyObject *wildcard_child;   // RadixNode or None
    PyObject *wildcard_name;    // str or None
    PyObject *wildcard_suffix;  // bytes or None
    int is_leaf;
    KeyIndex *child_index;  // private: native lookup table over `children`, built on demand
};

struct RadixTreeObject;
struct RadixRouterObject;

// Optional-argument records: how many optional arguments were given, then their values.
struct InsertOptional {
    int count;
    PyObject *param_names;
};

struct AddRouteOptional {
    int count;
    PyObject *param_names;
};

// Slot order is part of the binary interface. The trailing int of the overridable entries is the
// dispatch flag: nonzero skips the lookup of a Python subclass's override. Entries without a
// result report failure by the pending exception.
struct RadixTreeMethods {
    void (*insert)(RadixTreeObject *self, PyObject *pattern, PyObject *route, int skip_dispatch,
                   const InsertOptional *optional);
    PyObject *(*_parse_param_segment)(RadixTreeObject *self, PyObject *seg);
    PyObject *(*match)(RadixTreeObject *self, PyObject *path, int skip_dispatch);
    PyObject *(*_match_recursive)(RadixTreeObject *self, RadixNodeObject *current, PyObject *segments, Py_ssize_t index,
                                  PyObject *params);
};

struct RadixTreeObject {
    PyObject_HEAD
    const RadixTreeMethods *methods;
    PyObject *root;           // RadixNode or None
    PyObject *static_routes;  // dict or None: exact static path -> route
    KeyIndex *static_index;   // private: native lookup table over `static_routes`, built on demand
};

static_assert(offsetof(RadixTreeObject, methods) == kNativeMethodsOffset);

struct RadixRouterMethods {
    void (*add_route)(RadixRouterObject *self, PyObject *method, PyObject *pattern, PyObject *route, int skip_dispatch,
                      const AddRouteOptional *optional);
    PyObject *(*get_match)(RadixRouterObject *self, PyObject *method, PyObject *path, int skip_dispatch);
    void (*freeze)(RadixRouterObject *self, int skip_dispatch);
};

struct RadixRouterObject {
    PyObject_HEAD
    const RadixRouterMethods *methods;
    PyObject *trees;  // dict or None: uppercased method -> RadixTree
    KeyIndex *tree_index;  // private: native lookup table over `trees`, built on demand
};
static_assert(offsetof(RadixRouterObject, methods) == kNativeMethodsOffset);

struct RouteMatchObject {
    PyObject_HEAD
    PyObject *handler;  // any object
    PyObject *pattern;  // any object
    PyObject *_values;  // dict or None
    PyObject *route;    // any object
};

}  // namespace skelvane::routing
