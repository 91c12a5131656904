// write_cookie_for_response: the set-cookie header value of a Cookie (RFC 6265, section 4.1).
// A value that would carry a line break or another attribute into the header is refused.
#include "cookies.h"

#include "bytes.h"
#include "errors.h"

#include <cstdint>
#include <cstring>

namespace skelvane::model {

namespace {

// The UTF-8 form of a text field: an empty span for None, a null one on failure.
Span utf8_of(PyObject *text) {
    if (text == Py_None) {
        return {"", 0};
    }
    Py_ssize_t size;
    const char *data = PyUnicode_AsUTF8AndSize(text, &size);
    return {data, size};
}

// Whether UTF-8 text holds ';' or a control character: C0, DEL, or C1 (U+0080-U+009F, the
// bytes C2 80 to C2 9F).
bool holds_separator_or_control(Span text) {
    for (Py_ssize_t i = 0; i < text.size; ++i) {
        auto c = static_cast<unsigned char>(text.data[i]);
        bool c1 = c == 0xC2 && i + 1 < text.size && static_cast<unsigned char>(text.data[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c == ';' || c1) {
            return true;
        }
    }
    return false;
}

// One attribute text, checked; written as "; <label><text>" when not empty.
struct Attribute {
    const char *field;  // the Cookie field it comes from, as refusals name it
    const char *label;  // "; Domain=" (the value has none)
    Ref text;
    Span utf8{};
};

bool check_attribute(Attribute &attribute) {
    attribute.utf8 = utf8_of(attribute.text.get());
    if (attribute.utf8.data == nullptr) {
        return false;
    }
    if (holds_separator_or_control(attribute.utf8)) {
        PyErr_Format(PyExc_ValueError, "Cookie %s contains a control character or ';'", attribute.field);
        return false;
    }
    return true;
}

}  // namespace

PyObject *write_cookie_for_response(CookieObject *cookie) {
    if (reinterpret_cast<PyObject *>(cookie) == Py_None) {
        raise_none_attribute("name");
        return fail(write_cookie_for_response_spec, __LINE__);
    }
    // Beware: formatting the expiry date runs the datetime's code, which may change the
    // cookie; every field is read first and held.
    Ref name = Ref::borrow(cookie->name);
    Attribute value{"value", "", Ref::borrow(cookie->value)};
    Attribute domain{"domain", "; Domain=", Ref::borrow(cookie->domain)};
    Attribute path{"path", "; Path=", Ref::borrow(cookie->path)};
    Attribute same_site{"same_site", "; SameSite=", Ref::borrow(cookie->same_site)};
    Ref expires = Ref::borrow(cookie->expires);
    std::int64_t max_age = cookie->max_age;
    bool secure = cookie->secure != 0;
    bool http_only = cookie->http_only != 0;
    Ref expiry_date = expires.get() == Py_None ? none()
                                               : Ref::steal(datetime_to_cookie_format(
                                                     reinterpret_cast<DatetimeArgument *>(expires.get()), 1));
    if (!expiry_date) {
        return fail(write_cookie_for_response_spec, __LINE__);
    }
    Span name_text = utf8_of(name.get());
    if (name_text.data == nullptr) {
        return fail(write_cookie_for_response_spec, __LINE__);
    }
    if (!is_token(name_text)) {
        PyErr_SetString(PyExc_ValueError,
                        "Cookie name is not a token (RFC 9110): it is empty, or holds a "
                        "separator, a blank, a control character or a non-ASCII character");
        return fail(write_cookie_for_response_spec, __LINE__);
    }
    if (!check_attribute(value) || !check_attribute(domain) || !check_attribute(path) || !check_attribute(same_site)) {
        return fail(write_cookie_for_response_spec, __LINE__);
    }
    BytesBuilder out(name_text.size + value.utf8.size + 128);
    bool written = out.write(name_text) && out.write_char('=') && out.write(value.utf8);
    if (written && expiry_date.get() != Py_None) {
        written = out.write("; Expires=") && out.write_bytes(expiry_date.get());
    }
    if (written && max_age >= 0) {
        written = out.write("; Max-Age=") && out.write_decimal(max_age);
    }
    auto write_attribute = [&](const Attribute &attribute) {
        return attribute.utf8.size == 0 ||
               (out.write(attribute.label, static_cast<Py_ssize_t>(std::strlen(attribute.label))) &&
                out.write(attribute.utf8));
    };
    written = written && write_attribute(domain) && write_attribute(path) && (!secure || out.write("; Secure")) &&
              (!http_only || out.write("; HttpOnly")) && write_attribute(same_site);
    PyObject *header = written ? out.finish() : nullptr;
    return header != nullptr ? header : fail(write_cookie_for_response_spec, __LINE__);
}

const ModuleFunction<write_cookie_for_response> write_cookie_for_response_spec{
    "write_cookie_for_response",
    {annotated({"cookie", Kind::Instance, &Cookie_type}, "Cookie")},
    {.returns = "bytes",
     .doc = "The set-cookie header value of a cookie, as bytes. A name that is not a token, or a value or "
            "attribute holding ';' or a control character, is refused with ValueError."}};

}  // namespace skelvane::model
