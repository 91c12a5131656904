// The Headers class: construction, the native method table, subscripting, membership,
// operators, iteration and text form.
#include "headers.h"

#include "classes.h"
#include "errors.h"

#include <cstddef>
#include <iterator>

namespace skelvane::headers {

PyTypeObject *Headers_type = nullptr;

namespace {

const Param init_params[] = {{"values", Kind::List}};

PyObject *headers_init(PyObject *self, PyObject **args) {
    Ref values = args[0] == Py_None ? Ref::steal(PyList_New(0)) : Ref::borrow(args[0]);
    if (!values) {
        return nullptr;
    }
    replace_field(as_headers(self)->values, values.get());
    Py_RETURN_NONE;
}

const FunctionSpec init_spec{{"__init__", init_params, 1, 0}, headers_init, __LINE__, Binding::Method, nullptr,
                             &Headers_type};

PyObject *headers_repr(PyObject *self) { return PyUnicode_FromFormat("<Headers %S>", as_headers(self)->values); }

PyObject *headers_iter(PyObject *self) { return headers_items(self); }

// Subscript and membership take `bytes` keys and go through the method table with
// dispatch allowed, so a subclass's get, contains, set and remove apply.
bool check_key(PyObject *key, const char *param) {
    if (PyBytes_CheckExact(key) || key == Py_None) {
        return true;
    }
    raise_argument_type(param, "bytes", key);
    return false;
}

PyObject *headers_subscript(PyObject *self, PyObject *item) {
    if (!check_key(item, "item")) {
        return fail("skelvane.headers.Headers.__getitem__", __LINE__);
    }
    PyObject *result = as_headers(self)->methods->get(as_headers(self), item, 0);
    return result != nullptr ? result : fail("skelvane.headers.Headers.__getitem__", __LINE__);
}

int headers_sq_contains(PyObject *self, PyObject *key) {
    if (!check_key(key, "key")) {
        add_traceback("skelvane.headers.Headers.__contains__", __LINE__);
        return -1;
    }
    int found = as_headers(self)->methods->contains(as_headers(self), key, 0);
    if (PyErr_Occurred()) {
        add_traceback("skelvane.headers.Headers.__contains__", __LINE__);
        return -1;
    }
    return found;
}

int headers_ass_subscript(PyObject *self, PyObject *key, PyObject *value) {
    HeadersObject *headers = as_headers(self);
    if (value == nullptr) {
        if (!check_key(key, "key")) {
            add_traceback("skelvane.headers.Headers.__delitem__", __LINE__);
            return -1;
        }
        headers->methods->remove(headers, key, 0);
        if (PyErr_Occurred()) {
            add_traceback("skelvane.headers.Headers.__delitem__", __LINE__);
            return -1;
        }
        return 0;
    }
    if (!check_key(key, "key") || !check_key(value, "value")) {
        add_traceback("skelvane.headers.Headers.__setitem__", __LINE__);
        return -1;
    }
    headers->methods->set(headers, key, value, 0);
    if (PyErr_Occurred()) {
        add_traceback("skelvane.headers.Headers.__setitem__", __LINE__);
        return -1;
    }
    return 0;
}

const Field fields[] = {
    {"values", offsetof(HeadersObject, values), FieldKind::List, false},
};

const FunctionSpec *const methods[] = {
    &keys_spec,       &clone_spec,  &get_spec,     &get_tuples_spec, &add_spec,
    &set_spec,        &get_single_spec, &get_first_spec, &remove_spec, &merge_spec,
    &contains_spec,   &update_spec, &add_many_spec, &add_to_instance_spec, &items_spec, &inplace_add_spec,
};

}  // namespace

PyObject *headers_number_add(PyObject *left, PyObject *right);
PyObject *headers_inplace_add(PyObject *self, PyObject *other);

namespace {

const PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void *>(headers_repr)},
    {Py_tp_iter, reinterpret_cast<void *>(headers_iter)},
    {Py_mp_subscript, reinterpret_cast<void *>(headers_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void *>(headers_ass_subscript)},
    {Py_sq_contains, reinterpret_cast<void *>(headers_sq_contains)},
    {Py_nb_add, reinterpret_cast<void *>(headers_number_add)},
    {Py_nb_inplace_add, reinterpret_cast<void *>(headers_inplace_add)},
    {0, nullptr},
};

extern const ClassSpec headers_class;
const ClassSpec headers_class{
    "Headers", nullptr, sizeof(HeadersObject), fields, 1, &init_spec, methods,
    static_cast<int>(std::size(methods)), slots, &headers_methods, &Headers_type, true,
};

}  // namespace

// The native method table; entries without a result report failure by the pending exception.
const HeadersMethods headers_methods = {
    headers_keys,
    headers_clone,
    headers_get,
    headers_get_tuples,
    [](HeadersObject *self, PyObject *name, PyObject *value, int skip) { headers_add(self, name, value, skip); },
    [](HeadersObject *self, PyObject *name, PyObject *value, int skip) { headers_set(self, name, value, skip); },
    headers_get_single,
    headers_get_first,
    [](HeadersObject *self, PyObject *key, int skip) { headers_remove(self, key, skip); },
    [](HeadersObject *self, PyObject *values, int skip) { headers_merge(self, values, skip); },
    headers_contains,
};

PyObject *make_headers(PyObject *values) {
    Ref headers = Ref::steal(Headers_type->tp_new(Headers_type, nullptr, nullptr));
    if (headers) {
        replace_field(as_headers(headers.get())->values, values);
    }
    return headers.release();
}

int ready_headers_class() { return ready_class<headers_class>() ? 0 : __LINE__; }

}  // namespace skelvane::headers
