// parse_cookie: a Cookie read back from a set-cookie header value. Attributes are matched
// regardless of case; unknown ones, and an Expires or Max-Age that does not parse, are
// ignored (RFC 6265, section 5.2).
#include "cookies.h"

#include "bytes.h"
#include "errors.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace skelvane::model {

namespace {

// Turns the text of a set-cookie header into a Cookie. parse_cookie takes the first piece before
// ';' as the name and value, then hands each later piece to read_attribute, which matches the name
// and fills one field. Pieces are spans into the caller's text, copied only when set_text decodes
// them. The helpers that return false to parse_cookie do so with a Python exception set, whereas
// read_max_age returns false for a mere mismatch and sets none.
Span trimmed(const char *begin, const char *end) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (begin < end && blank(*begin)) {
        ++begin;
    }
    while (end > begin && blank(end[-1])) {
        --end;
    }
    return {begin, end - begin};
}

bool is_attribute(Span name, std::string_view lowercase) {
    return name.size == static_cast<Py_ssize_t>(lowercase.size()) &&
           lowercase_equals(name.data, lowercase.data(), lowercase.size());
}

// A Max-Age of decimal digits, perhaps after '-'; a negative one expires the cookie at once
// (0). False when it does not parse.
bool read_max_age(Span text, std::int64_t &max_age) {
    bool negative = text.starts_with('-');
    Py_ssize_t i = negative ? 1 : 0;
    // Both the empty text and a lone '-' end here, as neither has a digit.
    if (i == text.size) {
        return false;
    }
    std::int64_t number = 0;
    for (; i < text.size; ++i) {
        char c = text.data[i];
        // The limit is tested before multiplying, since signed overflow is undefined: after
        // 922337203685477580 a final 7 still fits, an 8 does not.
        if (c < '0' || c > '9' || number > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
            return false;
        }
        number = number * 10 + (c - '0');
    }
    max_age = negative ? 0 : number;
    return true;
}

bool set_text(PyObject *&field, Span text) {
    // Decoding is strict, so malformed UTF-8 raises and the field keeps what it had.
    Ref decoded = Ref::steal(PyUnicode_DecodeUTF8(text.data, text.size, nullptr));
    if (decoded) {
        replace_field(field, decoded.get());
    }
    return bool(decoded);
}

bool read_attribute(CookieObject *cookie, Span name, Span value) {
    if (is_attribute(name, "expires")) {
        Ref date = parse_cookie_date(value.data, value.size);
        // A null date is an error to pass on; None only means the text did not parse, and the
        // field stays as it was.
        if (date && date.get() != Py_None) {
            replace_field(cookie->expires, date.get());
        }
        return bool(date);
    }
    if (is_attribute(name, "max-age")) {
        // The result is dropped on purpose: max_age is written only on success, so "Max-Age=abc"
        // leaves the earlier value, -1 in a new cookie.
        read_max_age(value, cookie->max_age);
    } else if (is_attribute(name, "domain")) {
        return set_text(cookie->domain, value);
    } else if (is_attribute(name, "path")) {
        return set_text(cookie->path, value);
    } else if (is_attribute(name, "samesite")) {
        return set_text(cookie->same_site, value);
    } else if (is_attribute(name, "secure")) {
        cookie->secure = 1;
    } else if (is_attribute(name, "httponly")) {
        cookie->http_only = 1;
    }
    return true;
}

}  // namespace

CookieObject *parse_cookie(PyObject *value, int) {
    Span text;
    if (PyBytes_Check(value)) {
        text = bytes_span(value);
    } else if (PyUnicode_Check(value)) {
        // This fails for a str with no UTF-8 form, such as one holding a lone surrogate.
        text.data = PyUnicode_AsUTF8AndSize(value, &text.size);
        if (text.data == nullptr) {
            return static_cast<CookieObject *>(fail(parse_cookie_spec, __LINE__));
        }
    } else {
        raise_expected("str", value);
        return static_cast<CookieObject *>(fail(parse_cookie_spec, __LINE__));
    }
    // Beware: the text lives in `value`, which the caller holds; no Python code runs below.
    const char *end = text.data + text.size;
    const char *pair_end = std::find(text.data, end, ';');
    // The search stops at the first ';', so "a; Path=/" has no pair and is refused. The first '='
    // splits, so "a=b=c" is the name "a" with the value "b=c".
    const char *equals = std::find(text.data, pair_end, '=');
    if (equals == pair_end) {
        PyErr_SetString(PyExc_ValueError, "Cookie text holds no name=value pair");
        return static_cast<CookieObject *>(fail(parse_cookie_spec, __LINE__));
    }
    Ref cookie = new_cookie();
    if (!cookie || !set_text(as_cookie(cookie.get())->name, trimmed(text.data, equals)) ||
        !set_text(as_cookie(cookie.get())->value, trimmed(equals + 1, pair_end))) {
        return static_cast<CookieObject *>(fail(parse_cookie_spec, __LINE__));
    }
    // `at` stands on a ';' or at the end. For "a=b; Path=/; Secure" the passes read " Path=/" and
    // " Secure"; a closing ';' gives one pass with an empty name, which matches nothing. A
    // repeated attribute overwrites the earlier one.
    for (const char *at = pair_end; at < end;) {
        const char *attribute_end = std::find(at + 1, end, ';');
        const char *separator = std::find(at + 1, attribute_end, '=');
        Span name = trimmed(at + 1, separator);
        // Without '=' the value is empty but its pointer is not null.
        Span attribute_value = separator < attribute_end ? trimmed(separator + 1, attribute_end) : Span{end, 0};
        if (!read_attribute(as_cookie(cookie.get()), name, attribute_value)) {
            return static_cast<CookieObject *>(fail(parse_cookie_spec, __LINE__));
        }
        at = attribute_end;
    }
    return as_cookie(cookie.release());
}

const ModuleFunction<parse_cookie> parse_cookie_spec{
    "parse_cookie",
    {annotated({"value"}, "bytes | str")},
    {.returns = "Cookie", .doc = "A Cookie read from a set-cookie header value (str, or bytes of UTF-8 text)."}};

}  // namespace skelvane::model
