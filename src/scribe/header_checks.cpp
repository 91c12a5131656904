// The header fields the writers hand to a server, checked before anything is sent: a name must
// be a token (RFC 9110) and a value must hold no control character but HTAB. A CR or LF would
// end the field early and start another one, or end the head; NUL, the other controls and DEL
// are refused by some servers and passed on (or dropped, or taken for a broken connection) by
// others. Refused here, such a response fails in the application the same way under every
// server, and none of it reaches the wire.
#include "bytes.h"
#include "errors.h"
#include "scribe.h"

namespace skelvane::scribe {

namespace {

// The refusals hold the name they format: its repr may run code that drops the pair.
[[gnu::cold]] bool refuse_name(PyObject *name) {
    Ref held = Ref::borrow(name);
    PyErr_Format(PyExc_ValueError, "header name %R is not a token", name);
    return false;
}

[[gnu::cold]] bool refuse_value(PyObject *name) {
    // The value is not shown: it may be a secret (a cookie, a token) that would reach a log.
    Ref held = Ref::borrow(name);
    PyErr_Format(PyExc_ValueError, "value of header %R holds a control character", name);
    return false;
}

// The bytes of a name or value for an ASGI server: a bytes object (a subclass's content too)
// or a bytearray, which every server writes as they are. False for anything else.
bool asgi_bytes(PyObject *item, Span &bytes) {
    if (PyBytes_Check(item)) {
        bytes = bytes_span(item);
        return true;
    }
    if (PyByteArray_Check(item)) {
        bytes = {PyByteArray_AS_STRING(item), PyByteArray_GET_SIZE(item)};
        return true;
    }
    return false;
}

// ASGI servers take header names and values as bytes: a text goes through one server and
// breaks another, so it is refused too.
[[gnu::cold]] bool refuse_type(PyObject *name, PyObject *item, bool is_name) {
    Ref held_name = Ref::borrow(name);
    Ref held_item = Ref::borrow(item);
    if (is_name) {
        PyErr_Format(PyExc_TypeError, "header name %R is not bytes", name);
    } else {
        PyErr_Format(PyExc_TypeError, "value of header %R is %.200s, not bytes", name, Py_TYPE(item)->tp_name);
    }
    return false;
}

bool check_header_bytes(PyObject *name, Span name_bytes, Span value_bytes) {
    if (!is_token(name_bytes)) {
        return refuse_name(name);
    }
    return !holds_control(value_bytes) || refuse_value(name);
}

bool check_asgi_pair(PyObject *name, PyObject *value) {
    Span name_bytes;
    Span value_bytes;
    if (!asgi_bytes(name, name_bytes)) {
        return refuse_type(name, name, true);
    }
    if (!asgi_bytes(value, value_bytes)) {
        return refuse_type(name, value, false);
    }
    return check_header_bytes(name, name_bytes, value_bytes);
}

// The characters of a text in place, when each is one byte (Latin-1).
bool latin1_chars(PyObject *text, Span &chars) {
    if (PyUnicode_KIND(text) != PyUnicode_1BYTE_KIND) {
        return false;
    }
    chars = {reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(text)), PyUnicode_GET_LENGTH(text)};
    return true;
}

bool text_holds_control(PyObject *text) {
    Span chars;
    if (latin1_chars(text, chars)) {
        return holds_control(chars);
    }
    int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(text); ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c < 0x80 && is_control(static_cast<unsigned char>(c))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool check_header_text(PyObject *name, PyObject *value) {
    Span name_chars;
    if (!latin1_chars(name, name_chars) || !is_token(name_chars)) {
        return refuse_name(name);
    }
    return !text_holds_control(value) || refuse_value(name);
}

bool check_value_text(PyObject *name, PyObject *value) { return !text_holds_control(value) || refuse_value(name); }

bool check_asgi_headers(PyObject *raw_headers) {
    if (!check_exact_or_none(raw_headers, &PyList_Type)) {
        return false;
    }
    if (raw_headers == Py_None) {
        return true;
    }
    // Beware: reading a pair that is not a tuple may run code that changes the list; it is
    // held, and its length read again at each step. A tuple's items are read in place: the
    // checks run no code until a refusal, which holds what it names.
    Ref held = Ref::borrow(raw_headers);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(raw_headers); ++i) {
        PyObject *pair = PyList_GET_ITEM(raw_headers, i);
        if (PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) >= 2) {
            if (!check_asgi_pair(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1))) {
                return false;
            }
            continue;
        }
        Ref name;
        Ref value;
        if (!pair_items(Ref::borrow(pair).get(), name, value) || !check_asgi_pair(name.get(), value.get())) {
            return false;
        }
    }
    return true;
}

}  // namespace skelvane::scribe
