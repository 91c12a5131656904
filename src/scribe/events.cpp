// write_sse: one server-sent event in the event-stream format, each field on lines of its own.
#include "bytes.h"
#include "errors.h"
#include "module.h"
#include "scribe.h"

#include <cstring>

namespace skelvane::scribe {

namespace {

const Constant sub_name("sub");
const Constant split_name("split");
const Constant empty_text("");

// A text field of the event: None, or a str (the field belongs to another module).
bool read_text(PyObject *value, PyObject *&text) {
    if (value != Py_None && !PyUnicode_Check(value)) {
        raise_expected("str", value);
        return false;
    }
    text = value;
    return true;
}

bool is_set(PyObject *text) { return text != Py_None && PyUnicode_GET_LENGTH(text) > 0; }

bool is_line_break(char c) { return c == '\r' || c == '\n'; }

// The UTF-8 bytes of a str; a payload that is not a str fails as its encoding does.
bool utf8_of(PyObject *text, Span &bytes) {
    if (text == Py_None) {
        raise_none_attribute("encode");
        return false;
    }
    Py_ssize_t size;
    const char *data = PyUnicode_AsUTF8AndSize(text, &size);
    bytes = {data, size};
    return data != nullptr;
}

// The line-break pattern, looked up in the module namespace now. Native handling stands in
// for its methods while it is the pattern compiled at import (a line break is CR LF, CR or LF).
class LineBreaks {
public:
    bool look_up() {
        if (!rx_) {
            rx_ = module_global(new_lines_rx_name);
        }
        return bool(rx_);
    }
    bool native() const { return rx_.get() == tables.new_lines_rx; }
    PyObject *rx() const { return rx_.get(); }

private:
    Ref rx_;
};

// Calls visit(line) for each line of `bytes`, split at CR LF, CR and LF (what the line-break
// pattern compiled at import matches), empty lines included; false when a visit fails.
template <typename Visit>
bool each_line(Span bytes, Visit visit) {
    Py_ssize_t start = 0;
    for (Py_ssize_t i = 0; i < bytes.size; ++i) {
        if (is_line_break(bytes.data[i])) {
            if (!visit(Span{bytes.data + start, i - start})) {
                return false;
            }
            if (bytes.data[i] == '\r' && i + 1 < bytes.size && bytes.data[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    return visit(Span{bytes.data + start, bytes.size - start});
}

bool write_prefix(BytesBuilder &out, const char *prefix) {
    return out.write(prefix, static_cast<Py_ssize_t>(std::strlen(prefix)));
}

// prefix + text without its line breaks + "\n".
bool write_joined(BytesBuilder &out, const char *prefix, PyObject *text, LineBreaks &breaks) {
    if (!breaks.look_up()) {
        return false;
    }
    Span bytes;
    if (breaks.native()) {
        return utf8_of(text, bytes) && write_prefix(out, prefix) &&
               each_line(bytes, [&](Span piece) { return out.write(piece); }) && out.write_char('\n');
    }
    PyObject *args[] = {breaks.rx(), empty_text, text};
    Ref joined = Ref::steal(PyObject_VectorcallMethod(sub_name, args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    return joined && utf8_of(joined.get(), bytes) && write_prefix(out, prefix) && out.write(bytes) &&
           out.write_char('\n');
}

// prefix + line + "\n" for each line of the text, empty ones included.
bool write_lines(BytesBuilder &out, const char *prefix, Span bytes, PyObject *text, LineBreaks &breaks) {
    auto line = [&](Span piece) { return write_prefix(out, prefix) && out.write(piece) && out.write_char('\n'); };
    if (!breaks.look_up()) {
        return false;
    }
    if (breaks.native()) {
        return each_line(bytes, line);
    }
    PyObject *args[] = {breaks.rx(), text};
    Ref pieces = Ref::steal(PyObject_VectorcallMethod(split_name, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!pieces || !PyList_Check(pieces.get())) {
        if (pieces) {
            raise_expected("list", pieces.get());
        }
        return false;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
        Span piece;
        if (!utf8_of(Ref::borrow(PyList_GET_ITEM(pieces.get(), i)).get(), piece) || !line(piece)) {
            return false;
        }
    }
    return true;
}

bool has_line_break(Span bytes) {
    return std::memchr(bytes.data, '\n', static_cast<std::size_t>(bytes.size)) != nullptr ||
           std::memchr(bytes.data, '\r', static_cast<std::size_t>(bytes.size)) != nullptr;
}

}  // namespace

PyObject *write_sse(ServerSentEventObject *event, int) {
    const FunctionSpec &self = write_sse_spec;
    if (reinterpret_cast<PyObject *>(event) == Py_None) {
        raise_none_attribute("id");
        return fail(self, __LINE__);
    }
    Ref hold = Ref::borrow(reinterpret_cast<PyObject *>(event));
    BytesBuilder out(64);
    LineBreaks breaks;
    PyObject *id;
    if (!read_text(event->id, id) || (is_set(id) && !write_joined(out, "id: ", Ref::borrow(id).get(), breaks))) {
        return fail(self, __LINE__);
    }
    PyObject *comment;
    if (!read_text(event->comment, comment)) {
        return fail(self, __LINE__);
    }
    if (is_set(comment)) {
        Ref held = Ref::borrow(comment);
        Span bytes;
        if (!utf8_of(comment, bytes) || !write_lines(out, ": ", bytes, comment, breaks)) {
            return fail(self, __LINE__);
        }
    }
    PyObject *name;
    if (!read_text(event->event, name) ||
        (is_set(name) && !write_joined(out, "event: ", Ref::borrow(name).get(), breaks))) {
        return fail(self, __LINE__);
    }
    // Any payload but None gets its data line, a falsy one too (0, "", []): an event without
    // data is never dispatched by the client.
    if (event->data != Py_None) {
        Ref payload = Ref::steal(event->methods->write_data(event, 0));
        Span bytes;
        if (!payload || !utf8_of(payload.get(), bytes)) {
            return fail(self, __LINE__);
        }
        // A payload over several lines gets a data line for each: the client joins them with LF.
        bool written = has_line_break(bytes) ? write_lines(out, "data: ", bytes, payload.get(), breaks)
                                             : out.write("data: ") && out.write(bytes) && out.write_char('\n');
        if (!written) {
            return fail(self, __LINE__);
        }
    }
    if (event->retry >= 0 && (!out.write("retry: ") || !out.write_decimal(event->retry) || !out.write_char('\n'))) {
        return fail(self, __LINE__);
    }
    PyObject *result = out.write_char('\n') ? out.finish() : nullptr;
    return result != nullptr ? result : fail(self, __LINE__);
}

const ModuleFunction<write_sse> write_sse_spec{
    "write_sse",
    {annotated({"event", Kind::Instance, &ServerSentEvent_type}, "ServerSentEvent")},
    {.returns = "bytes", .doc = "\n    Writes a ServerSentEvent object to bytes.\n    "}};

}  // namespace skelvane::scribe
