// A class is a table: fields, methods and slots declared once; the frame derives attribute
// access with its type rules, garbage-collector support, pickling, the constructor and the
// published native method table.
#pragma once
#include "function.h"
#include "python.h"
#include "ref.h"

#include <cstddef>
#include <cstdint>

namespace skelvane {

// How a field is declared, which decides what assignment and unpickling accept.
enum class FieldKind : std::uint8_t {
    Object,    // anything
    Bytes,     // exactly bytes, or None
    Str,       // exactly str, or None
    List,      // exactly list, or None
    Dict,      // exactly dict, or None
    Instance,  // an instance of `cls` (subclasses too), or None
    Bool,      // a truth value, stored as a native int
};

struct Field {
    const char *name;
    std::size_t offset;  // PyObject* slot, or int for FieldKind::Bool
    FieldKind kind;
    bool writable = true;
    PyTypeObject *const *cls = nullptr;  // FieldKind::Instance
};

struct ClassSpec {
    const char *name;  // "Headers": the type name is "<module>.<name>"
    const char *doc;
    std::size_t basicsize;
    const Field *fields;
    int field_count;
    const FunctionSpec *init;  // __init__, or null for none
    const FunctionSpec *const *methods;
    int method_count;
    const PyType_Slot *slots;   // class-specific slots, zero-terminated, may be null
    const void *native_methods;  // stored after the object header and published; may be null
    PyTypeObject **type;         // receives the class
    bool gc = true;
    // Frees native state that an instance keeps beside its fields (no Python references); may be null.
    void (*release_native)(PyObject *self) = nullptr;
};

// Offset of the native method table pointer in an instance of a class that has one.
inline constexpr std::size_t kNativeMethodsOffset = sizeof(PyObject);

inline PyObject *&object_slot(PyObject *self, const Field &field) {
    return *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + field.offset);
}

inline int &bool_slot(PyObject *self, const Field &field) {
    return *reinterpret_cast<int *>(reinterpret_cast<char *>(self) + field.offset);
}

// The stored value of an object field, never null.
inline PyObject *field_value(PyObject *self, const Field &field) {
    PyObject *value = object_slot(self, field);
    return value != nullptr ? value : Py_None;
}

// Checks a value against a field's declared type (TypeError with the usual messages).
bool check_field_value(const Field &field, PyObject *value);

// The fresh state of an instance: the method table, None in object fields, false in truth
// fields. Inline, so that a class's own slots unroll it over its constant field table.
inline void init_fields(const ClassSpec &spec, PyObject *self) {
    if (spec.native_methods != nullptr) {
        *reinterpret_cast<const void **>(reinterpret_cast<char *>(self) + kNativeMethodsOffset) = spec.native_methods;
    }
    for (int i = 0; i < spec.field_count; ++i) {
        const Field &field = spec.fields[i];
        if (field.kind == FieldKind::Bool) {
            bool_slot(self, field) = 0;
        } else {
            object_slot(self, field) = Py_None;  // immortal: no reference to take
        }
    }
}

inline void release_fields(const ClassSpec &spec, PyObject *self) {
    for (int i = 0; i < spec.field_count; ++i) {
        const Field &field = spec.fields[i];
        if (field.kind != FieldKind::Bool) {
            // None rather than null: code that runs later (finalizers) still sees a valid field.
            replace_field(object_slot(self, field), Py_None);
        }
    }
}

// Generic implementations the per-class slots below forward to.
namespace class_impl {
PyObject *allocate(const ClassSpec &spec, PyTypeObject *type);
int traverse_fields(const ClassSpec &spec, PyObject *self, visitproc visit, void *arg);
PyObject *reduce(const ClassSpec &spec, PyObject *self);
PyObject *set_state(const ClassSpec &spec, PyObject *self, PyObject *state);
int init(const ClassSpec &spec, PyObject *self, PyObject *args, PyObject *kwargs);
PyObject *construct_subclass(PyObject *type, PyObject *const *args, size_t nargsf, PyObject *kwnames);
[[gnu::cold]] void add_init_traceback(const ClassSpec &spec);
bool ready(const ClassSpec &spec, const PyType_Slot *generic_slots, const FunctionSpec *reduce_spec,
           const FunctionSpec *set_state_spec);
}  // namespace class_impl

