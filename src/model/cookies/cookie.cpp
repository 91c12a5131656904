// The Cookie class: a cookie a response sets, with its attributes; clone() copies it.
#include "cookies.h"

#include "errors.h"
#include "repr.h"

#include <cstddef>
#include <cstdint>

namespace skelvane::model {

// Defines the Python Cookie type and the two ways its instances are filled, construction and
// cloning. Both gather a whole set of field values first and pass it to one storing step, so a
// failed conversion leaves the object as it was. Tables of parameters, fields, methods and slots
// are joined in a class description that ready_cookie_class() hands to the class machinery.
// new_cookie() creates instances without running the initializer and dereferences this pointer, so
// the class has to be ready before anything is cloned or parsed.
PyTypeObject *Cookie_type = nullptr;

namespace {

// Declared ahead because of a cycle: cookie_clone names this spec in its override lookup and its
// failures, while the spec's definition needs py_clone, which calls cookie_clone.
extern const FunctionSpec clone_spec;

// The values a Cookie holds, converted and checked before any field changes.
struct CookieValues {
    PyObject *name, *value, *expires, *domain, *path, *same_site;  // borrowed, types checked
    int http_only = 0;
    int secure = 0;
    // Negative means that the cookie has no Max-Age; 0 is a real value and is written out as such.
    std::int64_t max_age = -1;
};

// Reports no failure, so callers finish whatever can raise before they come here.
void store(CookieObject *cookie, const CookieValues &values) {
    replace_field(cookie->name, values.name);
    replace_field(cookie->value, values.value);
    replace_field(cookie->expires, values.expires);
    replace_field(cookie->domain, values.domain);
    replace_field(cookie->path, values.path);
    replace_field(cookie->same_site, values.same_site);
    cookie->http_only = values.http_only;
    cookie->secure = values.secure;
    cookie->max_age = values.max_age;
}

// py_clone passes 1 for skip_dispatch, as a call arriving through Python has already settled on
// this implementation; native callers pass 0 to let a subclass's override answer.
PyObject *cookie_clone(CookieObject *self, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, clone_spec)) {
        return *result;
    }
    // The copy is a plain Cookie even when self belongs to a subclass, because new_cookie() always
    // instantiates Cookie_type.
    Ref copy = new_cookie();
    if (!copy) {
        return fail(clone_spec, __LINE__);
    }
    // The initializers follow the member order of CookieValues, with same_site before the two
    // flags, which is not the parameter order of __init__.
    store(as_cookie(copy.get()), {self->name, self->value, self->expires, self->domain, self->path, self->same_site,
                                  self->http_only, self->secure, self->max_age});
    return copy.release();
}

PyObject *py_clone(PyObject *self, PyObject **) { return cookie_clone(as_cookie(self), 1); }

const FunctionSpec clone_spec{.sig = signature("clone"), .body = py_clone, .line = __LINE__,
                              .doc = "A new Cookie with the same name, value and attributes.",
                              .self_type = &Cookie_type, .result = Result::Instance, .result_class = &Cookie_type};

// cookie_init reads its arguments by position in this table, so a reordering here must be matched
// by its indexes. The flags and max_age are taken as any object and converted there.
const Param init_params[] = {
    {"name", Kind::Str},
    {"value", Kind::Str},
    {"expires", Kind::Instance, &Datetime_type},
    {"domain", Kind::Str},
    {"path", Kind::Str},
    {"http_only", Kind::Any, nullptr, &false_default},
    {"secure", Kind::Any, nullptr, &false_default},
    {"max_age", Kind::Any, nullptr, &minus_one},
    {"same_site", Kind::Str},
};

PyObject *cookie_init(PyObject *self, PyObject **args) {
    // same_site is the last parameter, hence index 8, although it is the sixth member of the
    // struct.
    CookieValues values{args[0], args[1], args[2], args[3], args[4], args[8]};
    // The truth test may run the argument's own __bool__; -1 means that it raised.
    values.http_only = PyObject_IsTrue(args[5]);
    if (values.http_only < 0) {
        return nullptr;
    }
    values.secure = PyObject_IsTrue(args[6]);
    if (values.secure < 0) {
        return nullptr;
    }
    // -1 is both the error return and the default for max_age, so only a pending exception tells
    // them apart. An integer beyond 64 bits fails here, while -5 is stored as given and counts as
    // no Max-Age.
    values.max_age = PyLong_AsLongLong(args[7]);
    if (values.max_age == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    store(as_cookie(self), values);
    Py_RETURN_NONE;
}

// The 2 is the number of leading parameters that must be given, name and value.
const FunctionSpec init_spec{.sig = signature("__init__", init_params, 2), .body = cookie_init, .line = __LINE__,
                             .self_type = &Cookie_type};

const Field fields[] = {
    {"name", offsetof(CookieObject, name), FieldKind::Str},
    {"value", offsetof(CookieObject, value), FieldKind::Str},
    {"expires", offsetof(CookieObject, expires), FieldKind::Instance, true, &Datetime_type},
    {"domain", offsetof(CookieObject, domain), FieldKind::Str},
    {"path", offsetof(CookieObject, path), FieldKind::Str},
    {"same_site", offsetof(CookieObject, same_site), FieldKind::Str},
    {"http_only", offsetof(CookieObject, http_only), FieldKind::Bool},
    {"secure", offsetof(CookieObject, secure), FieldKind::Bool},
    {"max_age", offsetof(CookieObject, max_age), FieldKind::Int64},
};

const FunctionSpec *const methods[] = {&clone_spec};

const CookieMethods cookie_methods = {.clone = cookie_clone};

// <Cookie session domain=example.com path=/ max-age=3600 secure httponly samesite=Lax>: the
// value is a secret and stays out.
PyObject *cookie_repr(PyObject *self) {
    CookieObject *cookie = as_cookie(self);
    ReprText text(self);
    text.add_value("", cookie->name);
    if (cookie->domain != Py_None) {
        text.add_value("domain=", cookie->domain);
    }
    if (cookie->path != Py_None) {
        text.add_value("path=", cookie->path);
    }
    // Only the presence of an expiry is shown, not its date.
    if (cookie->expires != Py_None) {
        text.add("expires");
    }
    // Zero is printed too: max-age=0 differs from having no Max-Age.
    if (cookie->max_age >= 0) {
        text.add_number("max-age=", cookie->max_age);
    }
    if (cookie->secure) {
        text.add("secure");
    }
    if (cookie->http_only) {
        text.add("httponly");
    }
    if (cookie->same_site != Py_None) {
        text.add_value("samesite=", cookie->same_site);
    }
    return text.finish();
}

const PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void *>(cookie_repr)},
    {0, nullptr},
};

const ClassSpec cookie_class{
    .name = "Cookie",
    .doc = "A cookie a response sets: name and value, with its Expires, Max-Age, Domain, Path, Secure, "
           "HttpOnly and SameSite attributes.",
    .basicsize = sizeof(CookieObject),
    .fields = fields,
    .init = &init_spec,
    .methods = methods,
    .slots = slots,
    .native_methods = &cookie_methods,
    .type = &Cookie_type,
};

}  // namespace

Ref new_cookie() {
    Ref cookie = Ref::steal(Cookie_type->tp_new(Cookie_type, nullptr, nullptr));
    if (cookie) {
        // Set by hand because __init__ does not run here: a max_age of 0 would be written as
        // Max-Age=0 and expire the cookie at once.
        as_cookie(cookie.get())->max_age = -1;
    }
    return cookie;
}

bool ready_cookie_class() { return ready_class<cookie_class>(); }

}  // namespace skelvane::model
