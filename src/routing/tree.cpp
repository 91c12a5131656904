// The RadixTree class and route registration: the exact-path table and one node per pattern segment.
#include "classes.h"
#include "dispatch.h"
#include "errors.h"
#include "imports.h"
#include "key_index.h"
#include "patterns.h"
#include "routing.h"

#include <cstddef>
#include <cstring>
#include <iterator>

namespace skelvane::routing {

// Registers patterns in two structures of a tree: a dict of exact paths for static patterns, and a
// chain of nodes, one per segment, for every pattern. tree_insert settles the optional names and
// gives a subclass override the first chance; insert_route then fills the dict and walks down from
// the root. The enter_ helpers share one reference, `current`, which each moves to the next node,
// creating it if needed. The last node reached receives the route and its names. Python code may
// run during many of these steps, so fields are read again and checked for None after such calls.
PyTypeObject *RadixTree_type = nullptr;

namespace {

const Constant param_names_name("param_names");

// `table[key] = route` on the tree's current exact-path table.
bool store_static_route(RadixTreeObject *self, PyObject *key, PyObject *route) {
    // Read afresh for each store: storing the normal form can run Python code that rebinds the
    // field before the alias is stored.
    PyObject *table = self->static_routes;
    if (table == Py_None) {
        raise_not_subscriptable(Py_None);
        return false;
    }
    // The extra reference keeps the dict alive through the store even if such code replaces
    // `static_routes`.
    Ref hold = Ref::borrow(table);  // Beware: foreign keys compare through Python code
    return PyDict_SetItem(table, key, route) == 0;
}

// A static pattern is answered under its normal form and under its trailing-slash alias (b"" for
// the root).
bool store_static_routes(RadixTreeObject *self, PyObject *pattern, Span normal, PyObject *route) {
    // Same start and same length mean that normalising left the pattern as it was, so the caller's
    // object serves as the key and no copy is made.
    bool unchanged = normal.data == PyBytes_AS_STRING(pattern) && normal.size == PyBytes_GET_SIZE(pattern);
    Ref key = unchanged ? Ref::borrow(pattern) : Ref::steal(PyBytes_FromStringAndSize(normal.data, normal.size));
    if (!key || !store_static_route(self, key.get(), route)) {
        return false;
    }
    // For `/users` the alias has 6 + 1 bytes and becomes `/users/`; for `/` it has size 0. With a
    // null source the new bytes are uninitialised, so they must be filled before the object is
    // used as a key.
    bool root = normal.size == 1 && normal.data[0] == '/';
    Ref alias = Ref::steal(PyBytes_FromStringAndSize(nullptr, root ? 0 : normal.size + 1));
    if (!alias) {
        return false;
    }
    if (!root) {
        std::memcpy(PyBytes_AS_STRING(alias.get()), normal.data, static_cast<std::size_t>(normal.size));
        PyBytes_AS_STRING(alias.get())[normal.size] = '/';
    }
    return store_static_route(self, alias.get(), route);
}

// Whether a parsed validator is the marker of a tail parameter; -1 on failure.
int is_path_marker(PyObject *validator) {
    if (PyUnicode_CheckExact(validator)) {
        return PyUnicode_EqualToUTF8(validator, "path");
    }
    // This comparison may run a foreign `__eq__` and fail, which is where -1 comes from; the exact
    // str case above cannot fail.
    return PyObject_RichCompareBool(validator, path_marker, Py_EQ);
}

// The names list of an end node: text items taken over, any other item decoded as UTF-8.
Ref names_from(PyObject *iterable) {
    Ref iterator = Ref::steal(PyObject_GetIter(iterable));
    Ref names = Ref::steal(PyList_New(0));
    if (!iterator || !names) {
        return nullptr;
    }
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (!PyUnicode_Check(item.get())) {
            item = Ref::steal(PyObject_CallMethodOneArg(item.get(), decode_name, utf8_name));
            if (!item) {
                return nullptr;
            }
        }
        if (PyList_Append(names.get(), item.get()) < 0) {
            return nullptr;
        }
    }
    // PyIter_Next returns null both at the end and on an error; only the pending exception tells
    // them apart.
    return PyErr_Occurred() ? nullptr : std::move(names);
}

// The names given, else the route's own true `param_names`, else None.
Ref end_node_names(PyObject *route, PyObject *param_names) {
    // Names given explicitly win even when empty: an empty list yields an empty list here, while
    // an empty `param_names` on the route is false and yields None.
    if (param_names != Py_None) {
        return names_from(param_names);
    }
    PyObject *raw = nullptr;
    // A missing attribute gives 0 with no exception set; other errors raised by the lookup give -1
    // and abort the registration.
    int found = PyObject_GetOptionalAttr(route, param_names_name, &raw);
    Ref attribute = Ref::steal(raw);
    if (found <= 0) {
        return found < 0 ? nullptr : none();
    }
    int truth = PyObject_IsTrue(attribute.get());
    if (truth <= 0) {
        return truth < 0 ? nullptr : none();
    }
    return names_from(attribute.get());
}

// Makes `owner`'s wildcard child the current node, creating it when missing.
bool enter_wildcard(RadixNodeObject *owner, PyObject *name, PyObject *suffix, Ref &current) {
    // An existing child is reused, but name and suffix are overwritten on each call, so the latest
    // registration at this owner decides both. A tail parameter passes None and so clears an
    // earlier suffix.
    if (owner->wildcard_child == Py_None) {
        Ref child = new_node(star_bytes);
        if (!child) {
            return false;
        }
        replace_field(owner->wildcard_child, child.get());
    }
    replace_field(owner->wildcard_name, name);
    replace_field(owner->wildcard_suffix, suffix);
    // Assigned last because `current` may hold the reference that keeps `owner` alive.
    current = Ref::borrow(owner->wildcard_child);
    return true;
}

// Adds the nodes of one parameter segment; `done` is set for a tail parameter, which ends the pattern.
bool enter_parameter(RadixTreeObject *self, Span segment, Ref &current, bool &done) {
    // The parser takes a Python object, not a span. The same bytes, in their original case, also
    // become the segment of a new parameter node.
    Ref written = Ref::steal(PyBytes_FromStringAndSize(segment.data, segment.size));
    Ref parsed = written ? Ref::steal(tree_parse_param_segment(self, written.get())) : nullptr;
    if (!parsed) {
        return false;
    }
    PyObject *name = PyTuple_GET_ITEM(parsed.get(), 0);
    PyObject *validator = PyTuple_GET_ITEM(parsed.get(), 1);
    int tail = is_path_marker(validator);
    if (tail < 0) {
        return false;
    }
    if (!is_node(current.get())) {
        raise_not_a_node(current.get(), tail ? "wildcard_child" : "param_child");
        return false;
    }
    RadixNodeObject *owner = as_node(current.get());
    if (tail) {
        done = true;
        return enter_wildcard(owner, name, Py_None, current);
    }
    // Patterns with a parameter at this position share one child. The first registration sets its
    // name and validator; later ones only pass through it, and their own names are kept on their
    // end node.
    if (owner->param_child == Py_None) {
        Ref child = new_node(written.get());
        if (!child) {
            return false;
        }
        replace_field(as_node(child.get())->param_name, name);
        replace_field(as_node(child.get())->param_validator, validator);
        replace_field(owner->param_child, child.get());
    }
    current = Ref::borrow(owner->param_child);
    return true;
}

// Moves to the static child of `segment`, creating it when missing.
bool enter_static(Span segment, Ref &current) {
    if (!is_node(current.get())) {
        raise_not_a_node(current.get(), "children");
        return false;
    }
    RadixNodeObject *owner = as_node(current.get());
    // Children are keyed by the lowercased segment, so `Users` and `users` lead to the same node.
    Ref key = lowercase_bytes(segment);
    if (!key) {
        return false;
    }
    if (owner->children == Py_None) {
        raise_none_not_iterable();
        return false;
    }
    // Beware: keys of other types compare through Python code, which may replace the dict.
    int present = PyDict_Contains(Ref::borrow(owner->children).get(), key.get());
    if (present < 0) {
        return false;
    }
    if (!present) {
        Ref child = new_node(key.get());
        if (!child) {
            return false;
        }
        // Checked again because the calls since the first check may have run Python code that set
        // the field to None.
        if (owner->children == Py_None) {
            raise_not_subscriptable(Py_None);
            return false;
        }
        if (PyDict_SetItem(Ref::borrow(owner->children).get(), key.get(), child.get()) < 0) {
            return false;
        }
    }
    if (owner->children == Py_None) {
        raise_not_subscriptable(Py_None);
        return false;
    }
    // The child is read back from the dict instead of reusing the one just made, so the walk
    // continues with what is really stored. The lookup returns a strong reference.
    PyObject *found = nullptr;
    int status = PyDict_GetItemRef(Ref::borrow(owner->children).get(), key.get(), &found);
    Ref child = Ref::steal(found);
    if (status <= 0) {
        if (status == 0) {
            PyErr_SetObject(PyExc_KeyError, key.get());
        }
        return false;
    }
    // None is let through here and fails at the next use of `current`, with the error for the
    // field needed there.
    if (child.get() != Py_None && !is_node(child.get())) {
        raise_cannot_convert(child.get(), RadixNode_type);
        return false;
    }
    current = std::move(child);
    return true;
}

bool insert_route(RadixTreeObject *self, PyObject *pattern, PyObject *route, PyObject *param_names) {
    // None needs its own error first, since the type check below accepts it.
    if (pattern == Py_None) {
        raise_no_len(Py_None);
        return false;
    }
    if (!check_exact_or_none(pattern, &PyBytes_Type)) {
        return false;
    }
    // The span may point into the bytes of `pattern` and owns nothing, so `pattern` must stay
    // alive until the walk ends.
    Span normal = normalise_pattern(bytes_span(pattern));
    if (is_static_pattern(normal) && !store_static_routes(self, pattern, normal, route)) {
        return false;
    }
    // Holding the node itself keeps the walk valid if the tree's root is replaced meanwhile.
    Ref current = Ref::borrow(self->root);
    SegmentCursor cursor(normal);
    Span segment;
    bool has_segments = false;
    bool done = false;
    // A wildcard or tail parameter sets `done`, so segments after it are not read.
    while (!done && cursor.next(segment)) {
        has_segments = true;
        bool entered = false;
        switch (classify_segment(segment)) {
        case SegmentClass::Wildcard: {
            if (!is_node(current.get())) {
                raise_not_a_node(current.get(), "wildcard_child");
                return false;
            }
            // The first byte is dropped and the rest lowercased: `*.JS` gives the suffix `.js`. A
            // segment of one byte has None as its suffix.
            Ref suffix = segment.size > 1 ? lowercase_bytes({segment.data + 1, segment.size - 1}) : none();
            done = true;
            entered = suffix && enter_wildcard(as_node(current.get()), tail_name, suffix.get(), current);
            break;
        }
        case SegmentClass::Parameter: entered = enter_parameter(self, segment, current, done); break;
        case SegmentClass::Static: entered = enter_static(segment, current); break;
        }
        if (!entered) {
            return false;
        }
    }
    if (!is_node(current.get())) {
        raise_not_a_node(current.get(), "route");
        return false;
    }
    RadixNodeObject *end = as_node(current.get());
    replace_field(end->route, route);
    // The flag marks an end node because `route` cannot: it may be any object, None included.
    // Registering the same pattern again replaces the route.
    end->is_leaf = 1;
    if (!has_segments) {
        return true;  // the root keeps its names
    }
    Ref names = end_node_names(route, param_names);
    if (!names) {
        return false;
    }
    replace_field(end->param_names, names.get());
    return true;
}

PyObject *tree_init(RadixTreeObject *self) {
    // Both objects are made before either field changes, so a failed call leaves the tree as it
    // was. A repeated `__init__` starts again with an empty root and table.
    Ref root = new_node(empty_bytes);
    Ref table = Ref::steal(PyDict_New());
    if (!root || !table) {
        return nullptr;
    }
    replace_field(self->root, root.get());
    replace_field(self->static_routes, table.get());
    Py_RETURN_NONE;
}

const Method<tree_init, &RadixTree_type> init_spec{"__init__"};

const Field fields[] = {
    {"root", offsetof(RadixTreeObject, root), Kind::Instance, true, &RadixNode_type},
    {"static_routes", offsetof(RadixTreeObject, static_routes), Kind::Dict},
};

}  // namespace

