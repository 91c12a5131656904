// The Header class: construction, comparison, iteration and text form.
#include "header.h"

#include "classes.h"
#include "constants.h"
#include "errors.h"
#include "generator.h"
#include "names.h"
#include "ref.h"

#include <cstddef>

namespace skelvane::headers {

PyTypeObject *Header_type = nullptr;

namespace {

const Constant lower_name("lower");
const Constant iter_name("__iter__");
const Constant iter_qualname("Header.__iter__");

HeaderObject *as_header(PyObject *self) { return reinterpret_cast<HeaderObject *>(self); }

const Param init_params[] = {{"name", Kind::Bytes}, {"value", Kind::Bytes}};

PyObject *header_init(PyObject *self, PyObject **args) {
    // The fields change only once the name is canonical: a failure leaves them as they were.
    Ref name = intern_header_name_bytes(args[0]);
    if (!name) {
        return nullptr;
    }
    replace_field(as_header(self)->name, name.get());
    replace_field(as_header(self)->value, args[1]);
    Py_RETURN_NONE;
}

const FunctionSpec init_spec{{"__init__", init_params, 2, 2}, header_init, __LINE__, Binding::Method, nullptr,
                             &Header_type};

PyObject *header_repr(PyObject *self) {
    return PyUnicode_FromFormat("<Header %S: %S>", as_header(self)->name, as_header(self)->value);
}

// Names match by identity, equality, then equality of their lowercase forms.
int names_equal(PyObject *mine, PyObject *theirs) {
    if (theirs == mine) {
        return 1;
    }
    int equal = PyObject_RichCompareBool(theirs, mine, Py_EQ);
    if (equal != 0) {
        return equal;
    }
    Ref their_lower = Ref::steal(PyObject_CallMethodNoArgs(theirs, lower_name));
    if (!their_lower) {
        return -1;
    }
    Ref my_lower = Ref::steal(PyObject_CallMethodNoArgs(mine, lower_name));
    if (!my_lower) {
        return -1;
    }
    return PyObject_RichCompareBool(their_lower.get(), my_lower.get(), Py_EQ);
}

PyObject *header_equals(PyObject *self, PyObject *other) {
    if (!PyObject_TypeCheck(other, Header_type)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    // Beware: comparisons of foreign field values may run code; hold what is compared.
    Ref mine_name = Ref::borrow(as_header(self)->name);
    Ref their_name = Ref::borrow(as_header(other)->name);
    int names = names_equal(mine_name.get(), their_name.get());
    if (names < 0) {
        return fail("skelvane.headers.Header.__eq__", __LINE__);
    }
    if (!names) {
        Py_RETURN_FALSE;
    }
    Ref mine_value = Ref::borrow(as_header(self)->value);
    Ref their_value = Ref::borrow(as_header(other)->value);
    PyObject *result = PyObject_RichCompare(their_value.get(), mine_value.get(), Py_EQ);
    if (result == nullptr) {
        return fail("skelvane.headers.Header.__eq__", __LINE__);
    }
    return result;
}

PyObject *header_richcompare(PyObject *self, PyObject *other, int op) {
    if (op == Py_EQ) {
        return header_equals(self, other);
    }
    if (op != Py_NE) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    Ref equal = Ref::steal(header_equals(self, other));
    if (!equal || equal.get() == Py_NotImplemented) {
        return equal.release();
    }
    int truth = PyObject_IsTrue(equal.get());
    if (truth < 0) {
        return fail("skelvane.headers.Header.__ne__", __LINE__);
    }
    return PyBool_FromLong(!truth);
}

// Yields the name, then the value.
PySendResult iterate_fields(Generator *gen, PyObject *, PyObject **result) {
    Py_ssize_t position = gen->resume_point++;
    if (position < 2) {
        *result = Py_NewRef(gen->locals[position]);
        return PYGEN_NEXT;
    }
    *result = Py_NewRef(Py_None);
    return PYGEN_RETURN;
}

PyObject *header_iter(PyObject *self) {
    return new_generator(iterate_fields, iter_name, iter_qualname, as_header(self)->name, as_header(self)->value);
}

const Field fields[] = {
    {"name", offsetof(HeaderObject, name), FieldKind::Bytes, false},
    {"value", offsetof(HeaderObject, value), FieldKind::Bytes, false},
};

const PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void *>(header_repr)},
    {Py_tp_richcompare, reinterpret_cast<void *>(header_richcompare)},
    {Py_tp_hash, reinterpret_cast<void *>(PyObject_HashNotImplemented)},
    {Py_tp_iter, reinterpret_cast<void *>(header_iter)},
    {0, nullptr},
};

extern const ClassSpec header_class;
const ClassSpec header_class{
    "Header", nullptr, sizeof(HeaderObject), fields, 2, &init_spec, nullptr, 0, slots, nullptr, &Header_type, false,
};

}  // namespace

int ready_header_class() { return ready_class<header_class>() ? 0 : __LINE__; }

}  // namespace skelvane::headers
