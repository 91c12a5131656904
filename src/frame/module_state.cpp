// The module's state and namespace.
#include "module_state.h"

#include "messages.h"

namespace skelvane {

namespace {

ModuleState state;

}  // namespace

ModuleState &current_module() { return state; }

Ref module_global(PyObject *name) {
    PyObject *value = nullptr;
    // Only a 0, meaning absent without an error, moves on to the next lookup; a -1 from either
    // call skips the NameError, so its own exception survives beside the null value.
    if (PyDict_GetItemRef(state.dict, name, &value) == 0 &&
        PyObject_GetOptionalAttr(state.builtins, name, &value) == 0) {
        PyErr_Format(PyExc_NameError, messages::kNameNotDefined, name);
    }
    return Ref::steal(value);
}

bool add_to_module(const char *name, PyObject *value) { return PyDict_SetItemString(state.dict, name, value) == 0; }

}  // namespace skelvane
