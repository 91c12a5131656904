// The generic half of class tables: field access, collector support, pickling and readying.
#include "classes.h"

#include "errors.h"
#include "module.h"
#include "ref.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace skelvane {

namespace {

struct FieldAccess {
    const ClassSpec *cls;
    const Field *field;
};

[[gnu::cold]] void add_field_traceback(const FieldAccess &access, const char *action, int line) {
    Ref name = Ref::steal(PyUnicode_FromFormat("%s.%s.%s.%s", current_module().spec->full_name, access.cls->name,
                                               access.field->name, action));
    if (name) {
        add_traceback(name.get(), line);
    }
}

PyObject *get_field(PyObject *self, void *closure) {
    const Field &field = *static_cast<FieldAccess *>(closure)->field;
    if (field.kind == FieldKind::Bool) {
        return PyBool_FromLong(bool_slot(self, field));
    }
    return Py_NewRef(field_value(self, field));
}

int set_field(PyObject *self, PyObject *value, void *closure) {
    const FieldAccess &access = *static_cast<FieldAccess *>(closure);
    const Field &field = *access.field;
    if (field.kind == FieldKind::Bool) {
        if (value == nullptr) {
            PyErr_SetString(PyExc_NotImplementedError, "__del__");
            add_field_traceback(access, "__del__", __LINE__);
            return -1;
        }
        int truth = PyObject_IsTrue(value);
        if (truth < 0) {
            add_field_traceback(access, "__set__", __LINE__);
            return -1;
        }
        bool_slot(self, field) = truth;
        return 0;
    }
    if (value == nullptr) {
        value = Py_None;
    }
    if (!check_field_value(field, value)) {
        add_field_traceback(access, "__set__", __LINE__);
        return -1;
    }
    replace_field(object_slot(self, field), value);
    return 0;
}

// Field indices in alphabetical order of their names: the order of the pickled state.
std::vector<int> state_order(const ClassSpec &spec) {
    std::vector<int> order(static_cast<std::size_t>(spec.field_count));
    for (int i = 0; i < spec.field_count; ++i) {
        order[static_cast<std::size_t>(i)] = i;
    }
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return std::strcmp(spec.fields[a].name, spec.fields[b].name) < 0; });
    return order;
}

// The instance dict of a Python subclass instance; null without error when there is none.
Ref instance_dict(PyObject *self) {
    if (Py_TYPE(self)->tp_dictoffset == 0) {
        return nullptr;
    }
    return Ref::steal(PyObject_GenericGetDict(self, nullptr));
}

[[gnu::cold]] void raise_bad_state(const ClassSpec &spec, Py_ssize_t size) {
    PyErr_Format(PyExc_TypeError, "invalid pickled state for %s.%s: %zd items", current_module().spec->full_name,
                 spec.name, size);
}

}  // namespace

bool check_field_value(const Field &field, PyObject *value) {
    switch (field.kind) {
    case FieldKind::Object:
    case FieldKind::Bool: return true;
    case FieldKind::Bytes: return check_exact_or_none(value, &PyBytes_Type);
    case FieldKind::Str: return check_exact_or_none(value, &PyUnicode_Type);
    case FieldKind::List: return check_exact_or_none(value, &PyList_Type);
    case FieldKind::Dict: return check_exact_or_none(value, &PyDict_Type);
    case FieldKind::Instance: return check_instance_or_none(value, *field.cls);
    }
    return true;
}

namespace class_impl {

PyObject *allocate(const ClassSpec &spec, PyTypeObject *type) {
    PyObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) {
        init_fields(spec, self);
    }
    return self;
}

int traverse_fields(const ClassSpec &spec, PyObject *self, visitproc visit, void *arg) {
    for (int i = 0; i < spec.field_count; ++i) {
        const Field &field = spec.fields[i];
        if (field.kind != FieldKind::Bool) {
            Py_VISIT(object_slot(self, field));
        }
    }
    return 0;
}