const Method<tree_insert, &RadixTree_type> insert_spec{
    "insert",
    {annotated({"pattern", Kind::Bytes}, "bytes"),
     {"route"},
     optional(annotated({"param_names", Kind::List}, "_Names | None"))}};
const Method<tree_match, &RadixTree_type> match_spec{
    "match", {annotated({"path", Kind::Bytes}, "bytes")}, {.result = Kind::Tuple, .returns = "_Match | None"}};

bool tree_insert(RadixTreeObject *self, PyObject *pattern, PyObject *route, int skip_dispatch,
                 const InsertOptional *optional) {
    PyObject *param_names = Py_None;
    // A null record, a count of 0 and a null value all mean that no names were given, the same as
    // passing None.
    if (optional != nullptr && optional->count >= 1 && optional->param_names != nullptr) {
        param_names = optional->param_names;
    }
    // This tests whether an override answered, not what it answered: a false result is returned
    // too, without falling through to insert_route.
    if (auto result = overridden<bool>(skip_dispatch, self, insert_spec, pattern, route, param_names)) {
        return *result;
    }
    return insert_route(self, pattern, route, param_names) || fail_flag(insert_spec, __LINE__);
}

namespace {

using Methods = MethodList<RadixTreeMethods, insert_spec, native_only<tree_parse_param_segment>, match_spec,
                           native_only<tree_match_recursive>>;

}  // namespace

// `static_index` is native memory and not among `fields`, so it is freed through `release_native`.
const ClassSpec tree_class{
    .name = "RadixTree",
    .doc = "The routes of one HTTP method: an exact-path table for static routes and a tree of segments.",
    .basicsize = sizeof(RadixTreeObject),
    .fields = fields,
    .init = &init_spec,
    .methods = Methods::python_methods<>,
    .native_methods = &Methods::table,
    .type = &RadixTree_type,
    .release_native = [](PyObject *self) { free_key_index(as_tree(self)->static_index); },
};

bool ready_tree_class() { return ready_class<tree_class>(); }

}  // namespace skelvane::routing
