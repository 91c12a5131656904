// RequestBase: the fields of the application layer's Request, which the native step fills in
// without running Python code; the class's properties and methods are the layer's.
#include "dispatch.h"
#include "errors.h"

#include <cstddef>

namespace skelvane::dispatch {

PyTypeObject *RequestBase_type = nullptr;

namespace {

constexpr Field fields[] = {
    {"method", offsetof(RequestBaseObject, method), Kind::Any},
    {"raw_path", offsetof(RequestBaseObject, raw_path), Kind::Any},
    {"_source", offsetof(RequestBaseObject, _source), Kind::Any},
    {"_origin", offsetof(RequestBaseObject, _origin), Kind::Any},
    {"_max_body_size", offsetof(RequestBaseObject, _max_body_size), Kind::Any},
    {"_path", offsetof(RequestBaseObject, _path), Kind::Any},
    {"_query", offsetof(RequestBaseObject, _query), Kind::Any},
    {"_headers", offsetof(RequestBaseObject, _headers), Kind::Any},
    {"_cookies", offsetof(RequestBaseObject, _cookies), Kind::Any},
    {"_body", offsetof(RequestBaseObject, _body), Kind::Any},
};

const ClassSpec request_base_class{
    .name = "RequestBase",
    .doc = "The fields of a request of the application layer, which the dispatch fills in.",
    .basicsize = sizeof(RequestBaseObject),
    .fields = fields,
    .type = &RequestBase_type,
};

}  // namespace

Ref new_request(PyObject *cls, PyObject *method, PyObject *raw_path, PyObject *source, PyObject *origin,
                PyObject *max_body_size) {
    // The class is a field of the application: checked here, since anything may be stored there.
    if (!PyType_Check(cls) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(cls), RequestBase_type)) {
        raise_cannot_convert(cls, RequestBase_type);
        return nullptr;
    }
    auto *type = reinterpret_cast<PyTypeObject *>(cls);
    Ref request = Ref::steal(RequestBase_type->tp_new(type, nullptr, nullptr));
    if (request) {
        auto *fields = reinterpret_cast<RequestBaseObject *>(request.get());
        replace_field(fields->method, method);
        replace_field(fields->raw_path, raw_path);
        replace_field(fields->_source, source);
        replace_field(fields->_origin, origin);
        replace_field(fields->_max_body_size, max_body_size);
    }
    return request;
}

bool ready_request_base_class() { return ready_class<request_base_class>(); }

}  // namespace skelvane::dispatch
