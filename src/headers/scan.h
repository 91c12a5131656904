// Reading stored fields: the two element disciplines of the collection's scans.
#pragma once
#include "bytes.h"
#include "errors.h"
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

enum class Discipline { Indexed, Unpacked };

// An element that passes its discipline's checks and whose name is exactly bytes, so that its
// name test runs no Python code: an exact tuple whose item 0 is exactly bytes, with at least
// two items (indexed), or exactly two and item 1 exactly bytes as well (unpacked).
template <Discipline D>
inline bool is_plain(PyObject *element) {
    if (!PyTuple_CheckExact(element)) {
        return false;
    }
    if constexpr (D == Discipline::Indexed) {
        return PyTuple_GET_SIZE(element) >= 2 && PyBytes_CheckExact(PyTuple_GET_ITEM(element, 0));
    } else {
        return is_plain_pair(element);
    }
}

// Plain elements are passed over in one tight loop over the list as it is (no Python code runs
// in it): most stored names differ from the key in length and cost a few loads and compares.
// Returns the index of the first plain element that matches (`matched` set) or of the first
// element that needs the general path, or the list's size.
template <Discipline D>
inline Py_ssize_t skip_plain_misses(PyObject *list, Py_ssize_t from, LookupKey &key, bool &matched) {
    PyObject *const *items = reinterpret_cast<PyListObject *>(list)->ob_item;
    const Py_ssize_t size = PyList_GET_SIZE(list);
    const Py_ssize_t key_size = key.size();
    for (Py_ssize_t i = from; i < size; ++i) {
        PyObject *element = items[i];
        if (!is_plain<D>(element)) {
            matched = false;
            return i;
        }
        PyObject *name = PyTuple_GET_ITEM(element, 0);
        if (PyBytes_GET_SIZE(name) == key_size && key.same_name(name)) {
            matched = true;
            return i;
        }
    }
    matched = false;
    return size;
}

// The shape and type checks of an element the tight loop left to the general path, then its
// name test: 1, 0, or -1 with an exception set.
template <Discipline D>
int general_test(PyObject *element, LookupKey &key) {
    if constexpr (D == Discipline::Indexed) {
        return check_indexed(element) ? key.matches(PyTuple_GET_ITEM(element, 0)) : -1;
    } else {
        Field held;
        PyObject *name;
        PyObject *value;
        return read_pair(element, name, value, held) ? key.matches(name) : -1;
    }
}

// The storage list of a collection for a scan: TypeError when it is None.
Ref storage_for_scan(PyObject *values);

// Walks the stored elements with discipline D, calling on_match(element, index) for each whose
// name matches; on_match returns 1 to go on, 0 to stop, -1 on error. Returns false on error.
template <Discipline D, typename OnMatch>
bool scan(HeadersObject *self, LookupKey &key, OnMatch on_match) {
    PyObject *list = self->values;
    if (list == Py_None) {
        raise_none_not_iterable();
        return false;
    }
    // Beware: a name test of a foreign object can run code that drops the storage or the
    // element: both are held from the first element that takes the general path.
    Ref hold_list;
    // The length is re-read at every step: name tests of foreign objects can change the list.
    for (Py_ssize_t i = 0;; ++i) {
        bool plain_match;
        i = skip_plain_misses<D>(list, i, key, plain_match);
        if (i >= PyList_GET_SIZE(list)) {
            return true;
        }
        PyObject *element = PyList_GET_ITEM(list, i);
        Ref hold_element;
        if (!plain_match) {
            if (!hold_list) {
                hold_list = Ref::borrow(list);
            }
            hold_element = Ref::borrow(element);
            int matched = general_test<D>(element, key);
            if (matched <= 0) {
                if (matched < 0) {
                    return false;
                }
                continue;
            }
        }
        int go_on = on_match(element, i);
        if (go_on <= 0) {
            return go_on == 0;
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
