// Module creation and execution: interpreter check, single instance, version warning,
// constants, built-in names and the "init" failure path.
#include "module.h"

#include "constants.h"
#include "errors.h"
#include "imports.h"
#include "messages.h"
#include "ref.h"
#include "type_registry.h"

namespace skelvane {

namespace {

// Creates and fills the one instance of the extension module through Python's multi-phase
// initialisation. `module_definition` records the names and spec in the shared `state` and must
// come first; the interpreter then calls `create` and `exec`. `create` hands out the existing
// module if there is one, and `exec` runs the set-up steps once, in a fixed order. A failed run
// clears the module pointers in `state`, so a later import can begin again.
ModuleState &state = current_module();
// Static because the interpreter keeps using the definition, and the slots it points to, after
// `module_definition` returns.
PyModuleDef definition;
PyModuleDef_Slot slots[4];

// A spec without the attribute is no error; other lookup failures are. `skip_none` keeps
// `__path__` off a module whose search locations are None, since having that attribute marks a
// package.
bool copy_spec_attribute(PyObject *spec, PyObject *module, const char *from, const char *to, bool skip_none) {
    Ref value = Ref::steal(PyObject_GetAttrString(spec, from));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return false;
        }
        PyErr_Clear();
        return true;
    }
    if (skip_none && value.get() == Py_None) {
        return true;
    }
    return PyObject_SetAttrString(module, to, value.get()) == 0;
}

PyObject *create(PyObject *spec, PyModuleDef *) {
    std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    // -1 stands for no interpreter recorded yet; the first one to import the module claims it for
    // the process.
    if (state.interpreter == -1) {
        state.interpreter = interpreter;
    } else if (interpreter != state.interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    // The same object is returned on a repeated import, and `exec` then sees its own module and
    // does nothing.
    if (state.module != nullptr) {
        return Py_NewRef(state.module);
    }
    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module || !copy_spec_attribute(spec, module.get(), "loader", "__loader__", false) ||
        !copy_spec_attribute(spec, module.get(), "origin", "__file__", false) ||
        !copy_spec_attribute(spec, module.get(), "parent", "__package__", false) ||
        !copy_spec_attribute(spec, module.get(), "submodule_search_locations", "__path__", true)) {
        return nullptr;
    }
    return module.release();
}

int warn_on_version_mismatch() {
    // Py_Version packs major and minor into its top two bytes: 0x030C01F0 gives 3 and 0x0C, which
    // is 12. The micro version is not compared.
    int major = static_cast<int>((Py_Version >> 24) & 0xFF);
    int minor = static_cast<int>((Py_Version >> 16) & 0xFF);
    if (major == PY_MAJOR_VERSION && minor == PY_MINOR_VERSION) {
        return 0;
    }
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                            PY_MAJOR_VERSION, PY_MINOR_VERSION, state.full_name, "does not match", major,
                            minor);
}

int register_in_sys_modules() {
    PyObject *modules = PyImport_GetModuleDict();  // borrowed
    Ref name = Ref::steal(PyUnicode_FromString(state.full_name));
    if (!name) {
        return -1;
    }
    int present = PyDict_Contains(modules, name.get());
    // An entry already there is left alone, whichever object it holds.
    if (present != 0) {
        return present < 0 ? -1 : 0;
    }
    return PyDict_SetItem(modules, name.get(), state.module);
}

// The values are dropped at once: this only makes a missing built-in fail the import instead of
// surfacing later in the body.
int look_up_builtins() {
    for (const char *builtin : state.spec->builtins) {
        Ref value = Ref::steal(PyObject_GetAttrString(state.builtins, builtin));
        if (!value) {
            PyErr_Clear();
            Ref name = Ref::steal(PyUnicode_FromString(builtin));
            if (name) {
                PyErr_Format(PyExc_NameError, messages::kNameNotDefined, name.get());
            }
            return -1;
        }
    }
    return 0;
}

// Runs the set-up steps and the module's own; returns 0 or the failing source line.
int run_exec_steps(PyObject *module) {
    // Set before the steps because they read it: `register_in_sys_modules` stores `state.module`,
    // and `look_up_builtins` reads `state.builtins`.
    state.module = module;
    state.dict = PyModule_GetDict(module);
    state.builtins = PyImport_ImportModule("builtins");
    if (state.builtins == nullptr || PyObject_SetAttrString(module, "__builtins__", state.builtins) < 0 ||
        warn_on_version_mismatch() < 0 || !Constant::create_all() || !ensure_runtime_types() ||
        register_in_sys_modules() < 0 || look_up_builtins() < 0) {
        return 1;
    }
    const ModuleSpec &spec = *state.spec;
    // Exports go out before imports are bound, so a module imported below that imports this one in
    // turn already finds its entries.
    if (!publish_exports(spec.exports)) {
        return 1;
    }
    for (bool (*ready)() : spec.classes) {
        if (!ready()) {
            return 1;
        }
    }
    if (!bind_imports(spec.class_imports, spec.function_imports) || !bind_module_globals(spec.module_imports)) {
        return 1;
    }
    // The body returns 0 on success or the source line that failed, which goes on to the
    // traceback.
    if (spec.run_body != nullptr) {
        if (int line = spec.run_body()) {
            return line;
        }
    }
    for (const FunctionSpec *function : spec.functions) {
        Ref object = Ref::steal(new_function(*function));
        if (!object || !add_to_module(function->sig.name, object.get())) {
            return function->line;
        }
    }
    return 0;
}

// A step that failed without setting an exception gets a plain ImportError, so the import never
// fails without one.
void report_init_failure(int line) {
    if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_ImportError, "init %s", state.full_name);
    }
    Ref init_name = Ref::steal(PyUnicode_FromFormat("init %s", state.full_name));
    if (init_name) {
        add_traceback(init_name.get(), line);
    }
}

int exec(PyObject *module) {
    if (state.module != nullptr) {
        // Also true while the steps are still running, so a circular import that gets here does
        // not start them again.
        if (state.module == module) {
            return 0;
        }
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.", state.name);
        report_init_failure(1);
        return -1;
    }
    int line = run_exec_steps(module);
    if (line == 0) {
        // Until here `state.module` is a borrowed pointer; this makes it an owned one.
        Py_INCREF(module);  // the one instance lives for the process
        return 0;
    }
    report_init_failure(line);
    // Discard the half-built module: a later import starts afresh.
    Py_CLEAR(state.builtins);
    // Module and dict are borrowed at this point, so they are reset without a decref, unlike
    // `builtins`, which was a new reference.
    state.module = nullptr;
    state.dict = nullptr;
    return -1;
}

}  // namespace

// Only pointers are stored, so the spec and the strings must live as long as the process uses the
// module.
PyObject *module_definition(const ModuleSpec &spec, const char *name, const char *full_name,
                            const char *source_file) {
    state.spec = &spec;
    state.name = name;
    state.full_name = full_name;
    state.source_file = source_file;
    slots[0] = {Py_mod_create, reinterpret_cast<void *>(create)};
    slots[1] = {Py_mod_exec, reinterpret_cast<void *>(exec)};
    // Our own create step turns other interpreters away with its message.
    slots[2] = {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED};
    slots[3] = {0, nullptr};
    // The module state size is 0 because the data lives in the static `state`, not in memory tied
    // to the module object.
    definition = {PyModuleDef_HEAD_INIT, name, spec.doc, 0, nullptr, slots, nullptr, nullptr, nullptr};
    return PyModuleDef_Init(&definition);
}

}  // namespace skelvane
