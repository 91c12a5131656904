// The tables the writers share: the well-known header names and values in both their text and
// their bytes form, so that the per-request paths convert them with one lookup that returns a
// shared object instead of encoding or decoding; the prebuilt content-type pairs of the
// outbound header lists; the line-break pattern of server-sent events.
#include "module.h"
#include "scribe.h"

#include <array>
#include <string_view>

#include "known_bytes.h"

namespace skelvane::scribe {

Tables tables;

const BytesConstant empty_bytes("");
const Constant new_lines_rx_name("_NEW_LINES_RX");
const Constant get_parts_name("get_parts");

namespace {

using core::KnownBytes;
using core::Match;
using namespace std::string_view_literals;

// Request header names and values an RSGI server hands over as text, found by a perfect hash
// of their characters: a lookup costs a probe and one comparison, and answers with one shared
// bytes object per text for the life of the process.
constexpr auto kKnownHeaders = std::to_array({
    "host"sv,
    "user-agent"sv,
    "accept"sv,
    "accept-encoding"sv,
    "accept-language"sv,
    "content-type"sv,
    "content-length"sv,
    "connection"sv,
    "cookie"sv,
    "authorization"sv,
    "origin"sv,
    "referer"sv,
    "cache-control"sv,
    "pragma"sv,
    "upgrade-insecure-requests"sv,
    "sec-ch-ua"sv,
    "sec-ch-ua-mobile"sv,
    "sec-ch-ua-platform"sv,
    "sec-fetch-site"sv,
    "sec-fetch-mode"sv,
    "sec-fetch-user"sv,
    "sec-fetch-dest"sv,
    "x-forwarded-for"sv,
    "x-forwarded-proto"sv,
    "x-forwarded-host"sv,
    "x-real-ip"sv,
});

constexpr auto kHeaderValues = std::to_array({
    "*/*"sv,
    "keep-alive"sv,
    "close"sv,
    "gzip, deflate"sv,
    "gzip, deflate, br"sv,
    "application/json"sv,
    "text/plain"sv,
    "text/plain; charset=utf-8"sv,
    "text/html"sv,
    "text/html; charset=utf-8"sv,
});

KnownBytes<Match::exact, kKnownHeaders.size()> known_names{kKnownHeaders};
KnownBytes<Match::exact, kHeaderValues.size()> known_values{kHeaderValues};

// The shared bytes of `text` (exactly a str) when it is one of `known`'s texts, which are ASCII.
template <typename Known>
PyObject *find_known(Known &known, PyObject *text) {
    if (PyUnicode_KIND(text) != PyUnicode_1BYTE_KIND) {
        return nullptr;
    }
    return known.find(reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(text)),
                      static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
}

// Response header names and values the framework keeps as bytes.
constexpr const char *kOutboundNames[] = {
    "content-type",
    "content-length",
    "server",
    "date",
    "set-cookie",
    "location",
    "connection",
    "cache-control",
    "vary",
    "access-control-allow-origin",
    "access-control-allow-headers",
    "access-control-allow-methods",
    "access-control-allow-credentials",
    "access-control-expose-headers",
    "access-control-max-age",
    "transfer-encoding",
    "www-authenticate",
    "authorization",
    "accept",
    "host",
    "etag",
    "last-modified",
    "strict-transport-security",
    "x-content-type-options",
    "x-frame-options",
};

constexpr const char *kOutboundValues[] = {
    "application/json",
    "text/plain; charset=utf-8",
    "text/plain",
    "text/html; charset=utf-8",
    "text/html",
    "chunked",
    "keep-alive",
    "close",
    "0",
};

// The common content types with a prebuilt ("content-type", type) pair, in the order of the
// table. Their lengths differ, so that the length alone picks the one candidate to compare.
constexpr std::array<std::string_view, kCommonContentTypes> kPrebuiltTypes = {
    "application/json"sv, "text/plain; charset=utf-8"sv, "text/plain"sv, "text/html; charset=utf-8"sv, "text/html"sv,
};
static_assert(
    [] {
        for (std::size_t i = 0; i < kPrebuiltTypes.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (kPrebuiltTypes[i].size() == kPrebuiltTypes[j].size()) {
                    return false;
                }
            }
        }
        return true;
    }(),
    "two common content types of one length");

// "\r\n|\r|\n": a lone carriage return ends a line of the event-stream format as well.
constexpr char kNewLines[] = "\r\n|\r|\n";

// The text and bytes forms of `text`, hashed once here so that lookups never hash them again.
bool forms_of(const char *text, Ref &str, Ref &bytes) {
    str = Ref::steal(PyUnicode_InternFromString(text));
    bytes = Ref::steal(PyBytes_FromString(text));
    return str && bytes && PyObject_Hash(str.get()) != -1 && PyObject_Hash(bytes.get()) != -1;
}

// A dict from the bytes form of each text to its text.
template <std::size_t N>
PyObject *text_table(const char *const (&texts)[N]) {
    Ref dict = Ref::steal(PyDict_New());
    for (const char *text : texts) {
        Ref str;
        Ref bytes;
        if (!dict || !forms_of(text, str, bytes) || PyDict_SetItem(dict.get(), bytes.get(), str.get()) < 0) {
            return nullptr;
        }
    }
    return dict.release();
}

// ("content-type", type) for each common type, kept in `tables.common_type_pairs` and keyed by
// the type's bytes.
PyObject *prebuilt_pairs() {
    Ref name = Ref::steal(PyUnicode_InternFromString("content-type"));
    Ref dict = Ref::steal(PyDict_New());
    if (!name || !dict) {
        return nullptr;
    }
    for (std::size_t i = 0; i < kPrebuiltTypes.size(); ++i) {
        Ref str;
        Ref bytes;
        if (!forms_of(kPrebuiltTypes[i].data(), str, bytes)) {  // a literal: ends in NUL
            return nullptr;
        }
        Ref pair = Ref::steal(PyTuple_Pack(2, name.get(), str.get()));
        if (!pair || PyDict_SetItem(dict.get(), bytes.get(), pair.get()) < 0) {
            return nullptr;
        }
        tables.common_type_pairs[i] = pair.release();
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

PyObject *common_content_type_pair(Span type) {
    for (std::size_t i = 0; i < kPrebuiltTypes.size(); ++i) {
        if (static_cast<std::size_t>(type.size) == kPrebuiltTypes[i].size()) {
            return same_bytes(type.data, kPrebuiltTypes[i].data(), kPrebuiltTypes[i].size())
                       ? tables.common_type_pairs[i]
                       : nullptr;
        }
    }
    return nullptr;
}

PyObject *known_header_name(PyObject *text) { return find_known(known_names, text); }
PyObject *known_header_value(PyObject *text) { return find_known(known_values, text); }

int build_tables() {
    // Kept for the process.
    INIT_CHECK(tables.static_headers_by_ct_bytes = prebuilt_pairs());
    INIT_CHECK(tables.known_outbound_header_name_str = text_table(kOutboundNames));
    INIT_CHECK(tables.known_outbound_header_val_str = text_table(kOutboundValues));
    INIT_CHECK(tables.new_lines_rx = compile_new_lines());
    return 0;
}

}  // namespace skelvane::scribe