// The slots generated for one class.
template <const ClassSpec &S>
struct ClassSlots {
    // Instances of the class itself are recycled through a short free list: an object made
    // per request then costs no trip through the allocator.
    static constexpr int kFreeListSize = 16;
    static inline PyObject *free_list[kFreeListSize];
    static inline int free_count = 0;

    static PyObject *tp_new(PyTypeObject *type, PyObject *, PyObject *) {
        if (type == *S.type && free_count > 0) {
            PyObject *self = PyObject_Init(free_list[--free_count], type);
            init_fields(S, self);
            if (S.gc) {
                PyObject_GC_Track(self);
            }
            return self;
        }
        return class_impl::allocate(S, type);
    }

    static void dealloc(PyObject *self) {
        PyTypeObject *type = Py_TYPE(self);
        if (S.gc) {
            PyObject_GC_UnTrack(self);
        }
        // Deep structures (a long chain of nodes) are freed without deep native recursion.
        Py_TRASHCAN_BEGIN(self, dealloc)
        release_fields(S, self);
        if (S.release_native != nullptr) {
            S.release_native(self);
        }
        if (kFreeLists && type == *S.type && free_count < kFreeListSize) {
            free_list[free_count++] = self;
        } else {
            type->tp_free(self);
        }
        Py_DECREF(type);
        Py_TRASHCAN_END
    }

    static int traverse(PyObject *self, visitproc visit, void *arg) {
        Py_VISIT(Py_TYPE(self));
        return class_impl::traverse_fields(S, self, visit, arg);
    }

    static int clear(PyObject *self) {
        release_fields(S, self);
        return 0;
    }

    static int init(PyObject *self, PyObject *args, PyObject *kwargs) {
        return class_impl::init(S, self, args, kwargs);
    }

    // Calling the class itself: allocation and __init__ without building an argument tuple.
    static PyObject *vectorcall(PyObject *type, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
        if (type != reinterpret_cast<PyObject *>(*S.type)) {
            return class_impl::construct_subclass(type, args, nargsf, kwnames);
        }
        PyObject *parsed[kMaxParams];
        if (parse_arguments(S.init->sig, args, PyVectorcall_NARGS(nargsf), kwnames, parsed)) {
            Ref self = Ref::steal(tp_new(*S.type, nullptr, nullptr));
            Ref result = self ? Ref::steal(S.init->body(self.get(), parsed)) : nullptr;
            if (result) {
                return self.release();
            }
        }
        class_impl::add_init_traceback(S);
        return nullptr;
    }

    static PyObject *reduce(PyObject *self, PyObject **) { return class_impl::reduce(S, self); }
    static PyObject *set_state(PyObject *self, PyObject **args) { return class_impl::set_state(S, self, args[0]); }

    static inline const Param state_param[] = {{"state"}};
    static inline const FunctionSpec reduce_spec{{"__reduce__", nullptr, 0, 0}, reduce, __LINE__,
                                                 Binding::Method, nullptr, S.type};
    static inline const FunctionSpec set_state_spec{{"__setstate__", state_param, 1, 1}, set_state, __LINE__,
                                                    Binding::Method, nullptr, S.type};

    static bool ready() {
        static const PyType_Slot generic[] = {
            {Py_tp_new, reinterpret_cast<void *>(tp_new)},
            {Py_tp_dealloc, reinterpret_cast<void *>(dealloc)},
            {Py_tp_traverse, reinterpret_cast<void *>(traverse)},
            {Py_tp_clear, reinterpret_cast<void *>(clear)},
            {Py_tp_init, reinterpret_cast<void *>(init)},
            {Py_tp_vectorcall, reinterpret_cast<void *>(vectorcall)},
            {0, nullptr},
        };
        return class_impl::ready(S, generic, &reduce_spec, &set_state_spec);
    }
};

// Readies the class of `spec` and adds it to the module namespace.
template <const ClassSpec &S>
bool ready_class() {
    return ClassSlots<S>::ready();
}

}  // namespace skelvane
