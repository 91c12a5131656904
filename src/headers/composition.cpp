// Bulk additions and the operators: add_many, _add_to_instance, +, += and iteration.
#include "constants.h"
#include "errors.h"
#include "header.h"
#include "headers.h"
#include "messages.h"
#include "module.h"
#include "resumable.h"

namespace skelvane::headers {

namespace {

const Constant add_name("add");
const Constant add_to_instance_name("_add_to_instance");
const Constant items_name("items");

// Bound at import from collections.abc and read from the module namespace at each use.
const Constant mapping_name("Mapping");
const Constant mutable_sequence_name("MutableSequence");

// isinstance(obj, <module global `cls_name`>).
int is_instance_of_global(PyObject *obj, PyObject *cls_name) {
    Ref cls = module_global(cls_name);
    if (!cls) {
        return -1;
    }
    // A list is a MutableSequence: no need to ask the abstract class while it is still bound.
    if (cls.get() == bound_mutable_sequence && PyList_CheckExact(obj)) {
        return 1;
    }
    return PyObject_IsInstance(obj, cls.get());
}

// instance.add(*item): the attribute is looked up each time, so overrides apply.
bool call_add(PyObject *instance, PyObject *item) {
    Ref add = Ref::steal(PyObject_GetAttr(instance, add_name));
    Ref args = add ? Ref::steal(PySequence_Tuple(item)) : nullptr;
    return args && Ref::steal(PyObject_Call(add.get(), args.get(), nullptr));
}

bool call_add(PyObject *instance, PyObject *name, PyObject *value) {
    Ref add = Ref::steal(PyObject_GetAttr(instance, add_name));
    PyObject *args[] = {name, value};
    return add && Ref::steal(PyObject_Vectorcall(add.get(), args, 2, nullptr));
}

// Calls visit(item) for each item of a sequence. For a list, only the items present at the
// start are visited, so adding a collection's storage to itself terminates.
template <typename Visit>
bool for_each_item(PyObject *sequence, Visit visit) {
    if (PyList_CheckExact(sequence)) {
        Ref held = Ref::borrow(sequence);
        Py_ssize_t count = PyList_GET_SIZE(sequence);
        for (Py_ssize_t i = 0; i < count && i < PyList_GET_SIZE(sequence); ++i) {
            Ref item = Ref::borrow(PyList_GET_ITEM(sequence, i));
            if (!visit(item.get())) {
                return false;
            }
        }
        return true;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(sequence));
    if (!iterator) {
        return false;
    }
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (!visit(item.get())) {
            return false;
        }
    }
    return !PyErr_Occurred();
}

// The class name of `instance` for a message: instance.__class__.__name__.
Ref class_name(PyObject *instance) {
    Ref cls = Ref::steal(PyObject_GetAttrString(instance, "__class__"));
    return cls ? Ref::steal(PyObject_GetAttrString(cls.get(), "__name__")) : nullptr;
}

[[gnu::cold]] void raise_invalid_element(PyObject *instance, PyObject *element) {
    Ref text = Ref::steal(PyObject_Str(element));
    Ref name = text ? class_name(instance) : nullptr;
    if (name) {
        PyErr_Format(PyExc_ValueError, "The sequence contains invalid elements: cannot add %U to %S", text.get(),
                     name.get());
    }
}

[[gnu::cold]] void raise_invalid_tuple(PyObject *other) {
    Ref text = Ref::steal(PyObject_Str(other));
    if (text) {
        PyErr_Format(PyExc_ValueError, "Cannot add, an invalid tuple %U.", text.get());
    }
}

}  // namespace

PyObject *headers_add_many(PyObject *self, PyObject *values) {
    int is_sequence = is_instance_of_global(values, mutable_sequence_name);
    if (is_sequence < 0) {
        return fail(add_many_spec, __LINE__);
    }
    if (is_sequence) {
        if (!for_each_item(values, [&](PyObject *item) { return call_add(self, item); })) {
            return fail(add_many_spec, __LINE__);
        }
        Py_RETURN_NONE;
    }
    int is_mapping = is_instance_of_global(values, mapping_name);
    if (is_mapping < 0) {
        return fail(add_many_spec, __LINE__);
    }
    if (!is_mapping) {
        PyErr_SetString(PyExc_ValueError, "values must be dict[bytes, bytes] or list[Header]");
        return fail(add_many_spec, __LINE__);
    }
    Ref items = Ref::steal(PyObject_CallMethodNoArgs(values, items_name));
    if (!items) {
        return fail(add_many_spec, __LINE__);
    }
    bool done = for_each_item(items.get(), [&](PyObject *item) {
        Ref pair = Ref::steal(PySequence_Tuple(item));
        if (!pair) {
            return false;
        }
        if (PyTuple_GET_SIZE(pair.get()) != 2) {
            if (PyTuple_GET_SIZE(pair.get()) > 2) {
                PyErr_Format(PyExc_ValueError, messages::kTooManyValues, static_cast<Py_ssize_t>(2));
            } else {
                PyErr_SetString(PyExc_ValueError, "not enough values to unpack");
            }
            return false;
        }
        return call_add(self, PyTuple_GET_ITEM(pair.get(), 0), PyTuple_GET_ITEM(pair.get(), 1));
    });
    if (!done) {
        return fail(add_many_spec, __LINE__);
    }
    Py_RETURN_NONE;
}

