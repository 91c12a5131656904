// The Request class and the pair that hands requests out and takes them back:
// acquire_request and release_request.
#include "errors.h"
#include "messages.h"

#include <cstddef>

namespace skelvane::model {

// Null until the class is made ready. The tables below therefore store the address of this
// variable, not its value, while acquire_request reads the value and can run only after that.
PyTypeObject *Request_type = nullptr;

namespace {

// Fills a request with what it was given, each value checked against its field's type before
// any field changes. The scope is kept unread.
bool fill_request(RequestObject *request, PyObject *method, PyObject *raw_path, PyObject *raw_query,
                  PyObject *headers, PyObject *scope) {
    // None is accepted for each of the four, but subclasses are not. Checking everything first
    // means that a wrong headers argument, for instance, leaves the old method and path in place.
    if (!check_exact_or_none(method, &PyUnicode_Type) || !check_exact_or_none(raw_path, &PyBytes_Type) ||
        !check_exact_or_none(raw_query, &PyBytes_Type) || !check_exact_or_none(headers, &PyList_Type)) {
        return false;
    }
    replace_field(request->method, method);
    replace_field(request->raw_path, raw_path);
    replace_field(request->raw_query, raw_query);
    replace_field(request->scope, scope);
    // The caller's list is stored, not a copy made here, and headers are added and removed in
    // place, so a caller that keeps the list sees those changes. The content is not touched, so
    // calling __init__ again leaves it as it was.
    replace_field(request->message._raw_headers, headers);
    return true;
}

// Shared by __init__ and acquire_request. The order is fixed by the code that reads args[0] to
// args[4].
const Param request_params[] = {
    {"method", Kind::Str}, {"raw_path", Kind::Bytes}, {"raw_query", Kind::Bytes}, {"headers", Kind::List}, {"scope"},
};

PyObject *request_init(PyObject *self, PyObject **args) {
    auto *request = reinterpret_cast<RequestObject *>(self);
    return fill_request(request, args[0], args[1], args[2], args[3], args[4]) ? Py_NewRef(Py_None) : nullptr;
}

const FunctionSpec init_spec{.sig = signature("__init__", request_params, 2), .body = request_init,
                             .line = __LINE__, .self_type = &Request_type};

// Only the fields that Request adds are listed; headers and content belong to the embedded message
// part, described by the base class.
const Field fields[] = {
    {"method", offsetof(RequestObject, method), FieldKind::Str},
    {"raw_path", offsetof(RequestObject, raw_path), FieldKind::Bytes},
    {"raw_query", offsetof(RequestObject, raw_query), FieldKind::Bytes},
    {"scope", offsetof(RequestObject, scope), FieldKind::Object},
};

// <Request GET /items/1>: the query is left out, as it may carry a secret.
PyObject *request_repr(PyObject *self) {
    auto *request = reinterpret_cast<RequestObject *>(self);
    ReprText text(self);
    text.add_value("", request->method);
    text.add_value("", request->raw_path);
    return text.finish();
}

const PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void *>(request_repr)},
    {0, nullptr},
};

// Requests use the method table of Message, whose functions cast the object straight to
// MessageObject, so RequestObject has to begin with its message part.
const ClassSpec request_class{
    .name = "Request",
    .doc = "An HTTP request as the server gave it: method, raw path and query, headers and scope.",
    .basicsize = sizeof(RequestObject),
    .fields = fields,
    .init = &init_spec,
    .slots = slots,
    .native_methods = &message_methods,
    .type = &Request_type,
    .base = &message_class,
};

}  // namespace

RequestObject *acquire_request(PyObject *method, PyObject *raw_path, PyObject *raw_query, PyObject *headers,
                               PyObject *scope, int) {
    // The object is made through tp_new and filled directly, so __init__ does not run and tp_new
    // has to cope with null arguments.
    Ref request = Ref::steal(Request_type->tp_new(Request_type, nullptr, nullptr));
    // If filling fails, the Ref drops the new object; on success release() below passes its
    // reference to the caller.
    if (!request ||
        !fill_request(reinterpret_cast<RequestObject *>(request.get()), method, raw_path, raw_query, headers, scope)) {
        return static_cast<RequestObject *>(fail(acquire_request_spec, __LINE__));
    }
    return reinterpret_cast<RequestObject *>(request.release());
}

// The request is not reused: giving it back drops its content, and with it the server's
// objects the content holds.
void release_request(RequestObject *request, int) {
    // None is accepted and ignored. The caller's reference to the request is not consumed, and
    // method, path, headers and scope stay readable; a second call just sets the content to None
    // again.
    if (reinterpret_cast<PyObject *>(request) != Py_None) {
        replace_field(request->message.content, Py_None);
    }
}

namespace {

// The address of Request_type is given because the type is still null when this table is built.
const Param release_params[] = {{"request", Kind::Instance, &Request_type}};

PyObject *py_acquire_request(PyObject *, PyObject **args) {
    return reinterpret_cast<PyObject *>(acquire_request(args[0], args[1], args[2], args[3], args[4], 1));
}

PyObject *py_release_request(PyObject *, PyObject **args) {
    release_request(reinterpret_cast<RequestObject *>(args[0]), 1);
    Py_RETURN_NONE;
}

}  // namespace

// Bound to the module, so the wrapper ignores its first argument and reads the same five
// parameters as __init__.
const FunctionSpec acquire_request_spec{
    .sig = signature("acquire_request", request_params), .body = py_acquire_request, .line = __LINE__,
    .binding = Binding::Module, .doc = "A new Request built from what the server gave; its content is None."};
const FunctionSpec release_request_spec{.sig = signature("release_request", release_params),
                                        .body = py_release_request, .line = __LINE__, .binding = Binding::Module,
                                        .doc = "Gives a Request back: its content is dropped."};

// Request extends Message, so ready_message_class has to run first; module.cpp lists the classes
// in that order.
bool ready_request_class() { return ready_class<request_class>(); }

}  // namespace skelvane::model
