// The RadixRouter class: one tree per HTTP method behind add_route, get_match and freeze.
#include "ascii_case.h"
#include "classes.h"
#include "dispatch.h"
#include "errors.h"
#include "key_index.h"
#include "routing.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace skelvane::routing {

PyTypeObject *RadixRouter_type = nullptr;

namespace {

constexpr const char *kAddRoute = "skelvane.routing.RadixRouter.add_route";
constexpr const char *kGetMatch = "skelvane.routing.RadixRouter.get_match";
constexpr const char *kFreeze = "skelvane.routing.RadixRouter.freeze";

const Constant upper_name("upper");

// Whether a-z occurs in the `size` bytes at `data`; a method name fits a word or two.
bool has_small_letter(const char *data, Py_ssize_t size) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    auto small_letters = [](std::uint64_t word) {
        // As core::upper_mask, for a-z: 0x80 in each byte that is one.
        std::uint64_t low_bits = word & ~(ones * 0x80);
        return (low_bits + ones * (0x80 - 'a')) & ~(low_bits + ones * (0x80 - 'z' - 1)) & ~word & (ones * 0x80);
    };
    Py_ssize_t i = 0;
    for (; i + 8 <= size; i += 8) {
        if (small_letters(core::load_word<std::uint64_t>(data + i)) != 0) {
            return true;
        }
    }
    Py_ssize_t rest = size - i;
    const char *tail = data + i;
    std::uint64_t word;  // the rest, some bytes twice
    if (rest >= 4) {
        word = core::load_word<std::uint32_t>(tail) |
               static_cast<std::uint64_t>(core::load_word<std::uint32_t>(tail + rest - 4)) << 32;
    } else if (rest > 0) {
        auto byte = [&](Py_ssize_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(tail[at])); };
        word = byte(0) | byte(rest / 2) << 8 | byte(rest - 1) << 16;
    } else {
        return false;
    }
    return small_letters(word) != 0;
}

// `method.upper()`: the method itself when it has no small letter to raise.
Ref uppercase_method(PyObject *method) {
    if (method == Py_None) {
        raise_none_attribute("upper");
        return nullptr;
    }
    if (!PyBytes_CheckExact(method)) {
        return Ref::steal(PyObject_CallMethodNoArgs(method, upper_name));
    }
    const char *data = PyBytes_AS_STRING(method);
    Py_ssize_t size = PyBytes_GET_SIZE(method);
    if (!has_small_letter(data, size)) {
        return Ref::borrow(method);
    }
    Ref upper = Ref::steal(PyBytes_FromStringAndSize(data, size));
    if (upper) {
        char *out = PyBytes_AS_STRING(upper.get());
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (static_cast<unsigned char>(out[i] - 'a') < 26) {
                out[i] = static_cast<char>(out[i] - 32);
            }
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
        status = index_lookup(self->tree_index, self->trees, bytes_span(key), KeyForm::AsGiven, key, tree);
    } else {
        PyObject *found = nullptr;
        status = PyDict_GetItemRef(Ref::borrow(self->trees).get(), key, &found);
        tree = Ref::steal(found);
    }
    if (status <= 0) {
        return status;
    }
    PyObject *found = tree.get();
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
        if (self->trees == Py_None) {
            PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
            return false;
        }
        if (PyDict_SetItem(Ref::borrow(self->trees).get(), key.get(), created.get()) < 0) {
            return false;
        }
        found = tree_under(self, key.get(), tree, "insert");
        if (found <= 0) {
            if (found == 0) {
                PyErr_SetObject(PyExc_KeyError, key.get());
            }
            return false;
        }
    }
    InsertOptional optional{1, param_names};
    RadixTreeObject *target = as_tree(tree.get());
    target->methods->insert(target, pattern, route, 0, &optional);
    return !PyErr_Occurred();
}

PyObject *get_match(RadixRouterObject *self, PyObject *method, PyObject *path) {
    Ref key = uppercase_method(method);
    if (!key) {
        return nullptr;
    }
    Ref tree;
    int found = tree_under(self, key.get(), tree, "match");
    if (found <= 0) {
        return found < 0 ? nullptr : Py_NewRef(Py_None);
    }
    RadixTreeObject *target = as_tree(tree.get());
    return target->methods->match(target, path, 0);
}

}  // namespace

extern const FunctionSpec add_route_spec, get_match_spec, freeze_spec;

