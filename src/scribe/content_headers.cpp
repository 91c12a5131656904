// The headers that describe a response's body: content-type, and content-length or
// transfer-encoding: chunked, derived from its content. The framing headers are the writer's
// alone: any the response holds are removed before the one that matches the body is added,
// so that a response written twice carries the same headers. A content-type the response
// holds is kept. A status that carries no body (1xx, 204, 304) gets none of them.
#include "bytes.h"
#include "errors.h"
#include "scribe.h"
#include "skelvane_core.h"

namespace skelvane::scribe {

namespace {

const BytesConstant content_length("content-length");
const BytesConstant content_type("content-type");
const BytesConstant transfer_encoding("transfer-encoding");
const BytesConstant chunked("chunked");
const BytesConstant zero("0");
const BytesConstant octet_stream("application/octet-stream");

// message._add_header(name, value), message.remove_header(name) and message._has_header(name),
// with a Python subclass's override.
bool add_header(MessageObject *message, PyObject *name, PyObject *value) {
    message->methods->_add_header(message, name, value, 0);
    return !PyErr_Occurred();
}

bool remove_header(MessageObject *message, PyObject *name) {
    message->methods->remove_header(message, name, 0);
    return !PyErr_Occurred();
}

int has_header(MessageObject *message, PyObject *name) { return message->methods->_has_header(message, name, 0); }

// The helper library's shared object for a well-known content type, else the type itself.
Ref intern_ct_bytes(PyObject *type) {
    PyObject *shared = get_interned_content_type_bytes(PyBytes_AS_STRING(type),
                                                       static_cast<std::size_t>(PyBytes_GET_SIZE(type)));
    return Ref::borrow(shared != nullptr ? shared : type);
}

bool should_use_chunked_encoding(ContentObject *content) { return content->length < 0; }

// The decimal digits of a length, without sign or leading zeros.
Ref decimal(std::int64_t length) {
    BytesBuilder out(20);
    return out.write_decimal(length) ? Ref::steal(out.finish()) : nullptr;
}

}  // namespace

bool set_headers_for_response_content(ResponseObject *response, int) {
    const FunctionSpec &self = set_headers_for_response_content_spec;
    if (reinterpret_cast<PyObject *>(response) == Py_None) {
        raise_none_attribute("content");
        return fail_flag(self, __LINE__);
    }
    MessageObject *message = &response->message;
    Ref content;  // held: _add_header may replace the field
    if (!read_content(message, content)) {
        return fail_flag(self, __LINE__);
    }
    bool body_allowed = !carries_no_body(response->status);
    int present = body_allowed && content.get() != Py_None ? PyObject_IsTrue(content.get()) : 0;
    if (present < 0) {
        return fail_flag(self, __LINE__);
    }
    // Held: the header methods may run code that replaces the field.
    Ref type = Ref::borrow(present ? as_content(content.get())->type : Py_None);
    // A type that is not bytes is refused before any header is changed: it is never read as bytes.
    if (!check_exact_or_none(type.get(), &PyBytes_Type)) {
        return fail_flag(self, __LINE__);
    }
    if (!remove_header(message, content_length) || !remove_header(message, transfer_encoding)) {
        return fail_flag(self, __LINE__);
    }
    if (!body_allowed) {
        return true;
    }
    if (!present) {
        return add_header(message, content_length, zero) || fail_flag(self, __LINE__);
    }
    int typed = has_header(message, content_type);
    if (typed < 0) {
        return fail_flag(self, __LINE__);
    }
    if (!typed) {
        Ref type_value = type.get() != Py_None && PyBytes_GET_SIZE(type.get()) > 0 ? intern_ct_bytes(type.get())
                                                                                   : Ref::borrow(octet_stream);
        if (!add_header(message, content_type, type_value.get())) {
            return fail_flag(self, __LINE__);
        }
    }
    ContentObject *body = as_content(content.get());
    if (should_use_chunked_encoding(body)) {
        return add_header(message, transfer_encoding, chunked) || fail_flag(self, __LINE__);
    }
    Ref length = decimal(body->length);
    return (length && add_header(message, content_length, length.get())) || fail_flag(self, __LINE__);
}

const ModuleFunction<set_headers_for_response_content> set_headers_for_response_content_spec{
    "set_headers_for_response_content", {annotated({"message", Kind::Instance, &Response_type}, "Response")}};

}  // namespace skelvane::scribe
