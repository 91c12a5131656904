// The generic half of class tables: field access, collector support, pickling and readying.
#include "classes.h"

#include "errors.h"
#include "imports.h"
#include "module_state.h"
#include "ref.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

namespace skelvane {

namespace {

// Bound once per process when the first class is readied: what pickles restore instances with.
PyObject *copyreg_newobj = nullptr;

// What the closure pointer of a getset entry leads to. The getter needs just the field; the setter
// also needs the class, to name it in a traceback.
struct FieldAccess {
    const ClassSpec *cls;
    const Field *field;
};

// With an action the entry reads like "pkg.mod.Headers.name.__set__", without one it ends at the
// member. If the name can't be built, the entry is left out and the function still returns
// normally.
[[gnu::cold]] void add_member_traceback(const ClassSpec &spec, const char *member, const char *action, int line) {
    Ref name = Ref::steal(action != nullptr ? PyUnicode_FromFormat("%s.%s.%s.%s", current_module().full_name,
                                                                   spec.name, member, action)
                                            : PyUnicode_FromFormat("%s.%s.%s", current_module().full_name,
                                                                   spec.name, member));
    if (name) {
        add_traceback(name.get(), line);
    }
}

// The Python value of a field.
PyObject *read_field(PyObject *self, const Field &field) {
    // Each branch gives a new reference, so the getter can return it as is and reduce can hand it
    // to a tuple. An object slot that is still null reads as None.
    switch (field.kind) {
    case FieldKind::Bool: return PyBool_FromLong(native_slot<int>(self, field));
    case FieldKind::Int: return PyLong_FromLong(native_slot<int>(self, field));
    case FieldKind::Int64: return PyLong_FromLongLong(native_slot<std::int64_t>(self, field));
    default: return Py_NewRef(field_value(self, field));
    }
}

// A native field's value converted from `value`; false with the interpreter's error.
struct NativeValue {
    // Wide enough for each native kind, so set_state can keep converted values of different kinds
    // in one array.
    std::int64_t number = 0;
};

bool convert_native(const Field &field, PyObject *value, NativeValue &out) {
    switch (field.kind) {
    case FieldKind::Bool: {
        // Takes an object of whatever type by its truth: [] stores 0 and "x" stores 1. A result of
        // -1 means that the truth test itself raised.
        int truth = PyObject_IsTrue(value);
        out.number = truth;
        return truth >= 0;
    }
    case FieldKind::Int: {
        int number = PyLong_AsInt(value);
        out.number = number;
        // -1 is both a legal value and the error mark, so only a pending exception tells them
        // apart: assigning -1 succeeds, while 2**40 overflows an int and fails.
        return number != -1 || !PyErr_Occurred();
    }
    case FieldKind::Int64: {
        long long number = PyLong_AsLongLong(value);
        out.number = number;
        return number != -1 || !PyErr_Occurred();
    }
    default: return true;
    }
}

void store_native(PyObject *self, const Field &field, NativeValue value) {
    // The slot's width must match the layout: writing eight bytes into an int field would
    // overwrite its neighbour. The narrowing below loses nothing, as convert_native produced the
    // number from an int.
    if (field.kind == FieldKind::Int64) {
        native_slot<std::int64_t>(self, field) = value.number;
    } else {
        native_slot<int>(self, field) = static_cast<int>(value.number);
    }
}

PyObject *get_field(PyObject *self, void *closure) {
    return read_field(self, *static_cast<FieldAccess *>(closure)->field);
}

int set_field(PyObject *self, PyObject *value, void *closure) {
    const FieldAccess &access = *static_cast<FieldAccess *>(closure);
    const Field &field = *access.field;
    if (!holds_object(field)) {
        NativeValue converted;
        // The interpreter passes null for `del obj.field`. A native slot has no empty state, so
        // deletion is refused here, whereas an object field goes back to None below.
        if (value == nullptr) {
            PyErr_SetString(PyExc_NotImplementedError, "__del__");
            add_member_traceback(*access.cls, field.name, "__del__", __LINE__);
            return -1;
        }
        // Conversion goes to a local first, so a failed assignment leaves the old number in place.
        if (!convert_native(field, value, converted)) {
            add_member_traceback(*access.cls, field.name, "__set__", __LINE__);
            return -1;
        }
        store_native(self, field, converted);
        return 0;
    }
    if (value == nullptr) {
        value = Py_None;
    }
    // The None put in for a deletion passes through the same check as an assigned value.
    if (!check_field_value(field, value)) {
        add_member_traceback(*access.cls, field.name, "__set__", __LINE__);
        return -1;
    }
    replace_field(object_slot(self, field), value);
    return 0;
}

// The instance dict of a Python subclass instance; null without error when there is none.
Ref instance_dict(PyObject *self) {
    // Callers get null both here and on failure, so they must look at PyErr_Occurred to tell the
    // two apart.
    if (Py_TYPE(self)->tp_dictoffset == 0) {
        return nullptr;
    }
    // Creates the dict if the instance has none yet, so an instance whose class supports one
    // yields a dict even when no attribute was set.
    return Ref::steal(PyObject_GenericGetDict(self, nullptr));
}

[[gnu::cold]] void raise_bad_state(const ClassSpec &spec, Py_ssize_t size) {
    PyErr_Format(PyExc_TypeError, "invalid pickled state for %s: %zd items", (*spec.type)->tp_name, size);
}

// The fields in alphabetical order of their names (a base's included).
bool order_state(const ClassSpec &spec, ClassRuntime &runtime) {
    int count = 0;
    for_each_field(spec, [&](const Field &) { ++count; });
    // Checked before anything is stored, because state_order and the natives array in set_state
    // both have exactly kMaxFields places.
    if (count > kMaxFields) {
        PyErr_Format(PyExc_SystemError, "%s has %d fields, more than the %d a class may have", spec.name, count,
                     kMaxFields);
        return false;
    }
    runtime.field_count = 0;
    for_each_field(spec, [&](const Field &field) {
        int at = runtime.field_count++;
        // Insertion sort: larger names move up one place until the new one fits. With "b" stored
        // and "a" arriving, "b" moves to index 1 and "a" lands at 0. Pickles depend on this order,
        // since the state tuple carries values without names.
        while (at > 0 && std::strcmp(runtime.state_order[at - 1]->name, field.name) > 0) {
            runtime.state_order[at] = runtime.state_order[at - 1];
            --at;
        }
        runtime.state_order[at] = &field;
    });
    return true;
}

// Tables of a class live as long as the class, for the process: PyMem memory, never freed.
template <typename T>
T *table_of(std::size_t count) {
    // Zeroed memory, which ready relies on: the extra last entry of the getset table is its
    // terminator without being written.
    return static_cast<T *>(PyMem_Calloc(count, sizeof(T)));
}

}  // namespace

bool check_field_value(const Field &field, PyObject *value) {
    switch (field.kind) {
    case FieldKind::Bytes: return check_exact_or_none(value, &PyBytes_Type);
    case FieldKind::Str: return check_exact_or_none(value, &PyUnicode_Type);
    case FieldKind::List: return check_exact_or_none(value, &PyList_Type);
    case FieldKind::Dict: return check_exact_or_none(value, &PyDict_Type);
    case FieldKind::Instance: return check_instance_or_none(value, *field.cls);
    default: return true;
    }
}

// Returns null, and fail_status returns -1, so a failing slot can return the call directly with
// the exception still pending.
std::nullptr_t fail(const ClassSpec &spec, const char *member, int line) {
    add_member_traceback(spec, member, nullptr, line);
    return nullptr;
}

int fail_status(const ClassSpec &spec, const char *member, int line) {
    add_member_traceback(spec, member, nullptr, line);
    return -1;
}

namespace class_impl {

// The path for subclasses and for an empty free list. Fields are filled at once, so an instance is
// valid even if __init__ never runs, as when a pickle restores it.
PyObject *allocate(const ClassSpec &spec, PyTypeObject *type) {
    PyObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) {
        init_fields(spec, self);
    }
    return self;
}

int traverse_fields(const ClassSpec &spec, PyObject *self, visitproc visit, void *arg) {
    int status = 0;
    for_each_field(spec, [&](const Field &field) {
        // The walk over the fields can't be broken off, so a nonzero status from visit makes the
        // remaining ones no-ops and is returned unchanged. Native fields hold no references to
        // report.
        if (status == 0 && holds_object(field)) {
            PyObject *value = object_slot(self, field);
            status = value != nullptr ? visit(value, arg) : 0;
        }
    });
    return status;
}

PyObject *reduce(const ClassRuntime &runtime, PyObject *self) {
    Ref dict = instance_dict(self);
    if (!dict && PyErr_Occurred()) {
        return nullptr;
    }
    // One place per field, plus a last one for the instance dict: three fields give a tuple of 3,
    // or of 4 when there is a dict. set_state accepts exactly these two sizes.
    Ref state = Ref::steal(PyTuple_New(runtime.field_count + (dict ? 1 : 0)));
    if (!state) {
        return nullptr;
    }
    for (int i = 0; i < runtime.field_count; ++i) {
        PyObject *value = read_field(self, *runtime.state_order[i]);
        if (value == nullptr) {
            return nullptr;
        }
        // The tuple takes over the reference from read_field. Leaving early with places still
        // unfilled is fine, as a tuple may be released with null items.
        PyTuple_SET_ITEM(state.get(), i, value);
    }
    if (dict) {
        PyTuple_SET_ITEM(state.get(), runtime.field_count, dict.release());
    }
    // The result is (__newobj__, (type,), state). Using the object's actual type lets a subclass
    // come back as itself, and __newobj__ calls only __new__, so __init__ is not run on restoring.
    return Py_BuildValue("(O(O)O)", copyreg_newobj, reinterpret_cast<PyObject *>(Py_TYPE(self)), state.get());
}

// Every value is checked before any field changes: a bad state leaves the object as it was.
PyObject *set_state(const ClassSpec &spec, const ClassRuntime &runtime, PyObject *self, PyObject *state) {
    if (!check_exact_or_none(state, &PyTuple_Type)) {
        return nullptr;
    }
    int count = runtime.field_count;
    Py_ssize_t size = state == Py_None ? 0 : PyTuple_GET_SIZE(state);
    // None gets through the check above but is no valid state; it is reported as 0 items.
    if (state == Py_None || (size != count && size != count + 1)) {
        raise_bad_state(spec, size);
        return nullptr;
    }
    // Indexed like the state tuple. Entries at object fields stay unused.
    NativeValue natives[kMaxFields];
    for (int i = 0; i < count; ++i) {
        const Field &field = *runtime.state_order[i];
        PyObject *value = PyTuple_GET_ITEM(state, i);
        // Native values are converted here and kept, because a conversion can fail and must not be
        // repeated once fields have begun to change.
        if (holds_object(field) ? !check_field_value(field, value) : !convert_native(field, value, natives[i])) {
            return nullptr;
        }
    }
    Ref dict;
    if (size > count) {
        PyObject *extra = PyTuple_GET_ITEM(state, count);
        if (!PyDict_Check(extra)) {
            raise_expected("dict", extra);
            return nullptr;
        }
        dict = instance_dict(self);
        if (!dict) {
            // No exception means that the instance's class has no dict at all, so a state with an
            // extra item doesn't fit it.
            if (!PyErr_Occurred()) {
                raise_bad_state(spec, size);
            }
            return nullptr;
        }
    }
    Ref keep_state = Ref::borrow(state);  // releasing old fields may run code
    for (int i = 0; i < count; ++i) {
        const Field &field = *runtime.state_order[i];
        if (holds_object(field)) {
            replace_field(object_slot(self, field), PyTuple_GET_ITEM(state, i));
        } else {
            store_native(self, field, natives[i]);
        }
    }
    // Merges into the existing dict: attributes that the state doesn't mention are kept.
    if (dict && PyDict_Update(dict.get(), PyTuple_GET_ITEM(state, count)) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

int init(const ClassSpec &spec, PyObject *self, PyObject *args, PyObject *kwargs) {
    const FunctionSpec &init = *spec.init;
    PyObject *parsed[kMaxParams];
    Ref result;
    if (parse_arguments(init.sig, args, kwargs, parsed)) {
        // The body's result counts only as a sign of success; the object is released when this
        // function returns.
        result = Ref::steal(init.body(self, parsed));
    }
    if (result) {
        return 0;
    }
    add_init_traceback(spec);
    return -1;
}

PyObject *construct_subclass(PyObject *type, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    // The usual __new__ and __init__ protocol, overrides included.
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    Ref positional = Ref::steal(PyTuple_New(nargs));
    Ref keywords = Ref::steal(kwnames != nullptr ? PyDict_New() : nullptr);
    // Null keywords are normal when the call had none, so they count as a failure only if names
    // were given.
    if (!positional || (kwnames != nullptr && !keywords)) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        // The arguments are borrowed from the caller while the tuple steals what it is given,
        // hence the new reference.
        PyTuple_SET_ITEM(positional.get(), i, Py_NewRef(args[i]));
    }
    for (Py_ssize_t i = 0; kwnames != nullptr && i < PyTuple_GET_SIZE(kwnames); ++i) {
        // Keyword values follow the positional ones in the same array: for C(1, 2, x=3), nargs is
        // 2 and the value of x is args[2].
        if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) {
            return nullptr;
        }
    }
    // Goes to type's own tp_call directly, since a call through the class's vectorcall slot would
    // lead back here.
    return PyType_Type.tp_call(type, positional.get(), keywords.get());
}

void add_init_traceback(const ClassSpec &spec) { add_member_traceback(spec, "__init__", nullptr, spec.init->line); }

bool ready(const ClassSpec &spec, ClassRuntime &runtime, const PyType_Slot *generic_slots,
           const FunctionSpec *reduce_spec, const FunctionSpec *set_state_spec) {
    if (copyreg_newobj == nullptr) {
        Ref copyreg = Ref::steal(PyImport_ImportModule("copyreg"));
        copyreg_newobj = copyreg ? PyObject_GetAttrString(copyreg.get(), "__newobj__") : nullptr;  // kept
        if (copyreg_newobj == nullptr) {
            return false;
        }
    }
    if (!order_state(spec, runtime)) {
        return false;
    }
    const char *module = current_module().full_name;
    // The separating dot and the final zero are the two ones: "pkg.mod" and "Headers" need 7 + 1 +
    // 7 + 1 = 16 bytes.
    std::size_t name_size = std::strlen(module) + 1 + std::strlen(spec.name) + 1;
    char *type_name = table_of<char>(name_size);
    auto *accessors = table_of<FieldAccess>(spec.fields.size());
    // The type's descriptors keep pointing into this table and, through the closures, into
    // accessors, so neither may be a local. Base fields are absent because the base class already
    // provides their attributes.
    auto *getset = table_of<PyGetSetDef>(spec.fields.size() + 1);
    if (type_name == nullptr || accessors == nullptr || getset == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    PyOS_snprintf(type_name, name_size, "%s.%s", module, spec.name);
    std::size_t count = 0;
    for (const Field &field : spec.fields) {
        accessors[count] = {&spec, &field};
        // A null setter makes the attribute read-only from Python.
        getset[count] = {field.name, get_field, field.writable ? set_field : nullptr, nullptr, &accessors[count]};
        ++count;
    }

    PyType_Slot slots[24];
    std::size_t wanted = 3;  // getset, doc and the end
    for (const PyType_Slot *list : {generic_slots, spec.slots}) {
        for (const PyType_Slot *slot = list; slot != nullptr && slot->slot != 0; ++slot) {
            ++wanted;
        }
    }
    // An upper bound, as generic slots skipped below are counted too. Testing it before the array
    // is filled keeps the writes below within its 24 places, which leaves 21 for the two lists
    // together.
    if (wanted > std::size(slots)) {
        PyErr_Format(PyExc_SystemError, "%s has more slots than the %zu a class may have", spec.name, std::size(slots));
        return false;
    }
    std::size_t used = 0;
    for (const PyType_Slot *slot = generic_slots; slot->slot != 0; ++slot) {
        bool collector = slot->slot == Py_tp_traverse || slot->slot == Py_tp_clear;
        bool construction = slot->slot == Py_tp_init || slot->slot == Py_tp_vectorcall;
        // Collector slots go only with the GC flag set below. Construction slots read spec.init
        // without a null test, so they must not be installed for a class that has none.
        if ((collector && !spec.gc) || (construction && spec.init == nullptr)) {
            continue;
        }
        slots[used++] = *slot;
    }
    for (const PyType_Slot *slot = spec.slots; slot != nullptr && slot->slot != 0; ++slot) {
        slots[used++] = *slot;
    }
    slots[used++] = {Py_tp_getset, getset};
    if (spec.doc != nullptr) {
        slots[used++] = {Py_tp_doc, const_cast<char *>(spec.doc)};
    }
    slots[used] = {0, nullptr};

    // Python code may subclass the class but not set attributes on it, which is why the methods
    // below are written straight into its dict.
    unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE;
    if (spec.gc) {
        flags |= Py_TPFLAGS_HAVE_GC;
    }
    PyType_Spec type_spec = {type_name, static_cast<int>(spec.basicsize), 0, flags, slots};
    // The base's type pointer is read here, so the base must have been readied earlier.
    PyObject *base = spec.base != nullptr ? reinterpret_cast<PyObject *>(*spec.base->type) : nullptr;
    Ref type = Ref::steal(PyType_FromSpecWithBases(&type_spec, base));
    if (!type) {
        return false;
    }
    // Kept in *spec.type for the process.
    auto *cls = reinterpret_cast<PyTypeObject *>(type.release());
    *spec.type = cls;
    Ref dict = Ref::steal(PyType_GetDict(cls));

    // Wraps a function and stores it under its Python name. A static one needs the staticmethod
    // object, or access through an instance would bind that instance as first argument.
    auto put = [&](const FunctionSpec &function) {
        Ref object = Ref::steal(new_function(function, spec.name));
        if (object && function.binding == Binding::Static) {
            object = Ref::steal(PyStaticMethod_New(object.get()));
        }
        return object && PyDict_SetItemString(dict.get(), function.sig.name, object.get()) == 0;
    };
    // Replaces the wrapper that type creation derived from the init slot. The slot itself is
    // unaffected by a direct write to the dict.
    if (spec.init != nullptr && !put(*spec.init)) {
        return false;
    }
    for (const FunctionSpec *method : spec.methods) {
        if (!put(*method)) {
            return false;
        }
    }
    if (!put(*reduce_spec) || !put(*set_state_spec)) {
        PyErr_Format(PyExc_RuntimeError, "Unable to initialize pickling for %.200s", cls->tp_name);
        return false;
    }
    if (spec.native_methods != nullptr) {
        // name_size already counts the final zero, so only the dot and the attribute name are
        // added.
        std::size_t capsule_size = name_size + 1 + std::strlen(kNativeMethods);
        char *capsule_name = table_of<char>(capsule_size);
        if (capsule_name == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        PyOS_snprintf(capsule_name, capsule_size, "%s.%s", type_name, kNativeMethods);
        // A capsule keeps the name pointer without copying it, so the name has to outlive it.
        // There is no destructor, as the capsule doesn't own the method table.
        Ref capsule = Ref::steal(PyCapsule_New(const_cast<void *>(spec.native_methods), capsule_name, nullptr));
        if (!capsule || PyDict_SetItemString(dict.get(), kNativeMethods, capsule.get()) < 0) {
            return false;
        }
    }
    // The dict was changed behind the type's back, so cached attribute lookups have to be dropped.
    PyType_Modified(cls);
    return add_to_module(spec.name, reinterpret_cast<PyObject *>(cls));
}

}  // namespace class_impl

}  // namespace skelvane
