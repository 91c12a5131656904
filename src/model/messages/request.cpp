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
bool fill_request(RequestObject *request, PyObject *method, PyObject *raw_path, PyObject *raw_query, PyObject *headers,
                  PyObject *scope) {
    if (!check_exact_or_none(method, &PyUnicode_Type) || !check_exact_or_none(raw_path, &PyBytes_Type) ||
        !check_exact_or_none(raw_query, &PyBytes_Type) || !check_exact_or_none(headers, &PyList_Type)) {
        return false;
    }
    replace_field(request->method, method);
    replace_field(request->raw_path, raw_path);
    replace_field(request->raw_query, raw_query);
    replace_field(request->scope, scope);
    replace_field(request->message._raw_headers, headers);
    return true;
}

PyObject *request_init(RequestObject *self, PyObject *method, PyObject *raw_path, PyObject *raw_query,
                       PyObject *headers, PyObject *scope) {
    return fill_request(self, method, raw_path, raw_query, headers, scope) ? Py_NewRef(Py_None) : nullptr;
}

const Method<request_init, &Request_type> init_spec{"__init__",
                                                    {{"method", Kind::Str},
                                                     {"raw_path", Kind::Bytes},
                                                     optional({"raw_query", Kind::Bytes}),
                                                     optional(headers_param),
                                                     optional({"scope"})}};

const Field fields[] = {
    {"method", offsetof(RequestObject, method), Kind::Str},
    {"raw_path", offsetof(RequestObject, raw_path), Kind::Bytes},
    {"raw_query", offsetof(RequestObject, raw_query), Kind::Bytes},
    {"scope", offsetof(RequestObject, scope), Kind::Any},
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

const ClassSpec request_class{
    .name = "Request",
    .doc = "An HTTP request as the server gave it: method, raw path and query, headers and scope.",
    .basicsize = sizeof(RequestObject),
    .fields = fields,
    .init = &init_spec,
    .slots = slots,
    .native_methods = &MessageMethodList::table,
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

const ModuleFunction<acquire_request> acquire_request_spec{
    "acquire_request",
    {{"method", Kind::Str}, {"raw_path", Kind::Bytes}, {"raw_query", Kind::Bytes}, headers_param, {"scope"}},
    {.returns = "Request", .doc = "A new Request built from what the server gave; its content is None."}};
const ModuleFunction<release_request> release_request_spec{"release_request",
                                                           {{"request", Kind::Instance, &Request_type}},
                                                           {.doc = "Gives a Request back: its content is dropped."}};

// Request extends Message, so ready_message_class has to run first; module.cpp lists the classes
// in that order.
bool ready_request_class() { return ready_class<request_class>(); }

}  // namespace skelvane::model
