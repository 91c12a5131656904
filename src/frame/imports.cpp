// Binding a module's declared imports and publishing its exports.
#include "imports.h"

#include "errors.h"
#include "module_state.h"
#include "ref.h"

namespace skelvane {

namespace {

// Resolves the import tables against other modules and publishes this module's own entries, with a
// false result meaning that an exception is set. Classes are checked by instance size and, where
// asked, for a native method table; functions are found in the other module's `kNativeEntries`
// dict and checked by prototype text. Each binder stores its pointers only after its checks have
// passed. The tables are walked in order and stop at the first failure, which leaves earlier
// bindings in place, so the binders are written to be run again.
bool bind_class(const ClassImport &wanted) {
    const char *importer = current_module().full_name;
    Ref module = Ref::steal(PyImport_ImportModule(wanted.module));
    if (!module) {
        return false;
    }
    Ref found = Ref::steal(PyObject_GetAttrString(module.get(), wanted.name));
    if (!found) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "module '%s' has no class '%s' (imported by %s)", wanted.module, wanted.name,
                     importer);
        return false;
    }
    if (!PyType_Check(found.get())) {
        PyErr_Format(PyExc_TypeError, "%s.%s is not a type object (imported by %s)", wanted.module, wanted.name,
                     importer);
        return false;
    }
    auto *type = reinterpret_cast<PyTypeObject *>(found.get());
    auto size = static_cast<Py_ssize_t>(wanted.size);
    // Smaller instances are refused because native code using the layout would reach past their
    // end; larger ones only bring a warning. For a layout of 64 bytes, 56 fails, 64 passes
    // silently and 72 warns.
    if (type->tp_basicsize < size) {
        PyErr_Format(PyExc_ValueError, "%s.%s has instances of %zd bytes, fewer than the %zd bytes %s was built for",
                     wanted.module, wanted.name, type->tp_basicsize, size, importer);
        return false;
    }
    // The result is negative when the warning is turned into an exception, and the import then
    // fails with it.
    if (type->tp_basicsize > size &&
        PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                         "%s.%s has instances of %zd bytes, more than the %zd bytes %s was built for", wanted.module,
                         wanted.name, type->tp_basicsize, size, importer) < 0) {
        return false;
    }
    if (wanted.has_table) {
        // Only the class's own dict is searched, so a table inherited from a base class does not
        // count.
        Ref dict = Ref::steal(PyType_GetDict(type));
        PyObject *capsule = nullptr;
        if (!dict || PyDict_GetItemStringRef(dict.get(), kNativeMethods, &capsule) < 0) {
            return false;
        }
        Ref held = Ref::steal(capsule);
        if (!held) {
            PyErr_Format(PyExc_ImportError, "%s.%s publishes no native method table (imported by %s)", wanted.module,
                         wanted.name, importer);
            return false;
        }
        // An object that is not a capsule gives null here with an exception set, which fails the
        // import.
        void *table = PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule));
        if (table == nullptr) {
            return false;
        }
        if (wanted.methods != nullptr) {
            *wanted.methods = table;
        }
    }
    if (wanted.type != nullptr) {
        // Kept for the process; an import that failed and runs again replaces what it bound.
        Py_XSETREF(*wanted.type, reinterpret_cast<PyTypeObject *>(found.release()));
    }
    return true;
}

bool bind_function(const FunctionImport &wanted) {
    if (wanted.entry != nullptr && *wanted.entry != nullptr) {
        return true;  // a pointer already obtained is not imported again
    }
    Ref module = Ref::steal(PyImport_ImportModule(wanted.module));
    if (!module) {
        return false;
    }
    Ref entries;
    if (optional_attribute(module.get(), kNativeEntries, entries) < 0) {
        return false;
    }
    PyObject *capsule = nullptr;
    // A missing dict, an object that is not a dict and a missing name all leave `capsule` null and
    // end in the same ImportError below.
    if (entries && PyDict_Check(entries.get()) && PyDict_GetItemStringRef(entries.get(), wanted.name, &capsule) < 0) {
        return false;
    }
    Ref held = Ref::steal(capsule);
    if (!held) {
        PyErr_Format(PyExc_ImportError, "%s does not export %s", wanted.module, wanted.name);
        return false;
    }
    const char *prototype = PyCapsule_CheckExact(capsule) ? PyCapsule_GetName(capsule) : nullptr;
    // Compared by content, since the two texts come from different modules. An entry published as
    // "object(object)" is refused where "object(object, int)" is wanted, before its pointer can be
    // called with the wrong arguments.
    if (prototype == nullptr || std::string_view(prototype) != wanted.prototype) {
        PyErr_Format(PyExc_TypeError, "%s.%s has the prototype '%s', expected '%s'", wanted.module, wanted.name,
                     prototype != nullptr ? prototype : "", wanted.prototype);
        return false;
    }
    void *entry = PyCapsule_GetPointer(capsule, prototype);
    if (entry == nullptr) {
        return false;
    }
    if (wanted.entry != nullptr) {
        *wanted.entry = entry;
    }
    return true;
}

bool bind_module_global(const ModuleImport &wanted) {
    Ref value = Ref::steal(PyImport_ImportModule(wanted.module));
    if (value && wanted.attribute != nullptr) {
        value = Ref::steal(PyObject_GetAttrString(value.get(), wanted.attribute));
    }
    // An empty `value` covers both a failed import and a failed attribute lookup; either has set
    // its exception.
    if (!value || !add_to_module(wanted.global, value.get())) {
        return false;
    }
    // Done after the global is in place, so a failure above leaves the kept pointer as it was.
    if (wanted.keep != nullptr) {
        replace_field(*wanted.keep, value.get());
    }
    return true;
}

}  // namespace

bool publish_exports(std::span<const Export> exports) {
    if (exports.empty()) {
        return true;
    }
    Ref entries = Ref::steal(PyDict_New());
    if (!entries) {
        return false;
    }
    // The capsule keeps the pointer to the prototype text without copying it, so that text must
    // outlive the capsule. The dict is added to the module only when complete, so a failure
    // publishes nothing.
    for (const Export &entry : exports) {
        Ref capsule = Ref::steal(PyCapsule_New(entry.pointer, entry.prototype, nullptr));
        if (!capsule || PyDict_SetItemString(entries.get(), entry.name, capsule.get()) < 0) {
            return false;
        }
    }
    return add_to_module(kNativeEntries, entries.get());
}

// On a second run after a failure, classes are looked up and checked again, while functions whose
// entry is already filled are skipped.
bool bind_imports(std::span<const ClassImport> classes, std::span<const FunctionImport> functions) {
    for (const ClassImport &wanted : classes) {
        if (!bind_class(wanted)) {
            return false;
        }
    }
    for (const FunctionImport &wanted : functions) {
        if (!bind_function(wanted)) {
            return false;
        }
    }
    return true;
}

bool bind_module_globals(std::span<const ModuleImport> imports) {
    for (const ModuleImport &wanted : imports) {
        if (!bind_module_global(wanted)) {
            return false;
        }
    }
    return true;
}

}  // namespace skelvane
