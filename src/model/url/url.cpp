// The URL class: a URL as bytes, and join(), which resolves another URL against it.
#include "url.h"

#include "dispatch.h"
#include "errors.h"

#include <cstddef>

namespace skelvane::model {

// Both pointers start null and are filled later through their addresses, so the specs below hold
// &URL_type, not its value, which would still be null when they are built.
PyTypeObject *URL_type = nullptr;
PyObject *bound_urljoin = nullptr;

namespace {

// Declared ahead because each needs the other: join_spec takes url_join as a template argument,
// and the body of url_join names join_spec.
PyObject *url_join(URLObject *self, URLObject *other, int skip_dispatch);
extern const Method<url_join, &URL_type> join_spec;

URLObject *as_url(PyObject *self) { return reinterpret_cast<URLObject *>(self); }

PyObject *url_join(URLObject *self, URLObject *other, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, join_spec, other)) {
        return *result;
    }
    if (reinterpret_cast<PyObject *>(other) == Py_None) {
        raise_none_attribute("value");
        return fail(join_spec, __LINE__);
    }
    // Beware: urljoin runs Python code; both values are held.
    Ref base = Ref::borrow(self->value);
    // Python code run by urljoin can call __init__ on either URL again and replace its value;
    // these references keep the old bytes alive until the call ends.
    Ref relative = Ref::borrow(other->value);
    Ref joined = Ref::steal(PyObject_CallFunctionObjArgs(bound_urljoin, base.get(), relative.get(), nullptr));
    if (!joined || !check_exact_or_none(joined.get(), &PyBytes_Type)) {
        return fail(join_spec, __LINE__);
    }
    // Calling tp_new directly skips __init__, so the value is set by hand below. The result is a
    // plain URL even when self is of a subclass.
    Ref url = Ref::steal(URL_type->tp_new(URL_type, nullptr, nullptr));
    if (!url) {
        return fail(join_spec, __LINE__);
    }
    replace_field(as_url(url.get())->value, joined.get());
    return url.release();
}

const Method<url_join, &URL_type> join_spec{
    "join",
    {annotated({"other", Kind::Instance, &URL_type}, "URL")},
    {.result = Kind::Instance,
     .result_class = &URL_type,
     .returns = "URL",
     .doc = "A new URL: other resolved against this one, as urllib.parse.urljoin does."}};

// Python may call __init__ more than once on one object, so a value may already be there to
// replace.
PyObject *url_init(URLObject *self, PyObject *value) {
    replace_field(self->value, value);
    Py_RETURN_NONE;
}

const Method<url_init, &URL_type> init_spec{"__init__", {{"value", Kind::Bytes}}};

// %R puts in the repr of the bytes, as in URL(b'/a').
PyObject *url_repr(PyObject *self) { return PyUnicode_FromFormat("URL(%R)", as_url(self)->value); }

const PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void *>(url_repr)},
    {0, nullptr},
};

const Field fields[] = {
    {"value", offsetof(URLObject, value), Kind::Bytes, false},
};

using Methods = MethodList<URLMethods, join_spec>;

// A URL holds only bytes: it cannot be part of a reference cycle.
const ClassSpec url_class{
    .name = "URL",
    .doc = "A URL, kept as bytes.",
    .basicsize = sizeof(URLObject),
    .fields = fields,
    .init = &init_spec,
    .methods = Methods::python_methods<>,
    .slots = slots,
    .native_methods = &Methods::table,
    .type = &URL_type,
    .gc = false,
};

}  // namespace

bool ready_url_class() { return ready_class<url_class>(); }

}  // namespace skelvane::model
