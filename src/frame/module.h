// Module life cycle: one instance per process, created and executed once, with the import
// checks and messages every module of the package shares, and the module's declared tables.
#pragma once
#include "function.h"
#include "imports.h"
#include "python.h"
#include "ref.h"

#include <cstdint>
#include <span>

namespace skelvane {

// A built-in name the module uses, looked up at import.
struct BuiltinName {
    const char *name;
    PyObject **slot;  // receives a reference kept for the process
};

// What a module declares; the frame does the rest, in this order: publish `exports`, ready
// `classes`, bind `class_imports` and `function_imports`, then the body: `module_imports`
// bound as globals, `run_body` (tables and constants), `functions` bound by name.
struct ModuleSpec {
    const char *name;         // "headers"
    const char *full_name;    // "skelvane.headers"
    const char *source_file;  // "skelvane/headers", the file named in traceback entries
    const char *doc;
    std::span<const BuiltinName> builtins = {};
    std::span<const Export> exports = {};
    std::span<bool (*const)()> classes = {};
    std::span<const ClassImport> class_imports = {};
    std::span<const FunctionImport> function_imports = {};
    std::span<const ModuleImport> module_imports = {};
    // Module-level tables and constants: 0 on success, else the source line of the failing
    // statement with an exception set (use INIT_CHECK).
    int (*run_body)() = nullptr;
    std::span<const FunctionSpec *const> functions = {};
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

// A global of the module, read at each use so that rebinding it takes effect: the module
// namespace, then the builtins. A new reference, or null with NameError "name '...' is not
// defined".
Ref module_global(PyObject *name);

// Adds a name to the module namespace (a new reference is taken).
bool add_to_module(const char *name, PyObject *value);

}  // namespace skelvane
