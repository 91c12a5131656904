// Sharing the runtime types between the modules of the package.
#include "runtime_types.h"

#include "function.h"
#include "ref.h"

#include <array>
#include <utility>

namespace skelvane {

namespace {

RuntimeTypes types;

// The layouts are part of the key: modules built from other sources never share.
constexpr const char *kRegistryName = "_skelvane_runtime_2";

// The registry's entries: name and where the type is kept.
auto entries() {
    ResumableTypes &r = types.resumables;
    return std::array<std::pair<const char *, PyTypeObject **>, 7>{{
        {"function", &types.function},
        {"generator", &r.generator},
        {"coroutine", &r.coroutine},
        {"async_generator", &r.async_generator},
        {"coroutine_wrapper", &r.coroutine_wrapper},
        {"async_send", &r.async_send},
        {"async_throw", &r.async_throw},
    }};
}

bool adopt(PyObject *registry) {
    for (auto [name, slot] : entries()) {
        Ref type = Ref::steal(PyObject_GetAttrString(registry, name));
        if (!type || !PyType_Check(type.get())) {
            PyErr_Clear();
            for (auto [unused, taken] : entries()) {
                Py_CLEAR(*taken);
            }
            return false;
        }
        *slot = reinterpret_cast<PyTypeObject *>(type.release());  // kept for the process
    }
    return true;
}

}  // namespace

bool ensure_runtime_types() {
    if (types.function != nullptr) {
        return true;
    }
    PyObject *modules = PyImport_GetModuleDict();  // borrowed
    PyObject *registry = PyDict_GetItemString(modules, kRegistryName);  // borrowed
    if (registry != nullptr && adopt(registry)) {
        return true;
    }
    types.function = create_function_type();
    if (types.function == nullptr || !create_resumable_types(types.resumables)) {
        return false;
    }
    Ref created = Ref::steal(PyModule_New(kRegistryName));
    if (!created) {
        return false;
    }
    for (auto [name, slot] : entries()) {
        if (PyModule_AddObjectRef(created.get(), name, reinterpret_cast<PyObject *>(*slot)) < 0) {
            return false;
        }
    }
    return PyDict_SetItemString(modules, kRegistryName, created.get()) == 0;
}

const RuntimeTypes &runtime_types() { return types; }

}  // namespace skelvane
