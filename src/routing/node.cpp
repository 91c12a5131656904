// The RadixNode class: one segment of the routing tree, its three kinds of children and its route.
#include "classes.h"
#include "errors.h"
#include "key_index.h"
#include "routing.h"

#include <cstddef>
#include <iterator>

namespace skelvane::routing {

// Implements the tree node as a Python class whose state lives in native fields. Construction
// gives a node its segment, an empty dict of static children and None for everything else; the
// tree code fills the rest in later. The field table exposes that state to Python, while the
// native child index stays out of it and is freed with the object. ready_node_class has to run
// before new_node, which calls the class.
PyTypeObject *RadixNode_type = nullptr;

namespace {

PyObject *default_segment = nullptr;  // b"", set when the class is readied

PyObject *node_init(RadixNodeObject *node, PyObject *segment) {
    // The dict is made before any field is touched, so running out of memory here leaves the node
    // as it was.
    Ref children = Ref::steal(PyDict_New());
    if (!children) {
        return nullptr;
    }
    replace_field(node->segment, segment);
    replace_field(node->route, Py_None);
    replace_field(node->children, children.get());
    for (PyObject **field : {&node->param_child, &node->param_name, &node->param_names, &node->param_validator,
                             &node->wildcard_child, &node->wildcard_name, &node->wildcard_suffix}) {
        replace_field(*field, Py_None);
    }
    node->is_leaf = 0;
    Py_RETURN_NONE;
}

const Method<node_init, &RadixNode_type> init_spec{"__init__", {optional({"segment", Kind::Bytes}, &default_segment)}};

const Field fields[] = {
    {"segment", offsetof(RadixNodeObject, segment), Kind::Bytes},
    {"route", offsetof(RadixNodeObject, route), Kind::Any},
    {"children", offsetof(RadixNodeObject, children), Kind::Dict},
    {"param_child", offsetof(RadixNodeObject, param_child), Kind::Instance, true, &RadixNode_type},
    {"param_name", offsetof(RadixNodeObject, param_name), Kind::Str},
    {"param_names", offsetof(RadixNodeObject, param_names), Kind::List},
    {"param_validator", offsetof(RadixNodeObject, param_validator), Kind::Any},
    {"wildcard_child", offsetof(RadixNodeObject, wildcard_child), Kind::Instance, true, &RadixNode_type},
    {"wildcard_name", offsetof(RadixNodeObject, wildcard_name), Kind::Str},
    {"wildcard_suffix", offsetof(RadixNodeObject, wildcard_suffix), Kind::Bytes},
    {"is_leaf", offsetof(RadixNodeObject, is_leaf), Kind::Bool},
};

const ClassSpec node_class{
    .name = "RadixNode",
    .doc = "One segment of a routing tree: static, parameter and wildcard children, and the route ending here.",
    .basicsize = sizeof(RadixNodeObject),
    .fields = fields,
    .init = &init_spec,
    .type = &RadixNode_type,
    .release_native = [](PyObject *self) { free_key_index(as_node(self)->child_index); },
};

}  // namespace

void raise_not_a_node(PyObject *value, const char *field) {
    if (value == Py_None) {
        raise_none_attribute(field);
    } else {
        raise_cannot_convert(value, RadixNode_type);
    }
}

// Going through the class call runs node_init, so a child never starts with unset fields. The
// result is null, with the exception set, when the call fails.
Ref new_node(PyObject *segment) { return Ref::steal(PyObject_CallOneArg(as_object(RadixNode_type), segment)); }

bool ready_node_class() {
    // Set before the class is readied, so that no constructor call can meet a null default.
    default_segment = empty_bytes.get();
    return ready_class<node_class>();
}

}  // namespace skelvane::routing
