// Module creation and execution: interpreter check, single instance, version warning,
// constants, built-in names and the "init" failure path.
#include "module.h"

#include "classes.h"
#include "constants.h"
#include "errors.h"
#include "imports.h"
#include "messages.h"
#include "ref.h"
#include "runtime_types.h"
#include "type_registry.h"

namespace skelvane {

namespace {

// Fills one process-wide state record and drives a module's multi-phase import from it.
// module_definition stores the spec and names there and returns the definition; the import system
// then calls create for the module object and exec to populate it. exec runs the set-up steps in a
// fixed order, and a failing step comes back as a source line that turns into a traceback entry.
// The exported functions at the end read the same specs to describe classes and functions to
// tooling.
ModuleState &state = current_module();
// Static storage because the interpreter keeps pointers to the definition and its slots after
// module_definition returns.
PyModuleDef definition;
PyModuleDef_Slot slots[4];

// A missing attribute counts as success, so false means an exception is pending.
bool copy_spec_attribute(PyObject *spec, PyObject *module, const char *from, const char *to, bool skip_none) {
    Ref value = Ref::steal(PyObject_GetAttrString(spec, from));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return false;
        }
        PyErr_Clear();
        return true;
    }
    // A plain module's spec has None as its search locations. Setting __path__ at all, even to
    // None, would make the import system take the module for a package.
    if (skip_none && value.get() == Py_None) {
        return true;
    }
    return PyObject_SetAttrString(module, to, value.get()) == 0;
}

PyObject *create(PyObject *spec, PyModuleDef *) {
    std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    // -1 marks the first call. The recorded id outlives a failed exec, so a retry from a different
    // interpreter is still refused.
    if (state.interpreter == -1) {
        state.interpreter = interpreter;
    } else if (interpreter != state.interpreter) {
        PyErr_SetString(
            PyExc_ImportError,
            "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    // Set from the start of exec, so an import repeated later, or re-entered while the steps run,
    // gets the same object and exec returns at once for it.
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
    // Py_Version is the running interpreter's version, with major in the top byte and minor in the
    // next; the PY_ macros are fixed at compile time. A differing micro version gives no warning.
    int major = static_cast<int>((Py_Version >> 24) & 0xFF);
    int minor = static_cast<int>((Py_Version >> 16) & 0xFF);
    if (major == PY_MAJOR_VERSION && minor == PY_MINOR_VERSION) {
        return 0;
    }
    // Returns -1 when the warning filters turn the warning into an exception, which then fails the
    // import.
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                            PY_MAJOR_VERSION, PY_MINOR_VERSION, state.full_name, "does not match", major, minor);
}

int register_in_sys_modules() {
    PyObject *modules = PyImport_GetModuleDict();  // borrowed
    Ref name = Ref::steal(PyUnicode_FromString(state.full_name));
    if (!name) {
        return -1;
    }
    // 1 keeps the existing entry, whatever object it holds; 0 goes on to insert ours; -1 is an
    // error.
    int present = PyDict_Contains(modules, name.get());
    if (present != 0) {
        return present < 0 ? -1 : 0;
    }
    return PyDict_SetItem(modules, name.get(), state.module);
}

// The values are dropped: this is an existence check, so a missing built-in fails the import
// instead of a later use.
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
    // Borrowed until exec succeeds. It is set before the steps because register_in_sys_modules and
    // a re-entrant create read it.
    state.module = module;
    state.dict = PyModule_GetDict(module);
    // An owned reference, unlike the module and its dict; exec releases it on failure.
    state.builtins = PyImport_ImportModule("builtins");
    if (state.builtins == nullptr || PyObject_SetAttrString(module, "__builtins__", state.builtins) < 0 ||
        warn_on_version_mismatch() < 0 || !Constant::create_all() || !ensure_runtime_types() ||
        register_in_sys_modules() < 0 || look_up_builtins() < 0) {
        return 1;
    }
    const ModuleSpec &spec = *state.spec;
    // Comes before the classes and imports; variables are published by address, so values set by
    // later steps still reach importers.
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
    if (spec.run_body != nullptr) {
        if (int line = spec.run_body()) {
            return line;
        }
    }
    // Created after the body has run, so the body cannot count on finding them in the namespace.
    for (const FunctionSpec *function : spec.functions) {
        Ref object = Ref::steal(new_function(*function));
        if (!object || !add_to_module(function->sig.name, object.get())) {
            return function->line;
        }
    }
    return 0;
}

void report_init_failure(int line) {
    // A step may fail without raising; returning -1 to the import system requires a pending
    // exception.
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
        if (state.module == module) {
            return 0;
        }
        // Reached when two module objects were created before either was executed: create hands
        // out the existing one only once exec has begun. The first module's state stays untouched.
        PyErr_Format(PyExc_RuntimeError, "Module '%s' has already been imported. Re-initialisation is not supported.",
                     state.name);
        report_init_failure(1);
        return -1;
    }
    int line = run_exec_steps(module);
    if (line == 0) {
        Py_INCREF(module);  // the one instance lives for the process
        return 0;
    }
    report_init_failure(line);
    // Discard the half-built module: a later import starts afresh.
    Py_CLEAR(state.builtins);
    // Both pointers are borrowed, so they are reset without a decref. Left set, create would hand
    // out a dead module.
    state.module = nullptr;
    state.dict = nullptr;
    return -1;
}

}  // namespace

