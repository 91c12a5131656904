// RSGI requests: the server's scope, whose texts become the bytes the message model keeps, and
// a Request from the messages module with the protocol as its content.
#include "bytes.h"
#include "errors.h"
#include "iteration.h"
#include "scribe.h"

namespace skelvane::scribe {

namespace {

const Constant items_name("items");
const Constant path_name("path");
const Constant query_string_name("query_string");
const Constant headers_name("headers");
const Constant method_name("method");

// Latin-1 bytes of a str (one byte per character up to U+00FF; others fail the codec).
Ref latin1(PyObject *text) {
    if (PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND) {
        return Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(text)),
                                                    PyUnicode_GET_LENGTH(text)));
    }
    return Ref::steal(PyUnicode_AsLatin1String(text));
}

// A header name or value as bytes: a well-known text is the table's shared bytes, any other
// text is encoded Latin-1, bytes stay as they are (a bytes subclass as a copy of its
// content), and anything else is converted with str() first.
Ref header_bytes(PyObject *item, PyObject *(*known_bytes)(PyObject *text)) {
    if (PyUnicode_CheckExact(item)) {
        PyObject *known = known_bytes(item);
        return known != nullptr ? Ref::borrow(known) : latin1(item);
    }
    if (PyBytes_Check(item)) {
        return PyBytes_CheckExact(item) ? Ref::borrow(item) : Ref::steal(PyBytes_FromObject(item));
    }
    Ref text = Ref::steal(PyObject_Str(item));
    return text ? Ref::steal(PyUnicode_AsLatin1String(text.get())) : nullptr;
}

bool append_pair(PyObject *headers, PyObject *name, PyObject *value) {
    Ref name_bytes = header_bytes(name, known_header_name);
    Ref value_bytes = name_bytes ? header_bytes(value, known_header_value) : nullptr;
    Ref pair = value_bytes ? Ref::steal(PyTuple_New(2)) : nullptr;
    if (!pair) {
        return false;
    }
    PyTuple_SET_ITEM(pair.get(), 0, name_bytes.release());
    PyTuple_SET_ITEM(pair.get(), 1, value_bytes.release());
    return PyList_Append(headers, pair.get()) == 0;
}

bool append_item(PyObject *headers, PyObject *pair) {
    Ref name;
    Ref value;
    return pair_items(pair, name, value) && append_pair(headers, name.get(), value.get());
}

// The pairs of a source: an exact list by index (its length read at each step), an exact
// tuple by index, anything else through iteration.
bool append_pairs(PyObject *headers, PyObject *source) {
    Ref held = Ref::borrow(source);
    if (PyList_CheckExact(source)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(source); ++i) {
            if (!append_item(headers, Ref::borrow(PyList_GET_ITEM(source, i)).get())) {
                return false;
            }
        }
        return true;
    }
    if (PyTuple_CheckExact(source)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(source); ++i) {
            if (!append_item(headers, PyTuple_GET_ITEM(source, i))) {
                return false;
            }
        }
        return true;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(source));
    if (!iterator) {
        return false;
    }
    while (Ref pair = Ref::steal(PyIter_Next(iterator.get()))) {
        if (!append_item(headers, pair.get())) {
            return false;
        }
    }
    return !PyErr_Occurred();
}

// The pairs of an exact dict, as its items() would give them.
bool append_dict_pairs(PyObject *headers, PyObject *dict) {
    return for_each_dict_item(dict, [&](PyObject *name, PyObject *value) { return append_pair(headers, name, value); });
}

// The bytes escaped again in the raw path of an RSGI request, whose path the server hands over
// percent-decoded while the router decodes each captured value once more: "%", so that this
// one decoding gives back the path the server gave ("/hello/%2541" reaches the handler as
// "%41", as under an ASGI server, not as "A"); and the bytes that cannot stand in the path of
// a request target, because a request line cannot carry them (controls, space, DEL) or because
// they end the path ("?", "#"), so that the raw path is one a client could have sent, and a
// validator sees "42%0A" where an ASGI server gives it. The other bytes stay as they came,
// those of a non-ASCII character included (UTF-8).
inline constexpr struct EscapedInPath {
    bool table[256];
    constexpr EscapedInPath() : table() {
        for (int c = 0; c <= 0x20; ++c) {
            table[c] = true;
        }
        for (unsigned char c : {'%', '?', '#', '\x7f'}) {
            table[c] = true;
        }
    }
} kEscapedInPath;

// The raw path of an RSGI request: the UTF-8 bytes of the decoded path, escaped again as above.
// What the server merged cannot be told apart: "%2F" came as "/", "%34" as "4", and so they stay.
Ref raw_path_of(PyObject *path) {
    Ref utf8 = Ref::steal(PyUnicode_AsUTF8String(path));  // strict: a lone surrogate fails
    if (!utf8) {
        return nullptr;
    }
    Span bytes = bytes_span(utf8.get());
    Py_ssize_t escaped = 0;
    for (Py_ssize_t i = 0; i < bytes.size; ++i) {
        escaped += kEscapedInPath.table[static_cast<unsigned char>(bytes.data[i])];
    }
    if (escaped == 0) {
        return utf8;
    }
    BytesBuilder out(bytes.size + 2 * escaped);
    for (Py_ssize_t i = 0; i < bytes.size; ++i) {
        auto c = static_cast<unsigned char>(bytes.data[i]);
        bool written = kEscapedInPath.table[c] ? out.write_char('%') && out.write_char("0123456789ABCDEF"[c >> 4]) &&
                                                     out.write_char("0123456789ABCDEF"[c & 0xF])
                                               : out.write_char(static_cast<char>(c));
        if (!written) {
            return nullptr;
        }
    }
    return Ref::steal(out.finish());
}