bool router_add_route(RadixRouterObject *self, PyObject *method, PyObject *pattern, PyObject *route,
                      int skip_dispatch, const AddRouteOptional *optional) {
    PyObject *param_names = Py_None;
    if (optional != nullptr && optional->count >= 1 && optional->param_names != nullptr) {
        param_names = optional->param_names;
    }
    if (!skip_dispatch) {
        if (auto overridden = override_result(as_object(self), RadixRouter_type, add_route_spec, kAddRoute, method,
                                              pattern, route, param_names)) {
            return static_cast<bool>(*overridden);  // the override's result is discarded
        }
    }
    return add_route(self, method, pattern, route, param_names) || fail_flag(kAddRoute, __LINE__);
}

PyObject *router_get_match(RadixRouterObject *self, PyObject *method, PyObject *path, int skip_dispatch) {
    if (!skip_dispatch) {
        if (auto overridden =
                override_result(as_object(self), RadixRouter_type, get_match_spec, kGetMatch, method, path)) {
            if (*overridden && !check_exact_or_none(overridden->get(), &PyTuple_Type)) {
                return fail(kGetMatch, __LINE__);
            }
            return overridden->release();
        }
    }
    PyObject *result = get_match(self, method, path);
    return result != nullptr ? result : fail(kGetMatch, __LINE__);
}

// Registration is meant to be over when this is called; it changes nothing itself.
bool router_freeze(RadixRouterObject *self, int skip_dispatch) {
    if (!skip_dispatch) {
        if (auto overridden = override_result(as_object(self), RadixRouter_type, freeze_spec, kFreeze)) {
            return static_cast<bool>(*overridden);
        }
    }
    return true;
}

namespace {

PyObject *router_init(PyObject *self, PyObject **) {
    Ref trees = Ref::steal(PyDict_New());
    if (!trees) {
        return nullptr;
    }
    replace_field(as_router(self)->trees, trees.get());
    Py_RETURN_NONE;
}

const FunctionSpec init_spec{{"__init__", nullptr, 0, 0}, router_init, __LINE__, Binding::Method, nullptr,
                             &RadixRouter_type};

const Param add_route_params[] = {{"method", Kind::Bytes}, {"pattern", Kind::Bytes}, {"route"},
                                  {"param_names", Kind::List}};
const Param get_match_params[] = {{"method", Kind::Bytes}, {"path", Kind::Bytes}};

PyObject *add_route_method(PyObject *self, PyObject **args) {
    AddRouteOptional optional{1, args[3]};
    if (!router_add_route(as_router(self), args[0], args[1], args[2], 1, &optional)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *get_match_method(PyObject *self, PyObject **args) {
    return router_get_match(as_router(self), args[0], args[1], 1);
}

PyObject *freeze_method(PyObject *self, PyObject **) {
    if (!router_freeze(as_router(self), 1)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace

const FunctionSpec add_route_spec{{"add_route", add_route_params, 4, 3}, add_route_method, __LINE__,
                                  Binding::Method, nullptr, &RadixRouter_type};
const FunctionSpec get_match_spec{{"get_match", get_match_params, 2, 2}, get_match_method, __LINE__,
                                  Binding::Method, nullptr, &RadixRouter_type};
const FunctionSpec freeze_spec{{"freeze", nullptr, 0, 0}, freeze_method, __LINE__, Binding::Method,
                               "Freezes the radix router tables for concurrent read-only dispatch.",
                               &RadixRouter_type};

namespace {

const Field fields[] = {
    {"trees", offsetof(RadixRouterObject, trees), FieldKind::Dict},
};

const FunctionSpec *const methods[] = {&add_route_spec, &get_match_spec, &freeze_spec};

const RadixRouterMethods router_methods = {
    [](RadixRouterObject *self, PyObject *method, PyObject *pattern, PyObject *route, int skip_dispatch,
       const AddRouteOptional *optional) { router_add_route(self, method, pattern, route, skip_dispatch, optional); },
    router_get_match,
    [](RadixRouterObject *self, int skip_dispatch) { router_freeze(self, skip_dispatch); },
};

extern const ClassSpec router_class;
const ClassSpec router_class{
    "RadixRouter",
    "Routes by HTTP method and path: one RadixTree per method.",
    sizeof(RadixRouterObject),
    fields,
    static_cast<int>(std::size(fields)),
    &init_spec,
    methods,
    static_cast<int>(std::size(methods)),
    nullptr,
    &router_methods,
    &RadixRouter_type,
    true,
    [](PyObject *self) { free_key_index(as_router(self)->tree_index); },
};

}  // namespace

int ready_router_class() { return ready_class<router_class>() ? 0 : __LINE__; }

}  // namespace skelvane::routing
