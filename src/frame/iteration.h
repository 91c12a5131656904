// Iterating containers while the visits run Python code.
#pragma once
#include "messages.h"
#include "python.h"
#include "ref.h"

namespace skelvane {

// Calls visit(key, value) for each item of an exact dict, as iterating its items() does: the
// dict and each item are held during the visit, and a visit that changes the dict's size
// ends the walk with RuntimeError. False on failure.
template <typename Visit>
bool for_each_dict_item(PyObject *dict, Visit visit) {
    Ref held = Ref::borrow(dict);
    Py_ssize_t size = PyDict_GET_SIZE(dict);
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    while (PyDict_Next(dict, &position, &key, &value)) {
        Ref held_key = Ref::borrow(key);
        Ref held_value = Ref::borrow(value);
        if (!visit(key, value)) {
            return false;
        }
        if (PyDict_GET_SIZE(dict) != size) {
            PyErr_SetString(PyExc_RuntimeError, messages::kDictChangedSize);
            return false;
        }
    }
    return true;
}

}  // namespace skelvane
