// The tables the writers share: the well-known header names and values in both their text and
// their bytes form, so that the per-request paths convert them with one lookup that returns a
// shared object instead of encoding or decoding; the prebuilt outbound header lists; the
// line-break pattern of server-sent events.
#include "module.h"
#include "scribe.h"

#include <initializer_list>

namespace skelvane::scribe {

Tables tables;

const BytesConstant empty_bytes("");
const Constant new_lines_rx_name("_NEW_LINES_RX");

namespace {

// Request header names and values an RSGI server hands over as text.
constexpr const char *kKnownHeaders[] = {
    "host", "user-agent", "accept", "accept-encoding", "accept-language", "content-type", "content-length",
    "connection", "cookie", "authorization", "origin", "referer", "cache-control", "pragma",
    "upgrade-insecure-requests", "sec-ch-ua", "sec-ch-ua-mobile", "sec-ch-ua-platform", "sec-fetch-site",
    "sec-fetch-mode", "sec-fetch-user", "sec-fetch-dest", "x-forwarded-for", "x-forwarded-proto",
    "x-forwarded-host", "x-real-ip",
};

constexpr const char *kHeaderValues[] = {
    "*/*", "keep-alive", "close", "gzip, deflate", "gzip, deflate, br", "application/json", "text/plain",
    "text/plain; charset=utf-8", "text/html", "text/html; charset=utf-8",
};

// Response header names and values the framework keeps as bytes.
constexpr const char *kOutboundNames[] = {
    "content-type", "content-length", "server", "date", "set-cookie", "location", "connection", "cache-control",
    "vary", "access-control-allow-origin", "access-control-allow-headers", "access-control-allow-methods",
    "access-control-allow-credentials", "access-control-expose-headers", "access-control-max-age",
    "transfer-encoding", "www-authenticate", "authorization", "accept", "host", "etag", "last-modified",
    "strict-transport-security", "x-content-type-options", "x-frame-options",
};

constexpr const char *kOutboundValues[] = {
    "application/json", "text/plain; charset=utf-8", "text/plain", "text/html; charset=utf-8", "text/html",
    "chunked", "keep-alive", "close", "0",
};

// The content types with a prebuilt one-pair header list, in the order of the table.
constexpr const char *kPrebuiltTypes[] = {
    "application/json", "text/plain; charset=utf-8", "text/plain", "text/html; charset=utf-8", "text/html",
};

constexpr const char *kCachedTypes[] = {
    "text/html; charset=utf-8", "text/html", "application/json", "text/plain", "text/plain; charset=utf-8",
};

// "\r\n|\r|\n": a lone carriage return ends a line of the event-stream format as well.
constexpr char kNewLines[] = "\r\n|\r|\n";

// The text and bytes forms of `text`, hashed once here so that lookups never hash them again.
bool forms_of(const char *text, Ref &str, Ref &bytes) {
    str = Ref::steal(PyUnicode_InternFromString(text));
    bytes = Ref::steal(PyBytes_FromString(text));
    return str && bytes && PyObject_Hash(str.get()) != -1 && PyObject_Hash(bytes.get()) != -1;
}

// A dict mapping one form of each text to the other: text to bytes, or bytes to text.
template <std::size_t N>
PyObject *two_form_table(const char *const (&texts)[N], bool from_text) {
    Ref dict = Ref::steal(PyDict_New());
    for (const char *text : texts) {
        Ref str;
        Ref bytes;
        if (!dict || !forms_of(text, str, bytes) ||
            PyDict_SetItem(dict.get(), from_text ? str.get() : bytes.get(), from_text ? bytes.get() : str.get()) < 0) {
            return nullptr;
        }
    }
    return dict.release();
}

// [("content-type", type)] for each prebuilt type, keyed by the type's bytes.
PyObject *prebuilt_lists() {
    Ref name = Ref::steal(PyUnicode_InternFromString("content-type"));
    Ref dict = Ref::steal(PyDict_New());
    if (!name || !dict) {
        return nullptr;
    }
    for (const char *text : kPrebuiltTypes) {
        Ref str;
        Ref bytes;
        if (!forms_of(text, str, bytes)) {
            return nullptr;
        }
        Ref pair = Ref::steal(PyTuple_Pack(2, name.get(), str.get()));
        Ref list = pair ? Ref::steal(PyList_New(1)) : nullptr;
        if (!list) {
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), 0, pair.release());
        if (PyDict_SetItem(dict.get(), bytes.get(), list.get()) < 0) {
            return nullptr;
        }
    }
    return dict.release();
}

PyObject *compile_new_lines() {
    Ref compile = module_global(Ref::steal(PyUnicode_InternFromString("re")).get());
    compile = compile ? Ref::steal(PyObject_GetAttrString(compile.get(), "compile")) : nullptr;
    Ref pattern = compile ? Ref::steal(PyUnicode_FromString(kNewLines)) : nullptr;
    Ref compiled = pattern ? Ref::steal(PyObject_CallOneArg(compile.get(), pattern.get())) : nullptr;
    if (!compiled || !add_to_module(new_lines_rx_name.text(), compiled.get())) {
        return nullptr;
    }
    return compiled.release();
}

}  // namespace

int build_tables() {
    // Kept for the process.
    INIT_CHECK(tables.known_headers = two_form_table(kKnownHeaders, true));
    INIT_CHECK(tables.header_val_bytes = two_form_table(kHeaderValues, true));
    INIT_CHECK(tables.static_headers_by_ct_bytes = prebuilt_lists());
    INIT_CHECK(tables.empty_headers = PyList_New(0));
    INIT_CHECK(tables.known_outbound_header_name_str = two_form_table(kOutboundNames, false));
    INIT_CHECK(tables.known_outbound_header_val_str = two_form_table(kOutboundValues, false));
    INIT_CHECK(tables.ct_str_cache = two_form_table(kCachedTypes, false));
    INIT_CHECK(tables.new_lines_rx = compile_new_lines());
    return 0;
}

}  // namespace skelvane::scribe
