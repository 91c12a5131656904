// The element disciplines and their messages.
#include "scan.h"

#include "errors.h"
#include "messages.h"

namespace skelvane::headers {

namespace {

[[gnu::cold]] void raise_need_more(Py_ssize_t got) {
    // The second argument is the plural ending: one value takes none, while zero takes "s".
    PyErr_Format(PyExc_ValueError, messages::kNeedMoreValues, got, got == 1 ? "" : "s");
}

[[gnu::cold]] void raise_too_many() {
    PyErr_Format(PyExc_ValueError, messages::kTooManyValues, static_cast<Py_ssize_t>(2));
}

bool check_items(Field &out) {
    // The name is checked first, so when both items have a wrong type the error concerns the name.
    return check_exact_or_none(out.name.get(), &PyBytes_Type) && check_exact_or_none(out.value.get(), &PyBytes_Type);
}

// Any other iterable: exactly two items, then exhaustion.
bool unpack_iterable(PyObject *element, Field &out) {
    Ref iterator = Ref::steal(PyObject_GetIter(element));
    if (!iterator) {
        return false;
    }
    Ref items[2];
    for (Py_ssize_t i = 0; i < 2; ++i) {
        items[i] = Ref::steal(PyIter_Next(iterator.get()));
        // PyIter_Next returns null both at the end and on error, and only the pending exception
        // tells them apart. On a plain end, i is the number of items received.
        if (!items[i]) {
            if (!PyErr_Occurred()) {
                raise_need_more(i);
            }
            return false;
        }
    }
    // A third fetch is the only way to learn that the iterator is exhausted. It also bounds the
    // work: an endless iterator is refused after three items.
    Ref extra = Ref::steal(PyIter_Next(iterator.get()));
    if (extra) {
        raise_too_many();
        return false;
    }
    if (PyErr_Occurred()) {
        return false;
    }
    // The output is filled only once the item count is settled, so an element of the wrong length
    // leaves it untouched.
    out.name = std::move(items[0]);
    out.value = std::move(items[1]);
    return check_items(out);
}

}  // namespace

bool refuse_indexed(PyObject *element) {
    // check_indexed accepts exact tuples of two or more items, so one arriving from there is too
    // short, such as (b"a",).
    if (PyTuple_CheckExact(element)) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return false;
    }
    if (element == Py_None) {
        raise_not_subscriptable(Py_None);
    } else {
        raise_expected("tuple", element);
    }
    return false;
}

bool unpack(PyObject *element, Field &out) {
    Py_ssize_t size;
    PyObject **items;
    if (PyTuple_CheckExact(element)) {
        size = PyTuple_GET_SIZE(element);
        items = reinterpret_cast<PyTupleObject *>(element)->ob_item;
    } else if (PyList_CheckExact(element)) {
        size = PyList_GET_SIZE(element);
        items = reinterpret_cast<PyListObject *>(element)->ob_item;
    } else {
        // Subclasses of tuple and list also come this way, because they may define their own
        // iteration that direct access to the items would bypass.
        return unpack_iterable(element, out);
    }
    // Three items raise the too-many error, and one or none raise the need-more error with the
    // actual count.
    if (size != 2) {
        if (size > 2) {
            raise_too_many();
        } else {
            raise_need_more(size);
        }
        return false;
    }
    // Field takes its own references, so name and value outlive the element even if code run later
    // drops it.
    out.name = Ref::borrow(items[0]);
    out.value = Ref::borrow(items[1]);
    return check_items(out);
}

Ref storage_for_scan(PyObject *values) {
    if (values == Py_None) {
        raise_none_not_iterable();
        return nullptr;
    }
    // The caller gets a reference of its own, which keeps the list alive through a scan even if
    // the collection's storage is replaced.
    return Ref::borrow(values);
}

}  // namespace skelvane::headers