namespace {

// Whether iterating `other` means iterating its storage (no override of __iter__).
bool iterates_storage(PyObject *other) { return Py_TYPE(other)->tp_iter == Headers_type->tp_iter; }

}  // namespace

// Adds the fields of `other` to `instance`; NotImplemented for what cannot be added.
PyObject *headers_add_to_instance(PyObject *instance, PyObject *other) {
    auto visit_pair = [&](PyObject *item) { return call_add(instance, item); };
    if (PyObject_TypeCheck(other, Headers_type)) {
        bool done = iterates_storage(other) ? as_headers(other)->values == Py_None
                                                  ? (raise_none_not_iterable(), false)
                                                  : for_each_item(as_headers(other)->values, visit_pair)
                                            : for_each_item(other, visit_pair);
        return done ? Py_NewRef(instance) : fail(add_to_instance_spec, __LINE__);
    }
    if (PyObject_TypeCheck(other, Header_type)) {
        auto *header = reinterpret_cast<HeaderObject *>(other);
        Ref name = Ref::borrow(header->name);
        Ref value = Ref::borrow(header->value);
        return call_add(instance, name.get(), value.get()) ? Py_NewRef(instance) : fail(add_to_instance_spec, __LINE__);
    }
    if (PyTuple_Check(other)) {
        if (PyTuple_GET_SIZE(other) != 2) {
            raise_invalid_tuple(other);
            return fail(add_to_instance_spec, __LINE__);
        }
        return call_add(instance, other) ? Py_NewRef(instance) : fail(add_to_instance_spec, __LINE__);
    }
    int is_sequence = is_instance_of_global(other, mutable_sequence_name);
    if (is_sequence < 0) {
        return fail(add_to_instance_spec, __LINE__);
    }
    if (!is_sequence) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    bool done = for_each_item(other, [&](PyObject *element) {
        if (PyTuple_Check(element) && PyTuple_GET_SIZE(element) == 2) {
            return call_add(instance, element);
        }
        raise_invalid_element(instance, element);
        return false;
    });
    return done ? Py_NewRef(instance) : fail(add_to_instance_spec, __LINE__);
}

namespace {

// `_add_to_instance` looked up on `self`, so a subclass's override applies.
PyObject *add_to_instance_of(PyObject *self, PyObject *instance, PyObject *other) {
    if (Py_IS_TYPE(self, Headers_type)) {
        return headers_add_to_instance(instance, other);
    }
    Ref method = Ref::steal(PyObject_GetAttr(self, add_to_instance_name));
    PyObject *args[] = {instance, other};
    return method ? PyObject_Vectorcall(method.get(), args, 2, nullptr) : nullptr;
}

// h + other: a copy of h (from clone, overrides included) followed by the fields of other.
PyObject *add_to_copy(PyObject *self, PyObject *other) {
    Ref copy = Ref::steal(headers_clone(as_headers(self), 0));
    if (!copy) {
        return nullptr;
    }
    return add_to_instance_of(self, copy.get(), other);
}

}  // namespace

PyObject *headers_number_add(PyObject *left, PyObject *right) {
    if (PyObject_TypeCheck(left, Headers_type)) {
        Ref result = Ref::steal(add_to_copy(left, right));
        if (!result || result.get() != Py_NotImplemented) {
            return result.release();
        }
    }
    if (PyObject_TypeCheck(right, Headers_type)) {
        return add_to_copy(right, left);
    }
    Py_RETURN_NOTIMPLEMENTED;
}

PyObject *headers_inplace_add(PyObject *self, PyObject *other) { return add_to_instance_of(self, self, other); }

namespace {

struct ItemsState {
    Ref self;
    template <typename F>
    void each_ref(F f) {
        f(self);
    }
};

// `yield from self.values`, the storage read when the body starts.
Step yield_from_storage(Resumable &gen, PyObject *) {
    if (gen.resume_point == 1) {
        return Resumable::finish();
    }
    PyObject *values = as_headers(gen.state<ItemsState>().self.get())->values;
    if (values == Py_None) {
        raise_none_not_iterable();
        return Resumable::error(__LINE__);
    }
    return gen.await(1, Ref::borrow(values));
}

}  // namespace

PyObject *headers_items(PyObject *self) { return new_resumable<ItemsState>(items_body, Ref::borrow(self)); }

const ResumableSpec items_body = make_resumable_spec<ItemsState>(ResumableKind::Generator, "items", __LINE__,
                                                                 yield_from_storage);

const Method<headers_add_many, &Headers_type> add_many_spec{
    "add_many",
    {annotated({"values"}, "_MutableSequence[Iterable[bytes]] | _Mapping[bytes, bytes]")},
    {.returns = "None"}};
const StaticMethod<headers_add_to_instance> add_to_instance_spec{"_add_to_instance",
                                                                 {{"instance"}, annotated({"other"}, "object")}};
// A function rather than the slot wrapper: a subclass's in-place concatenation slot would
// otherwise be given the C function itself, and `h += 5` on a subclass instance would then
// hand back NotImplemented as its result instead of falling back to + and failing.
const Method<headers_inplace_add, &Headers_type> inplace_add_spec{
    "__iadd__", {annotated({"other"}, "object")}, {.returns = "Self"}};
const Method<headers_items, &Headers_type> items_spec{
    "items", {.resumable = &items_body, .returns = "Generator[_Field, None, None]"}};

}  // namespace skelvane::headers
