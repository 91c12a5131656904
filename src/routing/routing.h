// The routing module's shared declarations: its classes, their native entries, and the constants
// and helpers the files share.
#pragma once
#include "classes.h"
#include "constants.h"
#include "declare.h"
#include "function.h"
#include "ref.h"
#include "routing_api.h"

namespace skelvane::routing {

extern PyTypeObject *RouteMatch_type;
extern PyTypeObject *RadixNode_type;
extern PyTypeObject *RadixTree_type;
extern PyTypeObject *RadixRouter_type;

bool ready_route_match_class();
bool ready_node_class();
bool ready_tree_class();
bool ready_router_class();

// The class tables: traceback entries of the native-only entries and slots are named after them.
extern const ClassSpec tree_class;

inline RadixNodeObject *as_node(PyObject *node) { return reinterpret_cast<RadixNodeObject *>(node); }
inline RadixTreeObject *as_tree(PyObject *tree) { return reinterpret_cast<RadixTreeObject *>(tree); }
inline RadixRouterObject *as_router(PyObject *router) { return reinterpret_cast<RadixRouterObject *>(router); }
inline PyObject *as_object(void *native) { return reinterpret_cast<PyObject *>(native); }

inline bool is_node(PyObject *value) { return PyObject_TypeCheck(value, RadixNode_type); }

// The error for a value where a node is needed: None fails at the use of `field` (AttributeError),
// any other non-node fails its conversion to RadixNode (TypeError).
[[gnu::cold]] void raise_not_a_node(PyObject *value, const char *field);

// A new child node: the RadixNode class called with `segment`.
Ref new_node(PyObject *segment);

// Native entries of RadixTree (its method table).
bool tree_insert(RadixTreeObject *self, PyObject *pattern, PyObject *route, int skip_dispatch,
                 const InsertOptional *optional);
PyObject *tree_parse_param_segment(RadixTreeObject *self, PyObject *seg);
PyObject *tree_match(RadixTreeObject *self, PyObject *path, int skip_dispatch);
PyObject *tree_match_recursive(RadixTreeObject *self, RadixNodeObject *current, PyObject *segments, Py_ssize_t index,
                               PyObject *params);

// Native entries of RadixRouter (its method table).
bool router_add_route(RadixRouterObject *self, PyObject *method, PyObject *pattern, PyObject *route, int skip_dispatch,
                      const AddRouteOptional *optional);
PyObject *router_get_match(RadixRouterObject *self, PyObject *method, PyObject *path, int skip_dispatch);
bool router_freeze(RadixRouterObject *self, int skip_dispatch);

// Python-visible methods that native callers dispatch to overrides of.
extern const Method<tree_insert, &RadixTree_type> insert_spec;
extern const Method<tree_match, &RadixTree_type> match_spec;
extern const Method<router_add_route, &RadixRouter_type> add_route_spec;
extern const Method<router_get_match, &RadixRouter_type> get_match_spec;
extern const Method<router_freeze, &RadixRouter_type> freeze_spec;

// Calls the module's current `unquote` with `text`; its result as it is.
Ref call_unquote(PyObject *text);

// Text and bytes constants used by more than one file.
extern const Constant unquote_name;   // "unquote"
extern const Constant decode_name;    // "decode"
extern const Constant utf8_name;      // "utf8"
extern const Constant tail_name;      // "tail"
extern const Constant path_marker;    // "path": the validator of a tail parameter
extern const BytesConstant star_bytes;  // b"*"
extern const BytesConstant empty_bytes;  // b""

}  // namespace skelvane::routing
