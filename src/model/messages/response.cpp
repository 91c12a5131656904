// The Response class: a Message with a status code.
#include "messages.h"

#include <cstddef>

namespace skelvane::model {

PyTypeObject *Response_type = nullptr;

namespace {

// The test module that stands for a messages module built against an older layout declares
// Response instances smaller than ResponseObject (status still fits).
#ifdef MODEL_PROBE_SMALL_RESPONSE
constexpr std::size_t kResponseSize = offsetof(ResponseObject, status) + sizeof(int);
#else
constexpr std::size_t kResponseSize = sizeof(ResponseObject);
#endif

constexpr int kFirstStatus = 100;
constexpr int kLastStatus = 599;

// The headers list is kept as it is given: no copy, no check of its items.
PyObject *response_init(ResponseObject *response, PyObject *status_number, PyObject *headers, PyObject *content) {
    int status = PyLong_AsInt(status_number);
    if (status == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    // Refused now: a server would refuse it, or send it, only once the response is under way.
    if (status < kFirstStatus || status > kLastStatus) {
        PyErr_Format(PyExc_ValueError, "Response status must be in %d-%d, not %d", kFirstStatus, kLastStatus, status);
        return nullptr;
    }
    response->status = status;
    replace_field(response->message._raw_headers, headers);
    replace_field(response->message.content, content);
    Py_RETURN_NONE;
}

const Method<response_init, &Response_type> init_spec{
    "__init__",
    {annotated({"status"}, "int"), optional(headers_param), optional({"content", Kind::Instance, &Content_type})}};

const Field fields[] = {
    {"status", offsetof(ResponseObject, status), Kind::Int},
};

// <Response 200 application/json 17 bytes>
PyObject *response_repr(PyObject *self) {
    auto *response = reinterpret_cast<ResponseObject *>(self);
    ReprText text(self);
    text.add_number("", response->status);
    describe_message_content(text, &response->message);
    return text.finish();
}

const PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void *>(response_repr)},
    {0, nullptr},
};

const ClassSpec response_class{
    .name = "Response",
    .doc = "An HTTP response: a status code, raw headers and content.",
    .basicsize = kResponseSize,
    .fields = fields,
    .init = &init_spec,
    .slots = slots,
    .native_methods = &MessageMethodList::table,
    .type = &Response_type,
    .base = &message_class,
};

}  // namespace

bool ready_response_class() { return ready_class<response_class>(); }

}  // namespace skelvane::model
