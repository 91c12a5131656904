// The Header class: construction, comparison, iteration and text form.
#include "header.h"

#include "classes.h"
#include "constants.h"
#include "errors.h"
#include "names.h"
#include "ref.h"
#include "resumable.h"

#include <cstddef>

namespace skelvane::headers {

// Defines a Python class for one name/value pair, built from a declarative spec: the slot, field
// and init tables feed header_class, and ready_header_class prepares the iteration generator
// before it readies the type. Construction converts the name first and stores the value as given.
// Equality ignores letter case in names but not in values, and != is worked out from the same
// comparison. Iteration runs as a resumable body that holds the header and gives out its two
// fields in turn.
PyTypeObject *Header_type = nullptr;

namespace {

// Declared ahead of its definition because the comparison functions name it when they fail, while
// the definition at the end needs the slot table built from those same functions.
extern const ClassSpec header_class;

HeaderObject *as_header(PyObject *self) { return reinterpret_cast<HeaderObject *>(self); }

PyObject *header_init(HeaderObject *self, PyObject *name_bytes, PyObject *value) {
    // The fields change only once the name is canonical: a failure leaves them as they were.
    Ref name = intern_header_name_bytes(name_bytes);
    if (!name) {
        return nullptr;
    }
    replace_field(self->name, name.get());
    replace_field(self->value, value);
    Py_RETURN_NONE;
}

const Method<header_init, &Header_type> init_spec{"__init__", {{"name", Kind::Bytes}, {"value", Kind::Bytes}}};

PyObject *header_repr(PyObject *self) {
    // str() of a bytes object is its repr, so a pair of b"Host" and b"a" prints as <Header
    // b'Host': b'a'>, and a None field prints as None.
    return PyUnicode_FromFormat("<Header %S: %S>", as_header(self)->name, as_header(self)->value);
}

// Names match by identity, equality, then equality of their lowercase forms.
int names_equal(PyObject *mine, PyObject *theirs) {
    // Identity also settles two None names here, before the code below would call lower() on them.
    if (theirs == mine) {
        return 1;
    }
    int equal = PyObject_RichCompareBool(theirs, mine, Py_EQ);
    // Nonzero covers both 1 and -1, so an exception raised by the comparison goes straight to the
    // caller. Only a plain 0 goes on: b"HOST" and b"Host" differ here, then both become b"host"
    // and match.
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
    // NotImplemented, unlike False, lets Python try the other operand's comparison before it falls
    // back to identity. Instances of subclasses pass this check.
    if (!PyObject_TypeCheck(other, Header_type)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    // Beware: comparisons of foreign field values may run code; hold what is compared.
    Ref mine_name = Ref::borrow(as_header(self)->name);
    Ref their_name = Ref::borrow(as_header(other)->name);
    int names = names_equal(mine_name.get(), their_name.get());
    if (names < 0) {
        return fail(header_class, "__eq__", __LINE__);
    }
    if (!names) {
        Py_RETURN_FALSE;
    }
    Ref mine_value = Ref::borrow(as_header(self)->value);
    Ref their_value = Ref::borrow(as_header(other)->value);
    // The result is whatever object the comparison returns, not necessarily a bool, which is why
    // != has to test its truth.
    PyObject *result = PyObject_RichCompare(their_value.get(), mine_value.get(), Py_EQ);
    return result != nullptr ? result : fail(header_class, "__eq__", __LINE__);
}

PyObject *header_richcompare(PyObject *self, PyObject *other, int op) {
    if (op == Py_EQ) {
        return header_equals(self, other);
    }
    // Ordering is not defined, so header < header ends in a TypeError unless the other operand
    // supplies it.
    if (op != Py_NE) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    Ref equal = Ref::steal(header_equals(self, other));
    // NotImplemented must leave before the truth test: negating it would turn "cannot compare"
    // into a definite answer and stop Python from asking the other operand.
    if (!equal || equal.get() == Py_NotImplemented) {
        return equal.release();
    }
    int truth = PyObject_IsTrue(equal.get());
    if (truth < 0) {
        return fail(header_class, "__ne__", __LINE__);
    }
    return PyBool_FromLong(!truth);
}

// each_ref hands the one owned reference to a visitor; a further Ref member would be skipped
// unless it is passed there too.
struct IterState {
    Ref self;
    template <typename F>
    void each_ref(F f) {
        f(self);
    }
};

// Yields the name, then the value, each read when it is reached.
Step iterate_fields(Resumable &gen, PyObject *) {
    HeaderObject *header = as_header(gen.state<IterState>().self.get());
    // The first argument of yield is the point to resume at: 0 gives the name and stores 1, 1
    // gives the value and stores 2, and 2 falls to the default and ends the generator.
    switch (gen.resume_point) {
    case 0: return gen.yield(1, Ref::borrow(header->name));
    case 1: return gen.yield(2, Ref::borrow(header->value));
    default: return Resumable::finish();
    }
}

const ResumableSpec iter_body = make_resumable_spec<IterState>(ResumableKind::Generator, "__iter__", __LINE__,
                                                               iterate_fields);

PyObject *header_iter(PyObject *self) { return new_resumable<IterState>(iter_body, Ref::borrow(self)); }

bool ready_iteration() { return name_resumable(iter_body, "Header.__iter__"); }

const Field fields[] = {
    {"name", offsetof(HeaderObject, name), Kind::Bytes, false},
    {"value", offsetof(HeaderObject, value), Kind::Bytes, false},
};

// The hash entry makes hash() raise TypeError, so headers cannot be set members or dict keys.
// Equality ignores name case, so a hash taken from the raw name bytes would disagree with it.
const PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void *>(header_repr)},
    {Py_tp_richcompare, reinterpret_cast<void *>(header_richcompare)},
    {Py_tp_hash, reinterpret_cast<void *>(PyObject_HashNotImplemented)},
    {Py_tp_iter, reinterpret_cast<void *>(header_iter)},
    {0, nullptr},
};

// The slots above as the stub shows them.
const char *const stub_lines[] = {
    "def __iter__(self) -> Generator[bytes | None, None, None]: ...",
    "def __eq__(self, other: object) -> bool: ...",
    "def __ne__(self, other: object) -> bool: ...",
    "__hash__: ClassVar[None]  # type: ignore[assignment]",
};

// Cycle collection is switched off, which fits fields declared as bytes: plain bytes and None
// cannot refer back to the header.
const ClassSpec header_class{
    .name = "Header",
    .basicsize = sizeof(HeaderObject),
    .fields = fields,
    .init = &init_spec,
    .slots = slots,
    .type = &Header_type,
    .gc = false,
    .stub_lines = stub_lines,
};

}  // namespace

// The && keeps the order: if naming the generator body fails, the type is not readied.
bool ready_header_class() { return ready_iteration() && ready_class<header_class>(); }

}  // namespace skelvane::headers
