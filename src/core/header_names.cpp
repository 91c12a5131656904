// The well-known HTTP header names and their case-blind lookup, answering with one shared lowercase bytes object each.
#include "skelvane_core.h"

#include <array>
#include <string_view>

#include "known_bytes.h"

namespace {

using namespace std::string_view_literals;
using skelvane::core::KnownBytes;
using skelvane::core::Match;

constexpr auto header_names = std::to_array({
    // Request: content negotiation, client identity and connection.
    "host"sv,
    "user-agent"sv,
    "accept"sv,
    "accept-encoding"sv,
    "accept-language"sv,
    "accept-charset"sv,
    "connection"sv,
    "keep-alive"sv,
    "upgrade"sv,
    "te"sv,
    "expect"sv,
    "cookie"sv,
    "authorization"sv,
    "proxy-authorization"sv,
    "origin"sv,
    "referer"sv,
    "from"sv,
    "pragma"sv,
    "priority"sv,
    "dnt"sv,
    "upgrade-insecure-requests"sv,
    "max-forwards"sv,
    "save-data"sv,
    "last-event-id"sv,
    // Request: conditions and ranges.
    "if-match"sv,
    "if-none-match"sv,
    "if-modified-since"sv,
    "if-unmodified-since"sv,
    "if-range"sv,
    "range"sv,
    // Request: fetch metadata, client hints and privacy signals.
    "sec-fetch-site"sv,
    "sec-fetch-mode"sv,
    "sec-fetch-user"sv,
    "sec-fetch-dest"sv,
    "sec-purpose"sv,
    "sec-gpc"sv,
    "sec-ch-ua"sv,
    "sec-ch-ua-mobile"sv,
    "sec-ch-ua-platform"sv,
    "sec-ch-ua-platform-version"sv,
    "sec-ch-ua-arch"sv,
    "sec-ch-ua-bitness"sv,
    "sec-ch-ua-model"sv,
    "sec-ch-ua-full-version-list"sv,
    // Request: WebSocket handshake.
    "sec-websocket-key"sv,
    "sec-websocket-version"sv,
    "sec-websocket-protocol"sv,
    "sec-websocket-extensions"sv,
    "sec-websocket-accept"sv,
    // Request: CORS preflight.
    "access-control-request-method"sv,
    "access-control-request-headers"sv,
    // Request: proxies, tracing and common application headers.
    "forwarded"sv,
    "via"sv,
    "x-forwarded-for"sv,
    "x-forwarded-proto"sv,
    "x-forwarded-host"sv,
    "x-forwarded-port"sv,
    "x-real-ip"sv,
    "x-request-id"sv,
    "x-correlation-id"sv,
    "x-requested-with"sv,
    "x-csrf-token"sv,
    "x-api-key"sv,
    "x-http-method-override"sv,
    "traceparent"sv,
    "tracestate"sv,
    "baggage"sv,
    // Both directions: the body.
    "content-type"sv,
    "content-length"sv,
    "content-encoding"sv,
    "content-language"sv,
    "content-location"sv,
    "content-range"sv,
    "content-disposition"sv,
    "transfer-encoding"sv,
    "trailer"sv,
    "cache-control"sv,
    "date"sv,
    // Response: status, validators and caching.
    "server"sv,
    "location"sv,
    "set-cookie"sv,
    "vary"sv,
    "etag"sv,
    "last-modified"sv,
    "expires"sv,
    "age"sv,
    "retry-after"sv,
    "allow"sv,
    "accept-ranges"sv,
    "accept-patch"sv,
    "alt-svc"sv,
    "link"sv,
    "www-authenticate"sv,
    "proxy-authenticate"sv,
    "server-timing"sv,
    "timing-allow-origin"sv,
    "x-powered-by"sv,
    "x-robots-tag"sv,
    // Response: CORS.
    "access-control-allow-origin"sv,
    "access-control-allow-headers"sv,
    "access-control-allow-methods"sv,
    "access-control-allow-credentials"sv,
    "access-control-expose-headers"sv,
    "access-control-max-age"sv,
    // Response: security policies.
    "strict-transport-security"sv,
    "content-security-policy"sv,
    "content-security-policy-report-only"sv,
    "x-content-type-options"sv,
    "x-frame-options"sv,
    "x-xss-protection"sv,
    "x-dns-prefetch-control"sv,
    "referrer-policy"sv,
    "permissions-policy"sv,
    "cross-origin-opener-policy"sv,
    "cross-origin-embedder-policy"sv,
    "cross-origin-resource-policy"sv,
    "clear-site-data"sv,
});

// Written only under the interpreter lock, by the first lookup of each name.
constinit KnownBytes<Match::ignoring_case, header_names.size()> known_header_names{header_names};

}  // namespace

extern "C" PyObject *get_interned_header_name_bytes(const char *name, size_t len) {
    return known_header_names.find(name, len);
}
