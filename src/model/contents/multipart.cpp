// MultiPartFormData: a body of form parts in the multipart/form-data format, each part under
// the boundary that the content type names.
#include "contents.h"

#include "bytes.h"
#include "errors.h"

namespace skelvane::model {

PyObject *bound_urandom = nullptr;

namespace {

PyTypeObject *MultiPartFormData_type = nullptr;

// Writes a text of a part's header. In a quoted name, a quote and the line breaks are
// percent-encoded, as browsers do; elsewhere the line breaks are: a part's header never
// ends early or gains a line.
bool write_header_text(BytesBuilder &out, PyObject *text, bool quoted) {
    Span span = bytes_span(text);
    for (Py_ssize_t i = 0; i < span.size; ++i) {
        char c = span.data[i];
        bool written = c == '\r'            ? out.write("%0D")
                       : c == '\n'          ? out.write("%0A")
                       : c == '"' && quoted ? out.write("%22")
                                            : out.write_char(c);
        if (!written) {
            return false;
        }
    }
    return true;
}

bool write_part(BytesBuilder &out, PyObject *boundary, FormPartObject *part) {
    bool written = out.write("--") && out.write_bytes(boundary) &&
                   out.write("\r\nContent-Disposition: form-data; name=\"") &&
                   (part->name == Py_None || write_header_text(out, part->name, true)) && out.write("\"");
    if (written && part->file_name != Py_None) {
        written = out.write("; filename=\"") && write_header_text(out, part->file_name, true) && out.write("\"");
    }
    written = written && out.write("\r\n");
    if (written && part->content_type != Py_None) {
        written = out.write("Content-Type: ") && write_header_text(out, part->content_type, false) &&
                  (part->charset == Py_None ||
                   (out.write("; charset=") && write_header_text(out, part->charset, false))) &&
                  out.write("\r\n");
    }
    return written && out.write("\r\n") && (part->data == Py_None || out.write_bytes(part->data)) && out.write("\r\n");
}

// A boundary of 32 random hexadecimal digits: the odds that a part holds it are nil.
Ref random_boundary() {
    Ref count = Ref::steal(PyLong_FromLong(16));
    Ref random = count ? Ref::steal(PyObject_CallOneArg(bound_urandom, count.get())) : nullptr;
    if (!random) {
        return nullptr;
    }
    if (!PyBytes_Check(random.get())) {
        raise_expected("bytes", random.get());
        return nullptr;
    }
    Span bytes = bytes_span(random.get());
    BytesBuilder out(9 + 2 * bytes.size);
    bool written = out.write("skelvane-");
    for (Py_ssize_t i = 0; written && i < bytes.size; ++i) {
        auto byte = static_cast<unsigned char>(bytes.data[i]);
        written = out.write_char("0123456789abcdef"[byte >> 4]) && out.write_char("0123456789abcdef"[byte & 15]);
    }
    return Ref::steal(written ? out.finish() : nullptr);
}

PyObject *multipart_init(PyObject *self, PyObject *parts, PyObject *given_boundary) {
    if (parts == Py_None) {
        raise_none_not_iterable();
        return nullptr;
    }
    Ref boundary = given_boundary != Py_None ? Ref::borrow(given_boundary) : random_boundary();
    if (!boundary) {
        return nullptr;
    }
    // Nothing below runs Python code: the parts are read, and their fields are typed.
    BytesBuilder body;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts); ++i) {
        PyObject *part = PyList_GET_ITEM(parts, i);
        if (!PyObject_TypeCheck(part, FormPart_type)) {
            raise_cannot_convert(part, FormPart_type);
            return nullptr;
        }
        if (!write_part(body, boundary.get(), reinterpret_cast<FormPartObject *>(part))) {
            return nullptr;
        }
    }
    if (!body.write("--") || !body.write_bytes(boundary.get()) || !body.write("--\r\n")) {
        return nullptr;
    }
    BytesBuilder type_text;
    Ref type = Ref::steal(type_text.write("multipart/form-data; boundary=") && type_text.write_bytes(boundary.get())
                              ? type_text.finish()
                              : nullptr);
    if (!type) {
        return nullptr;
    }
    return set_whole_body(self, type.get(), Ref::steal(body.finish())) ? Py_NewRef(Py_None) : nullptr;
}

const Method<multipart_init, &MultiPartFormData_type> init_spec{
    "__init__", {annotated({"parts", Kind::List}, "list[FormPart]"), optional({"boundary", Kind::Bytes})}};

const ClassSpec multipart_form_data_class{
    .name = "MultiPartFormData",
    .doc = "Form parts sent as a multipart/form-data body; the boundary is random unless given.",
    .basicsize = sizeof(ContentObject),
    .fields = {},
    .init = &init_spec,
    .native_methods = &ContentMethodList::table,
    .type = &MultiPartFormData_type,
    .base = &content_class,
};

}  // namespace

bool ready_multipart_form_data_class() { return ready_class<multipart_form_data_class>(); }

}  // namespace skelvane::model
