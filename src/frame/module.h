// Module life cycle: one instance per process, created and executed once, with the import
// checks and messages every module of the package shares, and the module's declared tables.
// The top of the frame: only a module's entry point includes it.
#pragma once
#include "function.h"
#include "imports.h"
#include "module_state.h"
#include "python.h"

#include <span>

namespace skelvane {

// What a module declares; the frame does the rest, in this order: publish `exports`, ready
// `classes`, bind `class_imports` and `function_imports`, then the body: `module_imports`
// bound as globals, `run_body` (tables and constants), `functions` bound by name.
struct ModuleSpec {
    const char *doc;
    std::span<const char *const> builtins = {};  // built-in names required: NameError if one is missing
    std::span<const Export> exports = {};
    std::span<bool (*const)()> classes = {};
    std::span<const ClassImport> class_imports = {};
    std::span<const FunctionImport> function_imports = {};
    std::span<const ModuleImport> module_imports = {};
    // Module-level tables and constants: 0 on success, else the source line of the failing
    // statement with an exception set (use INIT_CHECK).
    int (*run_body)() = nullptr;
    std::span<const FunctionSpec *const> functions = {};
    // The stub's opening lines: imports, aliases and module-level names (tools/stubgen.py).
    const char *stub_preamble = nullptr;
};

#define INIT_CHECK(expr)     \
    do {                     \
        if (!(expr)) {       \
            return __LINE__; \
        }                    \
    } while (0)

// The module definition that PyInit_<name> returns (see SKELVANE_MODULE).
PyObject *module_definition(const ModuleSpec &spec, const char *name, const char *full_name, const char *source_file);

}  // namespace skelvane

// Declares the extension module skelvane.<token> over `spec` (a ModuleSpec): its entry point
// PyInit_<token>, its name "<token>" and the file "skelvane/<token>" of its traceback entries.
// A build that defines SKELVANE_MODULE_NAME (the tests' modules and variants) makes it the
// top-level module of that name instead.
#ifdef SKELVANE_MODULE_NAME
#define SKELVANE_MODULE(token, spec) SKELVANE_MODULE_AS(SKELVANE_MODULE_NAME, "", "", spec)
#else
#define SKELVANE_MODULE(token, spec) SKELVANE_MODULE_AS(token, "skelvane.", "skelvane/", spec)
#endif
// Two steps, so that a macro given as the name is expanded before it is pasted.
#define SKELVANE_MODULE_AS(token, package, folder, spec) SKELVANE_MODULE_DEFINE(token, package, folder, spec)
#define SKELVANE_MODULE_DEFINE(token, package, folder, spec)                               \
    PyMODINIT_FUNC PyInit_##token() {                                                      \
        return ::skelvane::module_definition(spec, #token, package #token, folder #token); \
    }