// scope.<name>: exactly str or None.
Ref scope_text(PyObject *scope, PyObject *name) {
    Ref value = Ref::steal(PyObject_GetAttr(scope, name));
    return value && check_exact_or_none(value.get(), &PyUnicode_Type) ? std::move(value) : nullptr;
}

}  // namespace

bool pair_items(PyObject *pair, Ref &name, Ref &value) {
    if ((PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) >= 2) ||
        (PyList_CheckExact(pair) && PyList_GET_SIZE(pair) >= 2)) {
        name = Ref::borrow(PySequence_Fast_ITEMS(pair)[0]);
        value = Ref::borrow(PySequence_Fast_ITEMS(pair)[1]);
        return true;
    }
    Ref zero = Ref::steal(PyLong_FromLong(0));
    Ref one = Ref::steal(PyLong_FromLong(1));
    name = zero ? Ref::steal(PyObject_GetItem(pair, zero.get())) : nullptr;
    value = name && one ? Ref::steal(PyObject_GetItem(pair, one.get())) : nullptr;
    return bool(value);
}

PyObject *extract_rsgi_headers(PyObject *raw_headers, int) {
    const FunctionSpec &self = extract_rsgi_headers_spec;
    Ref headers = Ref::steal(PyList_New(0));
    if (!headers) {
        return fail(self, __LINE__);
    }
    if (PyDict_CheckExact(raw_headers)) {
        return append_dict_pairs(headers.get(), raw_headers) ? headers.release() : fail(self, __LINE__);
    }
    Ref items;
    if (optional_attribute(raw_headers, items_name, items) < 0) {
        return fail(self, __LINE__);
    }
    Ref source = items && items.get() != Py_None ? Ref::steal(PyObject_CallNoArgs(items.get()))
                                                 : Ref::borrow(raw_headers);
    if (!source) {
        return fail(self, __LINE__);
    }
    if (source.get() != Py_None && !append_pairs(headers.get(), source.get())) {
        return fail(self, __LINE__);
    }
    return headers.release();
}

RequestObject *instantiate_rsgi_request(PyObject *scope, PyObject *protocol, int) {
    const FunctionSpec &self = instantiate_rsgi_request_spec;
    Ref path = scope_text(scope, path_name);
    // None has no UTF-8 form: the codec refuses it.
    Ref raw_path = path ? raw_path_of(path.get()) : nullptr;
    if (!raw_path) {
        return fail(self, __LINE__);
    }
    Ref query = scope_text(scope, query_string_name);
    if (!query) {
        return fail(self, __LINE__);
    }
    Ref raw_query = query.get() != Py_None && PyUnicode_GET_LENGTH(query.get()) > 0 ? latin1(query.get())
                                                                                    : Ref::borrow(empty_bytes);
    Ref raw_headers = raw_query ? Ref::steal(PyObject_GetAttr(scope, headers_name)) : nullptr;
    Ref headers = raw_headers ? Ref::steal(extract_rsgi_headers(raw_headers.get(), 0)) : nullptr;
    Ref method = headers ? scope_text(scope, method_name) : nullptr;
    if (!method) {
        return fail(self, __LINE__);
    }
    Ref request = Ref::steal(reinterpret_cast<PyObject *>(
        acquire_request(method.get(), raw_path.get(), raw_query.get(), headers.get(), scope, 0)));
    if (!request) {
        return fail(self, __LINE__);
    }
    if (!PyObject_TypeCheck(request.get(), Request_type)) {
        raise_cannot_convert(request.get(), Request_type);
        return fail(self, __LINE__);
    }
    Ref content = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject *>(RSGIContent_type), protocol));
    if (!content || !check_instance_or_none(content.get(), Content_type)) {
        return fail(self, __LINE__);  // the request is dropped
    }
    replace_field(reinterpret_cast<RequestObject *>(request.get())->message.content, content.get());
    return reinterpret_cast<RequestObject *>(request.release());
}

PyObject *rsgi_raw_path(PyObject *path, int) {
    Ref raw_path = raw_path_of(path);
    return raw_path ? raw_path.release() : fail(rsgi_raw_path_spec, __LINE__);
}

const ModuleFunction<rsgi_raw_path> rsgi_raw_path_spec{
    "_rsgi_raw_path",
    {annotated({"path", Kind::Str}, "str")},
    {.returns = "bytes",
     .doc = "The raw path of an RSGI request whose scope gives path: its UTF-8 bytes escaped again, so that the "
            "router's one percent-decoding gives back path."}};
const ModuleFunction<extract_rsgi_headers> extract_rsgi_headers_spec{
    "extract_rsgi_headers", {{"raw_headers"}}, {.returns = "list[tuple[bytes, bytes]]"}};
const ModuleFunction<instantiate_rsgi_request> instantiate_rsgi_request_spec{
    "instantiate_rsgi_request", {{"scope"}, {"protocol"}}, {.returns = "Request"}};

}  // namespace skelvane::scribe
