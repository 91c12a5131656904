// The state of the module this library is linked into, and its namespace: what every layer
// of the frame and every module reads. Creating and executing the module is module.h's.
#pragma once
#include "python.h"
#include "ref.h"

#include <cstdint>

namespace skelvane {

struct ModuleSpec;

// The process-wide state of the module this library is linked into.
struct ModuleState {
    const ModuleSpec *spec = nullptr;
    const char *name = nullptr;            // "headers"
    const char *full_name = nullptr;       // "skelvane.headers"
    const char *source_file = "skelvane";  // "skelvane/headers", the file of traceback entries
    PyObject *module = nullptr;            // the one module object
    PyObject *dict = nullptr;              // its namespace (borrowed from the module)
    PyObject *builtins = nullptr;          // the builtins module
    std::int64_t interpreter = -1;
};

ModuleState &current_module();

// A global of the module, read at each use so that rebinding it takes effect: the module
// namespace, then the builtins. A new reference, or null with NameError "name '...' is not
// defined".
Ref module_global(PyObject *name);

// Adds a name to the module namespace (a new reference is taken).
bool add_to_module(const char *name, PyObject *value);

}  // namespace skelvane
