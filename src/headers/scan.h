// Reading stored fields: the two element disciplines of the collection's scans.
#pragma once
#include "bytes.h"
#include "headers_api.h"
#include "names.h"
#include "python.h"
#include "ref.h"

namespace skelvane::headers {

// Indexed: the element must be exactly a tuple of at least two items (name, value, ...).
// Returns false with an exception set otherwise.
[[gnu::cold]] bool refuse_indexed(PyObject *element);
inline bool check_indexed(PyObject *element) {
    return (PyTuple_CheckExact(element) && PyTuple_GET_SIZE(element) >= 2) || refuse_indexed(element);
}

// The common element, read alike by both disciplines: an exact 2-tuple of exact bytes.
inline bool is_plain_pair(PyObject *element) {
    return PyTuple_CheckExact(element) && PyTuple_GET_SIZE(element) == 2 &&
           PyBytes_CheckExact(PyTuple_GET_ITEM(element, 0)) && PyBytes_CheckExact(PyTuple_GET_ITEM(element, 1));
}

// Unpacked: the element is unpacked into exactly two items, both exactly bytes or None.
struct Field {
    Ref name;
    Ref value;
};
bool unpack(PyObject *element, Field &out);

// The same, without touching reference counts for a plain pair: `name` and `value` are then
// borrowed from it, valid while no Python code runs; for any other element they point into
// `held`.
inline bool read_pair(PyObject *element, PyObject *&name, PyObject *&value, Field &held) {
    if (is_plain_pair(element)) {
        name = PyTuple_GET_ITEM(element, 0);
        value = PyTuple_GET_ITEM(element, 1);
        return true;
    }
    if (!unpack(element, held)) {
        return false;
    }
    name = held.name.get();
    value = held.value.get();
    return true;
}

// Testing the name of a plain pair against a bytes key runs no Python code: such elements
// are passed over in one tight loop over the list as it is. Returns the index of the first
// element that matches (`matched` set) or needs the general path, or the list's size.
inline Py_ssize_t skip_plain_misses(PyObject *list, Py_ssize_t from, const LookupKey &key, bool &matched) {
    matched = false;
    if (!key.is_bytes()) {
        return from;
    }
    PyObject *const *items = reinterpret_cast<PyListObject *>(list)->ob_item;
    Py_ssize_t size = PyList_GET_SIZE(list);
    Py_ssize_t i = from;
    for (; i < size; ++i) {
        PyObject *element = items[i];
        if (!is_plain_pair(element)) {
            break;
        }
        if (key.matches_bytes(PyTuple_GET_ITEM(element, 0))) {
            matched = true;
            break;
        }
    }
    return i;
}

// The storage list of a collection for a scan: TypeError when it is None.
Ref storage_for_scan(PyObject *values);

// Walks the stored elements with the indexed discipline, calling on_match(element) for
// each whose name matches (and its index); on_match returns 1 to go on, 0 to stop, -1 on
// error.
// Returns false on error.
template <typename OnMatch>
bool scan_indexed(HeadersObject *self, LookupKey &key, OnMatch on_match) {
    Ref values = storage_for_scan(self->values);
    if (!values) {
        return false;
    }
    PyObject *list = values.get();
    // The length is re-read at every step: name tests of foreign objects can change the list.
    for (Py_ssize_t i = 0;; ++i) {
        bool plain_match;
        i = skip_plain_misses(list, i, key, plain_match);
        if (i >= PyList_GET_SIZE(list)) {
            return true;
        }
        PyObject *element = PyList_GET_ITEM(list, i);
        int matched = 1;
        Ref hold;  // Beware: a foreign name's __eq__ or lower can remove the element
        if (!plain_match) {
            if (!check_indexed(element)) {
                return false;
            }
            PyObject *name = PyTuple_GET_ITEM(element, 0);
            if (!PyBytes_CheckExact(name)) {
                hold = Ref::borrow(element);
            }
            matched = key.matches(name);
            if (matched < 0) {
                return false;
            }
        }
        if (matched) {
            int go_on = on_match(element, i);
            if (go_on <= 0) {
                return go_on == 0;
            }
        }
    }
}

// Values of the matching elements, in order, as a tuple (or the elements as a list).
// Up to a few matches are gathered on the stack: the common case allocates only the result.
class Matches {
public:
    bool add(PyObject *item) { return items_.emplace(Ref::borrow(item)) != nullptr; }

    template <PyObject *(*New)(Py_ssize_t), void (*Set)(PyObject *, Py_ssize_t, PyObject *)>
    PyObject *build() {
        auto count = static_cast<Py_ssize_t>(items_.size());
        PyObject *result = New(count);
        for (Py_ssize_t i = 0; result != nullptr && i < count; ++i) {
            Set(result, i, items_[static_cast<std::size_t>(i)].release());
        }
        return result;
    }

private:
    StackVector<Ref, 8> items_;
};

inline void set_tuple_item(PyObject *tuple, Py_ssize_t i, PyObject *item) { PyTuple_SET_ITEM(tuple, i, item); }
inline void set_list_item(PyObject *list, Py_ssize_t i, PyObject *item) { PyList_SET_ITEM(list, i, item); }

}  // namespace skelvane::headers