PyObject *reduce(const ClassSpec &spec, PyObject *self) {
    Ref dict = instance_dict(self);
    if (!dict && PyErr_Occurred()) {
        return nullptr;
    }
    Ref state = Ref::steal(PyTuple_New(spec.field_count + (dict ? 1 : 0)));
    if (!state) {
        return nullptr;
    }
    Py_ssize_t position = 0;
    for (int index : state_order(spec)) {
        const Field &field = spec.fields[index];
        PyObject *value = field.kind == FieldKind::Bool ? PyBool_FromLong(bool_slot(self, field))
                                                         : Py_NewRef(field_value(self, field));
        PyTuple_SET_ITEM(state.get(), position++, value);
    }
    if (dict) {
        PyTuple_SET_ITEM(state.get(), position, dict.release());
    }
    Ref copyreg = Ref::steal(PyImport_ImportModule("copyreg"));
    Ref new_object = copyreg ? Ref::steal(PyObject_GetAttrString(copyreg.get(), "__newobj__")) : nullptr;
    if (!new_object) {
        return nullptr;
    }
    return Py_BuildValue("(O(O)O)", new_object.get(), reinterpret_cast<PyObject *>(Py_TYPE(self)), state.get());
}

// Every value is checked before any field changes: a bad state leaves the object as it was.
PyObject *set_state(const ClassSpec &spec, PyObject *self, PyObject *state) {
    if (!check_exact_or_none(state, &PyTuple_Type)) {
        return nullptr;
    }
    if (state == Py_None) {
        raise_bad_state(spec, 0);
        return nullptr;
    }
    Py_ssize_t size = PyTuple_GET_SIZE(state);
    if (size != spec.field_count && size != spec.field_count + 1) {
        raise_bad_state(spec, size);
        return nullptr;
    }
    std::vector<int> order = state_order(spec);
    std::vector<int> truths(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Field &field = spec.fields[order[i]];
        PyObject *value = PyTuple_GET_ITEM(state, static_cast<Py_ssize_t>(i));
        if (field.kind == FieldKind::Bool) {
            truths[i] = PyObject_IsTrue(value);
            if (truths[i] < 0) {
                return nullptr;
            }
        } else if (!check_field_value(field, value)) {
            return nullptr;
        }
    }
    Ref dict;
    if (size > spec.field_count) {
        PyObject *extra = PyTuple_GET_ITEM(state, spec.field_count);
        if (!PyDict_Check(extra)) {
            raise_expected("dict", extra);
            return nullptr;
        }
        dict = instance_dict(self);
        if (!dict) {
            if (!PyErr_Occurred()) {
                raise_bad_state(spec, size);
            }
            return nullptr;
        }
    }
    Ref keep_state = Ref::borrow(state);  // releasing old fields may run code
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Field &field = spec.fields[order[i]];
        if (field.kind == FieldKind::Bool) {
            bool_slot(self, field) = truths[i];
        } else {
            replace_field(object_slot(self, field), PyTuple_GET_ITEM(state, static_cast<Py_ssize_t>(i)));
        }
    }
    if (dict && PyDict_Update(dict.get(), PyTuple_GET_ITEM(state, spec.field_count)) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

int init(const ClassSpec &spec, PyObject *self, PyObject *args, PyObject *kwargs) {
    const FunctionSpec &init = *spec.init;
    PyObject *parsed[kMaxParams];
    Ref result;
    if (parse_arguments(init.sig, args, kwargs, parsed)) {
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
    if (!positional || (kwnames != nullptr && !keywords)) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        PyTuple_SET_ITEM(positional.get(), i, Py_NewRef(args[i]));
    }
    for (Py_ssize_t i = 0; kwnames != nullptr && i < PyTuple_GET_SIZE(kwnames); ++i) {
        if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) {
            return nullptr;
        }
    }
    return PyType_Type.tp_call(type, positional.get(), keywords.get());
}

