// The Headers class: construction, the native method table, subscripting, membership,
// operators, iteration and text form.
#include "headers.h"

#include "classes.h"
#include "errors.h"
#include "imports.h"

#include <cstddef>

namespace skelvane::headers {

// Defines the collection class around a single list of (name, value) tuples, and maps Python's
// syntax onto it. Subscripting, assignment, deletion and `in` check their arguments here and then
// call the native entries for get, set, remove and contains; + and += go to the composition code.
// The class spec joins two groups of methods, those with a slot in the native table and those
// reachable only from Python. make_headers is the native shortcut that wraps an existing list
// without running __init__.
PyTypeObject *Headers_type = nullptr;

namespace {

extern const ClassSpec headers_class;

PyObject *headers_init(HeadersObject *self, PyObject *given) {
    // A given list becomes the storage itself, not a copy, so later changes to it by the caller
    // show up in the collection. None gets a fresh list, so instances do not share one.
    Ref values = given == Py_None ? Ref::steal(PyList_New(0)) : Ref::borrow(given);
    if (!values) {
        return nullptr;
    }
    replace_field(self->values, values.get());
    Py_RETURN_NONE;
}

const Method<headers_init, &Headers_type> init_spec{
    "__init__", {optional(annotated({"values", Kind::List}, "list[_Field] | None"))}};

PyObject *headers_repr(PyObject *self) { return PyUnicode_FromFormat("<Headers %S>", as_headers(self)->values); }

// Calls the native function directly, so a subclass that overrides items() does not change
// iteration. headers_add_to_instance compares this slot to tell whether it may read the storage
// instead of iterating.
PyObject *headers_iter(PyObject *self) { return headers_items(self); }

// Subscript and membership take `bytes` keys and go through the method table with
// dispatch allowed, so a subclass's get, contains, set and remove apply.
bool check_key(PyObject *key, const char *param) {
    // The type test is exact: an instance of a bytes subclass is refused, while None is let
    // through.
    if (PyBytes_CheckExact(key) || key == Py_None) {
        return true;
    }
    raise_argument_type(param, "bytes", key);
    return false;
}

PyObject *headers_subscript(PyObject *self, PyObject *item) {
    if (!check_key(item, "item")) {
        return fail(headers_class, "__getitem__", __LINE__);
    }
    // Without an override, an absent key gives an empty tuple rather than a KeyError, because get
    // builds its result from however many matches there are.
    PyObject *result = headers_get(as_headers(self), item, 0);
    return result != nullptr ? result : fail(headers_class, "__getitem__", __LINE__);
}

int headers_sq_contains(PyObject *self, PyObject *key) {
    if (!check_key(key, "key")) {
        return fail_status(headers_class, "__contains__", __LINE__);
    }
    int found = headers_contains(as_headers(self), key, 0);
    return found >= 0 ? found : fail_status(headers_class, "__contains__", __LINE__);
}

int headers_ass_subscript(PyObject *self, PyObject *key, PyObject *value) {
    HeadersObject *headers = as_headers(self);
    // Python uses this one slot for both statements and passes a null value for `del h[key]`. None
    // is an ordinary value here and means assignment.
    if (value == nullptr) {
        if (!check_key(key, "key") || !headers_remove(headers, key, 0)) {
            return fail_status(headers_class, "__delitem__", __LINE__);
        }
        return 0;
    }
    // Evaluated left to right, so set runs only after both arguments pass, and a value of the
    // wrong type leaves the storage untouched.
    if (!check_key(key, "key") || !check_key(value, "value") || !headers_set(headers, key, value, 0)) {
        return fail_status(headers_class, "__setitem__", __LINE__);
    }
    return 0;
}

const Field fields[] = {
    annotated_field({"values", offsetof(HeadersObject, values), Kind::List, false}, "list[_Field]"),
};

using Methods = MethodList<HeadersMethods, keys_spec, clone_spec, get_spec, get_tuples_spec, add_spec, set_spec,
                           get_single_spec, get_first_spec, remove_spec, merge_spec, contains_spec>;

}  // namespace

// Declared outside the unnamed namespace: inside it, the name would mean a separate internal
// function instead of the one defined in composition.cpp.
PyObject *headers_number_add(PyObject *left, PyObject *right);

namespace {

// The add slot serves both operand orders, so headers_number_add has to check which side is the
// collection. Without the contains slot, `in` would iterate and compare the key with whole tuples.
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

// The slots above as the stub shows them.
const char *const stub_lines[] = {
    "def __iter__(self) -> Generator[_Field, None, None]: ...",
    "def __getitem__(self, item: bytes | None) -> tuple[bytes, ...]: ...",
    "def __setitem__(self, key: bytes | None, value: bytes | None) -> None: ...",
    "def __delitem__(self, key: bytes | None) -> None: ...",
    "def __contains__(self, key: bytes | None) -> bool: ...",
    "def __add__(self, other: object) -> Self: ...",
    "def __radd__(self, other: object) -> Self: ...",
};

// The specs in Methods stand in the same order as the slots of HeadersMethods, keys first and
// contains last. A native method added to one has to take the same place in the other.
const ClassSpec headers_class{
    .name = "Headers",
    .basicsize = sizeof(HeadersObject),
    .fields = fields,
    .init = &init_spec,
    .methods = Methods::python_methods<update_spec, add_many_spec, add_to_instance_spec, items_spec, inplace_add_spec>,
    .slots = slots,
    .native_methods = &Methods::table,
    .type = &Headers_type,
    .stub_lines = stub_lines,
};

}  // namespace

PyObject *make_headers(PyObject *values) {
    // Calls tp_new alone, so no __init__ runs and the list is put in place directly. On failure
    // the empty Ref releases as null.
    Ref headers = Ref::steal(Headers_type->tp_new(Headers_type, nullptr, nullptr));
    if (headers) {
        replace_field(as_headers(headers.get())->values, values);
    }
    return headers.release();
}

bool ready_headers_class() { return ready_class<headers_class>(); }

}  // namespace skelvane::headers
