// The RadixRouter class: one tree per HTTP method behind add_route, get_match and freeze.
#include "bytes.h"
#include "classes.h"
#include "dispatch.h"
#include "errors.h"
#include "imports.h"
#include "key_index.h"
#include "repr.h"
#include "routing.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace skelvane::routing {

// Keeps a dict from uppercase method name to RadixTree and forwards registration and matching to
// the tree concerned. add_route creates a method's tree on first use; get_match tries a lookup by
// machine word first and falls back to the general path through uppercase_method and tree_under.
// Native callers enter through the router_ functions, which let a Python override answer unless
// told to skip that. The Python methods enter through the same functions with the skip set. The
// native table tree_index speeds up lookups in `trees`, which remains the source of truth.
PyTypeObject *RadixRouter_type = nullptr;

namespace {

const Constant upper_name("upper");

// The failure of `bytes.upper` applied to None: a method of None passes the argument check and
// fails at its first use.
[[gnu::cold]] void raise_upper_of_none() {
    PyErr_SetString(PyExc_TypeError, "descriptor 'upper' for 'bytes' objects doesn't apply to a 'NoneType' object");
}

// `method.upper()`: the method itself when it has no small letter to raise.
Ref uppercase_method(PyObject *method) {
    if (method == Py_None) {
        raise_upper_of_none();
        return nullptr;
    }
    // A bytes subclass may define its own `upper`, so its method is called and may return an
    // object of another type; tree_under copes with such keys.
    if (!PyBytes_CheckExact(method)) {
        return Ref::steal(PyObject_CallMethodNoArgs(method, upper_name));
    }
    const char *data = PyBytes_AS_STRING(method);
    Py_ssize_t size = PyBytes_GET_SIZE(method);
    // The usual b"GET" is returned as the same object with no allocation; only a name like b"Get"
    // pays for a copy.
    if (!has_small_letter(data, static_cast<std::size_t>(size))) {
        return Ref::borrow(method);
    }
    Ref upper = Ref::steal(PyBytes_FromStringAndSize(data, size));
    if (upper) {
        char *out = PyBytes_AS_STRING(upper.get());
        for (Py_ssize_t i = 0; i < size; ++i) {
            out[i] = to_ascii_upper(out[i]);
        }
    }
    return upper;
}

// The tree stored under `key`: 1 (in `tree`, checked to be a RadixTree), 0 for none, -1 on failure.
// `use` names the tree's method the caller is about to call (the message for a None value).
int tree_under(RadixRouterObject *self, PyObject *key, Ref &tree, const char *use) {
    if (self->trees == Py_None) {
        raise_none_not_iterable();
        return -1;
    }
    int status;
    if (PyBytes_CheckExact(key)) {
        // The index takes keys that are exactly bytes. Other keys may have their own hash and
        // equality, which only a real dict lookup respects.
        status = index_lookup(self->tree_index, self->trees, bytes_span(key), KeyForm::AsGiven, key, tree);
    } else {
        PyObject *found = nullptr;
        // Hashing or comparing such a key can run Python code that replaces `trees`; the extra
        // reference keeps the dict alive until the lookup returns.
        status = PyDict_GetItemRef(Ref::borrow(self->trees).get(), key, &found);
        tree = Ref::steal(found);
    }
    if (status <= 0) {
        return status;
    }
    PyObject *found = tree.get();
    // A dict accepts values of other types, and the callers cast the result to a native tree, so
    // the type is checked here. Subclasses of RadixTree pass.
    if (!PyObject_TypeCheck(found, RadixTree_type)) {
        if (found == Py_None) {
            raise_none_attribute(use);
        } else {
            raise_cannot_convert(found, RadixTree_type);
        }
        return -1;
    }
    return 1;
}

bool add_route(RadixRouterObject *self, PyObject *method, PyObject *pattern, PyObject *route, PyObject *param_names) {
    // Registration and matching both raise the method to capitals, so routes added under b"get"
    // are found for b"GET".
    Ref key = uppercase_method(method);
    if (!key) {
        return false;
    }
    Ref tree;
    int found = tree_under(self, key.get(), tree, "insert");
    if (found < 0) {
        return false;
    }
    if (found == 0) {
        Ref created = Ref::steal(PyObject_CallNoArgs(as_object(RadixTree_type)));
        if (!created) {
            return false;
        }
        // Calling the class can run Python code, which may have set `trees` to None since
        // tree_under checked it.
        if (self->trees == Py_None) {
            raise_not_subscriptable(Py_None);
            return false;
        }
        if (PyDict_SetItem(Ref::borrow(self->trees).get(), key.get(), created.get()) < 0) {
            return false;
        }
        // The tree is read back instead of using `created`, so it passes the same type check as an
        // existing one. A key that cannot be found again, for instance one with an unstable hash,
        // ends in KeyError.
        found = tree_under(self, key.get(), tree, "insert");
        if (found <= 0) {
            if (found == 0) {
                PyErr_SetObject(PyExc_KeyError, key.get());
            }
            return false;
        }
    }
    InsertOptional optional{1, param_names};
    // Passing 0 leaves dispatch on, so a RadixTree subclass that overrides `insert` gets the call.
    // The 1 in `optional` says that param_names is supplied.
    return tree_insert(as_tree(tree.get()), pattern, route, 0, &optional);
}

// The tree of a method of up to eight bytes when the table of `trees` is ready: the method is
// raised to capitals in one word and looked up by it, with no object made. 1 (in `tree`), 0 for
// no tree; -1 when the general path must answer.
int tree_of_short_method(RadixRouterObject *self, PyObject *method, Ref &tree) {
    // Eight bytes is what fits the 64-bit word; a longer name such as b"PROPFIND2" goes the
    // general way.
    if (!PyBytes_CheckExact(method) || PyBytes_GET_SIZE(method) > 8) {
        return -1;
    }
    const KeyIndex *table = ready_index(self->tree_index, self->trees);
    // No usable table is not a failure: no exception is set, and the caller repeats the lookup
    // through tree_under.
    if (table == nullptr) {
        return -1;
    }
    Py_ssize_t size = PyBytes_GET_SIZE(method);
    std::uint64_t upper = to_upper_word(short_word(PyBytes_AS_STRING(method), static_cast<std::size_t>(size)));
    PyObject *found = nullptr;
    // For b"get" the word is raised to that of GET and probed together with the size 3. A miss in
    // a ready table is final, so the general path is not tried.
    if (!probe_words(*table, size, upper, 0, found)) {
        return 0;
    }
    if (!PyObject_TypeCheck(found, RadixTree_type)) {
        return -1;  // the general path raises the error of this value
    }
    // The probe hands out a borrowed pointer; owning a reference keeps the tree alive while
    // matching runs, even if `trees` changes meanwhile.
    tree = Ref::borrow(found);
    return 1;
}

PyObject *get_match(RadixRouterObject *self, PyObject *method, PyObject *path) {
    Ref tree;
    int found = tree_of_short_method(self, method, tree);
    // Here -1 only means that the short lookup gave no answer, whereas -1 from tree_under below
    // means an exception is set.
    if (found < 0) {
        Ref key = uppercase_method(method);
        if (!key) {
            return nullptr;
        }
        found = tree_under(self, key.get(), tree, "match");
    }
    if (found <= 0) {
        // An unknown method is no error: it gives None.
        return found < 0 ? nullptr : Py_NewRef(Py_None);
    }
    return tree_match(as_tree(tree.get()), path, 0);
}

}  // namespace