// Creates no module. Only the pointers are stored, so the spec and strings must live as long as
// the process uses the module.
PyObject *module_definition(const ModuleSpec &spec, const char *name, const char *full_name, const char *source_file) {
    state.spec = &spec;
    state.name = name;
    state.full_name = full_name;
    state.source_file = source_file;
    slots[0] = {Py_mod_create, reinterpret_cast<void *>(create)};
    slots[1] = {Py_mod_exec, reinterpret_cast<void *>(exec)};
    // Our own create step turns other interpreters away with its message.
    slots[2] = {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED};
    slots[3] = {0, nullptr};
    // Size 0 because state lives outside the module object, and multi-phase initialisation rejects
    // a negative size. The method table is null since exec adds the functions.
    definition = {PyModuleDef_HEAD_INIT, name, spec.doc, 0, nullptr, slots, nullptr, nullptr, nullptr};
    return PyModuleDef_Init(&definition);
}

namespace {

// What the stub generator (tools/stubgen.py) reads besides the Python objects: the declared
// kinds and the annotations of the stubs. Built only when it asks, through ctypes.
// (kind name, class name or None, annotation or None)
PyObject *declared_type(Kind kind, PyTypeObject *const *cls, const char *annotation) {
    // cls points to a variable holding the class, so both levels are tested: no class declared, or
    // one not created yet. Null strings become None through "z".
    const char *class_name = cls != nullptr && *cls != nullptr ? (*cls)->tp_name : nullptr;
    return Py_BuildValue("(szz)", kKindNames[static_cast<int>(kind)], class_name, annotation);
}

PyObject *describe_class(const ClassSpec &cls) {
    Ref fields = Ref::steal(PyList_New(0));
    for (const Field &field : cls.fields) {
        // A failed allocation passes down as null: no list gives no type, no type gives no item,
        // and the check below returns. With no fields to loop over, the final Py_BuildValue fails
        // on the null list instead.
        Ref type = fields ? Ref::steal(declared_type(field.kind, field.cls, field.annotation)) : nullptr;
        Ref item = type
                       ? Ref::steal(Py_BuildValue("(sOO)", field.name, type.get(), field.writable ? Py_True : Py_False))
                       : nullptr;
        if (!item || PyList_Append(fields.get(), item.get()) < 0) {
            return nullptr;
        }
    }
    Ref lines = Ref::steal(PyList_New(0));
    for (const char *line : cls.stub_lines) {
        Ref text = lines ? Ref::steal(PyUnicode_FromString(line)) : nullptr;
        if (!text || PyList_Append(lines.get(), text.get()) < 0) {
            return nullptr;
        }
    }
    return Py_BuildValue("{sOsO}", "fields", fields.get(), "lines", lines.get());
}

}  // namespace

}  // namespace skelvane

// {"preamble": text or None, "classes": {name: {"fields": [(name, type, writable)], "lines": [text]}}},
// a type being (kind, class name, annotation). Called through ctypes once the module is
// imported; not part of the module's namespace.
extern "C" [[gnu::visibility("default")]] PyObject *skelvane_declarations() {
    using namespace skelvane;
    const ModuleSpec *spec = current_module().spec;
    Ref classes = Ref::steal(PyDict_New());
    if (spec == nullptr || !classes) {
        return nullptr;
    }
    // Covers the classes readied so far, hence the need to import first.
    for (const ClassSpec *cls : readied_classes()) {
        Ref described = Ref::steal(describe_class(*cls));
        if (!described || PyDict_SetItemString(classes.get(), cls->name, described.get()) < 0) {
            return nullptr;
        }
    }
    return Py_BuildValue("{szsO}", "preamble", spec->stub_preamble, "classes", classes.get());
}

// The declaration behind a function object of the frame: {"params": [(name, type)], "result":
// type}, a type as above; None for any other object.
extern "C" [[gnu::visibility("default")]] PyObject *skelvane_describe_function(PyObject *object) {
    using namespace skelvane;
    // The exact type test must precede the cast, as other objects have no spec at that offset.
    // Bound methods therefore yield None too.
    if (!Py_IS_TYPE(object, runtime_types().function)) {
        return Py_NewRef(Py_None);
    }
    const FunctionSpec &function = *reinterpret_cast<Function *>(object)->spec;
    Ref params = Ref::steal(PyList_New(0));
    // A null list skips the loop and leaves result null, so the function returns null. self is not
    // among the parameters, since the signature excludes it.
    for (int i = 0; params && i < function.sig.count; ++i) {
        const Param &param = function.sig.params[i];
        Ref type = Ref::steal(declared_type(param.kind, param.cls, param.annotation));
        Ref item = type ? Ref::steal(Py_BuildValue("(sO)", param.name, type.get())) : nullptr;
        if (!item || PyList_Append(params.get(), item.get()) < 0) {
            return nullptr;
        }
    }
    Ref result = params ? Ref::steal(declared_type(function.result, function.result_class, function.returns)) : nullptr;
    return result ? Py_BuildValue("{sOsO}", "params", params.get(), "result", result.get()) : nullptr;
}
