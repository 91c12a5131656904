// The well-known content-type values and their exact lookup, answering with one shared bytes object each.
#include "skelvane_core.h"

#include <array>
#include <string_view>

#include "known_bytes.h"

namespace {

using namespace std::string_view_literals;
using skelvane::core::KnownBytes;
using skelvane::core::Match;

// Matched byte for byte: the shared object is sent in place of the caller's value, so it must be the same text.
constexpr auto content_types = std::to_array({
    // Text, bare and with the UTF-8 charset parameter in the form the writers produce.
    "text/html"sv,
    "text/html; charset=utf-8"sv,
    "text/plain"sv,
    "text/plain; charset=utf-8"sv,
    "text/css"sv,
    "text/css; charset=utf-8"sv,
    "text/javascript"sv,
    "text/javascript; charset=utf-8"sv,
    "text/csv"sv,
    "text/csv; charset=utf-8"sv,
    "text/xml"sv,
    "text/xml; charset=utf-8"sv,
    "text/markdown"sv,
    "text/markdown; charset=utf-8"sv,
    "text/event-stream"sv,
    // Structured data and forms.
    "application/json"sv,
    "application/json; charset=utf-8"sv,
    "application/problem+json"sv,
    "application/ld+json"sv,
    "application/manifest+json"sv,
    "application/x-ndjson"sv,
    "application/xml"sv,
    "application/javascript"sv,
    "application/x-www-form-urlencoded"sv,
    // Binary downloads and documents.
    "application/octet-stream"sv,
    "application/pdf"sv,
    "application/zip"sv,
    "application/gzip"sv,
    "application/wasm"sv,
    // Images, fonts and media.
    "image/png"sv,
    "image/jpeg"sv,
    "image/gif"sv,
    "image/webp"sv,
    "image/avif"sv,
    "image/svg+xml"sv,
    "image/x-icon"sv,
    "font/woff"sv,
    "font/woff2"sv,
    "audio/mpeg"sv,
    "video/mp4"sv,
    "video/webm"sv,
});

// Written only under the interpreter lock, by the first lookup of each type.
constinit KnownBytes<Match::exact, content_types.size()> known_content_types{content_types};

}  // namespace

extern "C" PyObject *get_interned_content_type_bytes(const char *ct, size_t len) {
    return known_content_types.find(ct, len);
}