bool router_add_route(RadixRouterObject *self, PyObject *method, PyObject *pattern, PyObject *route, int skip_dispatch,
                      const AddRouteOptional *optional) {
    PyObject *param_names = Py_None;
    if (optional != nullptr && optional->count >= 1 && optional->param_names != nullptr) {
        param_names = optional->param_names;
    }
    if (auto result = overridden<bool>(skip_dispatch, self, add_route_spec, method, pattern, route, param_names)) {
        return *result;
    }
    return add_route(self, method, pattern, route, param_names) || fail_flag(add_route_spec, __LINE__);
}

PyObject *router_get_match(RadixRouterObject *self, PyObject *method, PyObject *path, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, get_match_spec, method, path)) {
        return *result;
    }
    PyObject *result = get_match(self, method, path);
    return result != nullptr ? result : fail(get_match_spec, __LINE__);
}

// Registration is meant to be over when this is called; it changes nothing itself.
bool router_freeze(RadixRouterObject *self, int skip_dispatch) {
    if (auto result = overridden<bool>(skip_dispatch, self, freeze_spec)) {
        return *result;
    }
    return true;
}

namespace {

PyObject *router_init(RadixRouterObject *self) {
    Ref trees = Ref::steal(PyDict_New());
    if (!trees) {
        return nullptr;
    }
    replace_field(self->trees, trees.get());
    Py_RETURN_NONE;
}

const Method<router_init, &RadixRouter_type> init_spec{"__init__"};

}  // namespace

const Method<router_add_route, &RadixRouter_type> add_route_spec{
    "add_route",
    {annotated({"method", Kind::Bytes}, "bytes"),
     annotated({"pattern", Kind::Bytes}, "bytes"),
     {"route"},
     optional(annotated({"param_names", Kind::List}, "_Names | None"))}};
const Method<router_get_match, &RadixRouter_type> get_match_spec{
    "get_match",
    {annotated({"method", Kind::Bytes}, "bytes"), {"path", Kind::Bytes}},
    {.result = Kind::Tuple, .returns = "_Match | None"}};
const Method<router_freeze, &RadixRouter_type> freeze_spec{
    "freeze", {.doc = "Freezes the radix router tables for concurrent read-only dispatch."}};

namespace {

const Field fields[] = {
    {"trees", offsetof(RadixRouterObject, trees), Kind::Dict},
};

using Methods = MethodList<RadixRouterMethods, add_route_spec, get_match_spec, freeze_spec>;

// <RadixRouter GET POST>: the methods that have routes, as the router keeps them.
PyObject *router_repr(PyObject *self) {
    ReprText text(self);
    PyObject *trees = as_router(self)->trees;
    // None has to be tested first, because PyDict_GET_SIZE may be applied only to a dict.
    if (trees == Py_None || PyDict_GET_SIZE(trees) == 0) {
        text.add("no routes");
        return text.finish();
    }
    Py_ssize_t position = 0;
    PyObject *method;
    PyObject *tree;
    while (PyDict_Next(trees, &position, &method, &tree)) {  // runs no code of the keys
        text.add_value("", method);
    }
    return text.finish();
}

const PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void *>(router_repr)},
    {0, nullptr},
};

const ClassSpec router_class{
    .name = "RadixRouter",
    .doc = "Routes by HTTP method and path: one RadixTree per method.",
    .basicsize = sizeof(RadixRouterObject),
    .fields = fields,
    .init = &init_spec,
    .methods = Methods::python_methods<>,
    .slots = slots,
    .native_methods = &Methods::table,
    .type = &RadixRouter_type,
    .release_native = [](PyObject *self) { free_key_index(as_router(self)->tree_index); },
};

}  // namespace

bool ready_router_class() { return ready_class<router_class>(); }

}  // namespace skelvane::routing
