// Sharing the runtime types between the modules of the package.
#include "runtime_types.h"

#include "function.h"
#include "generator.h"
#include "ref.h"

namespace skelvane {

namespace {

RuntimeTypes types;

// The layouts are part of the key: modules built from other sources never share.
constexpr const char *kRegistryName = "_skelvane_runtime_1";

bool adopt(PyObject *registry, const char *name, Py_ssize_t size, PyTypeObject *&slot) {
    Ref type = Ref::steal(PyObject_GetAttrString(registry, name));
    if (!type || !PyType_Check(type.get()) ||
        reinterpret_cast<PyTypeObject *>(type.get())->tp_basicsize != size) {
        PyErr_Clear();
        return false;
    }
    slot = reinterpret_cast<PyTypeObject *>(type.release());
    return true;
}

}  // namespace

bool ensure_runtime_types() {
    if (types.function != nullptr) {
        return true;
    }
    PyObject *modules = PyImport_GetModuleDict();  // borrowed
    PyObject *registry = PyDict_GetItemString(modules, kRegistryName);  // borrowed
    if (registry != nullptr && adopt(registry, "function", sizeof(Function), types.function) &&
        adopt(registry, "generator", sizeof(Generator), types.generator)) {
        return true;
    }
    types.function = create_function_type();
    types.generator = create_generator_type();
    if (types.function == nullptr || types.generator == nullptr) {
        return false;
    }
    Ref created = Ref::steal(PyModule_New(kRegistryName));
    return created &&
           PyModule_AddObjectRef(created.get(), "function", reinterpret_cast<PyObject *>(types.function)) == 0 &&
           PyModule_AddObjectRef(created.get(), "generator", reinterpret_cast<PyObject *>(types.generator)) == 0 &&
           PyDict_SetItemString(modules, kRegistryName, created.get()) == 0;
}

const RuntimeTypes &runtime_types() { return types; }

}  // namespace skelvane
