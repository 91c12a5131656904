// Module life cycle: one instance per process, created and executed once, with the import
// checks and messages every module of the package shares.
#pragma once
#include "python.h"

#include <cstdint>

namespace skelvane {

// A built-in name the module uses, looked up at import.
struct BuiltinName {
    const char *name;
    PyObject **slot;  // receives a reference kept for the process
};

// What a module declares; the frame does the rest.
struct ModuleSpec {
    const char *name;         // "headers"
    const char *full_name;    // "skelvane.headers"
    const char *source_file;  // "skelvane/headers", the file named in traceback entries
    const char *doc;
    const BuiltinName *builtins;
    int builtin_count;
    // The module's own exec steps.  Each returns 0 on success, else the source line of the
    // failing statement with an exception set (use INIT_CHECK).
    int (*export_entries)();  // native entry table (modules that export functions)
    int (*ready_classes)();   // classes in source order, their native tables, pickling
    int (*import_needs)();    // classes and entries from other modules
    int (*run_body)();        // module-level imports, tables and functions
};

#define INIT_CHECK(expr)      \
    do {                      \
        if (!(expr)) {        \
            return __LINE__;  \
        }                     \
    } while (0)

// The process-wide state of the module this library is linked into.
struct ModuleState {
    const ModuleSpec *spec = nullptr;
    const char *source_file = "skelvane";
    PyObject *module = nullptr;    // the one module object
    PyObject *dict = nullptr;      // its namespace (borrowed from the module)
    PyObject *builtins = nullptr;  // the builtins module
    std::int64_t interpreter = -1;
};

ModuleState &current_module();

// The module definition for PyInit_<name>.
PyObject *module_definition(const ModuleSpec &spec);

// A module global, read at each use so that rebinding it takes effect: a borrowed
// reference, or null with NameError "name '...' is not defined".
PyObject *module_global(PyObject *name);

// Adds a name to the module namespace (a new reference is taken).
bool add_to_module(const char *name, PyObject *value);

}  // namespace skelvane