void add_init_traceback(const ClassSpec &spec) {
    Ref name = Ref::steal(PyUnicode_FromFormat("%s.%s.__init__", current_module().spec->full_name, spec.name));
    if (name) {
        add_traceback(name.get(), spec.init->line);
    }
}

bool ready(const ClassSpec &spec, const PyType_Slot *generic_slots, const FunctionSpec *reduce_spec,
           const FunctionSpec *set_state_spec) {
    // These tables live as long as the class: for the process.
    auto *type_name = new std::string(std::string(current_module().spec->full_name) + "." + spec.name);
    auto *accessors = new std::vector<FieldAccess>();
    auto *getset = new std::vector<PyGetSetDef>();
    accessors->reserve(static_cast<std::size_t>(spec.field_count));
    for (int i = 0; i < spec.field_count; ++i) {
        const Field &field = spec.fields[i];
        accessors->push_back({&spec, &field});
        getset->push_back({field.name, get_field, field.writable ? set_field : nullptr, nullptr, &accessors->back()});
    }
    getset->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

    std::vector<PyType_Slot> slots;
    for (const PyType_Slot *slot = generic_slots; slot->slot != 0; ++slot) {
        bool collector = slot->slot == Py_tp_traverse || slot->slot == Py_tp_clear;
        bool construction = slot->slot == Py_tp_init || slot->slot == Py_tp_vectorcall;
        if ((collector && !spec.gc) || (construction && spec.init == nullptr)) {
            continue;
        }
        slots.push_back(*slot);
    }
    for (const PyType_Slot *slot = spec.slots; slot != nullptr && slot->slot != 0; ++slot) {
        slots.push_back(*slot);
    }
    slots.push_back({Py_tp_getset, getset->data()});
    if (spec.doc != nullptr) {
        slots.push_back({Py_tp_doc, const_cast<char *>(spec.doc)});
    }
    slots.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE;
    if (spec.gc) {
        flags |= Py_TPFLAGS_HAVE_GC;
    }
    PyType_Spec type_spec = {type_name->c_str(), static_cast<int>(spec.basicsize), 0, flags, slots.data()};
    Ref type = Ref::steal(PyType_FromSpec(&type_spec));
    if (!type) {
        return false;
    }
    // Kept in *spec.type for the process.
    auto *cls = reinterpret_cast<PyTypeObject *>(type.release());
    *spec.type = cls;
    Ref dict = Ref::steal(PyType_GetDict(cls));

    auto put = [&](const FunctionSpec &function) {
        Ref object = Ref::steal(new_function(function, spec.name));
        if (object && function.binding == Binding::Static) {
            object = Ref::steal(PyStaticMethod_New(object.get()));
        }
        return object && PyDict_SetItemString(dict.get(), function.sig.name, object.get()) == 0;
    };
    if (spec.init != nullptr && !put(*spec.init)) {
        return false;
    }
    for (int i = 0; i < spec.method_count; ++i) {
        if (!put(*spec.methods[i])) {
            return false;
        }
    }
    if (!put(*reduce_spec) || !put(*set_state_spec)) {
        PyErr_Format(PyExc_RuntimeError, "Unable to initialize pickling for %.200s", cls->tp_name);
        return false;
    }
    if (spec.native_methods != nullptr) {
        auto *capsule_name = new std::string(*type_name + ".__native_methods__");
        Ref capsule = Ref::steal(
            PyCapsule_New(const_cast<void *>(spec.native_methods), capsule_name->c_str(), nullptr));
        if (!capsule || PyDict_SetItemString(dict.get(), "__native_methods__", capsule.get()) < 0) {
            return false;
        }
    }
    PyType_Modified(cls);
    return add_to_module(spec.name, reinterpret_cast<PyObject *>(cls));
}

}  // namespace class_impl

}  // namespace skelvane
