// A class is a table: fields, methods and slots declared once; the frame derives attribute
// access with its type rules, garbage-collector support, pickling, the constructor and the
// published native method table.
#pragma once
#include "declare.h"
#include "function.h"
#include "python.h"
#include "ref.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace skelvane {

struct Field {
    const char *name;
    std::size_t offset;  // PyObject* slot, int for Bool and Int, std::int64_t for Int64
    Kind kind;  // what assignment and unpickling accept
    bool writable = true;
    PyTypeObject *const *cls = nullptr;  // Kind::Instance
    // The stub's annotation, where the kind alone does not say what the field holds.
    const char *annotation = nullptr;
};

// A field whose stub annotation is `annotation`.
constexpr Field annotated_field(Field field, const char *annotation) {
    field.annotation = annotation;
    return field;
}

inline bool holds_object(const Field &field) { return is_object_kind(field.kind); }

inline constexpr int kMaxFields = 24;

struct ClassSpec {
    const char *name;  // "Headers": the type name is "<module>.<name>"
    const char *doc = nullptr;
    std::size_t basicsize;
    std::span<const Field> fields;  // the class's own; a base's come first in the layout
    const FunctionSpec *init = nullptr;  // __init__, or null for none
    std::span<const FunctionSpec *const> methods = {};
    const PyType_Slot *slots = nullptr;  // class-specific slots, zero-terminated
    // Stored after the object header and published; a subclass's table starts with its base's.
    const void *native_methods = nullptr;
    PyTypeObject **type = nullptr;  // receives the class
    const ClassSpec *base = nullptr;  // a class of the same module whose layout this one extends
    bool gc = true;
    // Frees native state that an instance keeps beside its fields (no Python references).
    void (*release_native)(PyObject *self) = nullptr;
    // The stub's lines for what the fields and methods do not show: slot methods, class-level names.
    std::span<const char *const> stub_lines = {};
};

// Where the native method table pointer sits in an instance of a class that has one. Layouts
// state it with static_assert(offsetof(X, methods) == kNativeMethodsOffset).
inline constexpr std::size_t kNativeMethodsOffset = sizeof(PyObject);

inline PyObject *&object_slot(PyObject *self, const Field &field) {
    return *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + field.offset);
}

template <typename T>
inline T &native_slot(PyObject *self, const Field &field) {
    return *reinterpret_cast<T *>(reinterpret_cast<char *>(self) + field.offset);
}

// The stored value of an object field, never null.
inline PyObject *field_value(PyObject *self, const Field &field) {
    PyObject *value = object_slot(self, field);
    return value != nullptr ? value : Py_None;
}

// Checks a value against an object field's declared type (TypeError with the usual messages).
inline bool check_field_value(const Field &field, PyObject *value) { return check_value(field.kind, field.cls, value); }

// Calls visit(field) for every field of the class, a base's first.
template <typename Visit>
inline void for_each_field(const ClassSpec &spec, Visit visit) {
    if (spec.base != nullptr) {
        for_each_field(*spec.base, visit);
    }
    for (const Field &field : spec.fields) {
        visit(field);
    }
}

// The fresh state of an instance: the method table, None in object fields, zero in native
// ones. Inline, so that a class's own slots unroll it over its constant field table.
inline void init_fields(const ClassSpec &spec, PyObject *self) {
    if (spec.native_methods != nullptr) {
        *reinterpret_cast<const void **>(reinterpret_cast<char *>(self) + kNativeMethodsOffset) = spec.native_methods;
    }
    for_each_field(spec, [&](const Field &field) {
        switch (field.kind) {
        case Kind::Bool:
        case Kind::Int: native_slot<int>(self, field) = 0; break;
        case Kind::Int64: native_slot<std::int64_t>(self, field) = 0; break;
        default: object_slot(self, field) = Py_None; break;  // immortal: no reference to take
        }
    });
}

inline void release_fields(const ClassSpec &spec, PyObject *self) {
    for_each_field(spec, [&](const Field &field) {
        if (holds_object(field)) {
            // None rather than null: code that runs later (finalizers) still sees a valid field.
            replace_field(object_slot(self, field), Py_None);
        }
    });
}

// What a class keeps beside its spec once readied: its fields in the order of the pickled
// state (alphabetical).
struct ClassRuntime {
    const Field *state_order[kMaxFields];
    int field_count = 0;
};

// Generic implementations the per-class slots below forward to.
namespace class_impl {
PyObject *allocate(const ClassSpec &spec, PyTypeObject *type);
int traverse_fields(const ClassSpec &spec, PyObject *self, visitproc visit, void *arg);
PyObject *reduce(const ClassRuntime &runtime, PyObject *self);
PyObject *set_state(const ClassSpec &spec, const ClassRuntime &runtime, PyObject *self, PyObject *state);
int init(const ClassSpec &spec, PyObject *self, PyObject *args, PyObject *kwargs);
PyObject *construct_subclass(PyObject *type, PyObject *const *args, size_t nargsf, PyObject *kwnames);
[[gnu::cold]] void add_init_traceback(const ClassSpec &spec);
bool ready(const ClassSpec &spec, ClassRuntime &runtime, const PyType_Slot *generic_slots,
           const FunctionSpec *reduce_spec, const FunctionSpec *set_state_spec);
}  // namespace class_impl

// The classes this module has readied, in order: what its declarations list.
std::span<const ClassSpec *const> readied_classes();

// Records the traceback entry "<module>.<Class>.<member>" of a failing slot function.
[[gnu::cold]] std::nullptr_t fail(const ClassSpec &spec, const char *member, int line);
[[gnu::cold]] int fail_status(const ClassSpec &spec, const char *member, int line);

// The slots generated for one class.
template <const ClassSpec &S>
struct ClassSlots {
    static inline ClassRuntime runtime;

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

    static PyObject *reduce(PyObject *self, PyObject **) { return class_impl::reduce(runtime, self); }
    static PyObject *set_state(PyObject *self, PyObject **args) {
        return class_impl::set_state(S, runtime, self, args[0]);
    }

    static inline const Param state_param[] = {annotated({"state"}, "tuple[Any, ...]")};
    static inline const FunctionSpec reduce_spec{.sig = signature("__reduce__"),
                                                 .body = reduce,
                                                 .line = __LINE__,
                                                 .self_type = S.type,
                                                 .returns = "tuple[Any, ...]"};
    static inline const FunctionSpec set_state_spec{.sig = signature("__setstate__", state_param),
                                                    .body = set_state,
                                                    .line = __LINE__,
                                                    .self_type = S.type,
                                                    .returns = "None"};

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
        return class_impl::ready(S, runtime, generic, &reduce_spec, &set_state_spec);
    }
};

// Readies the class of `spec` and adds it to the module namespace; false on failure.
template <const ClassSpec &S>
bool ready_class() {
    return ClassSlots<S>::ready();
}

}  // namespace skelvane
