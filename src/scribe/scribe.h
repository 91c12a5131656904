// The scribe module's shared declarations: what it binds from the message model, its tables
// and constants, and its native entries.
#pragma once
#include "bytes.h"
#include "constants.h"
#include "declare.h"
#include "errors.h"
#include "function.h"
#include "model_api.h"
#include "ref.h"
#include "resumable.h"
#include "scribe_api.h"

namespace skelvane::scribe {

using model::ContentObject;
using model::CookieObject;
using model::MessageObject;
using model::RequestObject;
using model::ResponseObject;
using model::ServerSentEventObject;

// Sibling classes bound at import (kept for the process).
extern PyTypeObject *Content_type;
extern PyTypeObject *StreamedContent_type;
extern PyTypeObject *RSGIContent_type;
extern PyTypeObject *ServerSentEvent_type;
extern PyTypeObject *Cookie_type;
extern PyTypeObject *Response_type;
// The response a writer takes.
inline constexpr Param response_param = annotated({"response", Kind::Instance, &Response_type}, "Response");
extern PyTypeObject *Request_type;

// Sibling native functions bound at import.
extern model::WriteCookieEntry *write_cookie_for_response;
extern model::AcquireRequestEntry *acquire_request;

// The tables of the module body, built once and only read afterwards (see tables.cpp).
inline constexpr std::size_t kCommonContentTypes = 5;
struct Tables {
    PyObject *static_headers_by_ct_bytes;      // bytes content type → its prebuilt pair
    PyObject *common_type_pairs[kCommonContentTypes];  // ("content-type", type), the values of the above
    PyObject *known_outbound_header_name_str;  // bytes name → str name
    PyObject *known_outbound_header_val_str;   // bytes value → str value
    PyObject *new_lines_rx;                    // the line-break pattern compiled at import
};
extern Tables tables;

// The chunk size of get_chunks and the threshold above which a whole ASGI body is sliced.
inline constexpr int kMaxResponseChunkSize = 61440;
extern int max_response_chunk_size;  // the published variable
extern int private_max_response_chunk_size;

int build_tables();

// The shared ("content-type", type) pair of one of the common content types, given as its
// bytes; null (no exception) for any other.
PyObject *common_content_type_pair(Span type);

// The shared bytes of a well-known request header name or value given as exactly a str (the
// same object for every request), or null when the text is not one of them.
PyObject *known_header_name(PyObject *text);
PyObject *known_header_value(PyObject *text);

// Constants shared by the files.
extern const BytesConstant empty_bytes;  // b""
extern const Constant new_lines_rx_name;  // "_NEW_LINES_RX"
extern const Constant get_parts_name;  // "get_parts"

inline MessageObject *as_message(PyObject *object) { return reinterpret_cast<MessageObject *>(object); }
inline ContentObject *as_content(PyObject *object) { return reinterpret_cast<ContentObject *>(object); }

// The content of a message, held: None or a Content. The field belongs to another module, so
// its type is checked before it is read as one (TypeError otherwise).
inline bool read_content(MessageObject *message, Ref &content) {
    content = Ref::borrow(message->content);
    return check_instance_or_none(content.get(), Content_type);
}

// The raw path of an RSGI request from its scope's decoded path, escaped again (rsgi_request.cpp);
// the application layer builds its requests itself.
PyObject *rsgi_raw_path(PyObject *path, int skip_dispatch);

// Native entries (exported; see scribe_api.h for their types).
bool set_headers_for_response_content(ResponseObject *message, int skip_dispatch);
PyObject *extract_rsgi_headers(PyObject *raw_headers, int skip_dispatch);
PyObject *write_sse(ServerSentEventObject *event, int skip_dispatch);
PyObject *send_rsgi_response_sync(ResponseObject *response, PyObject *protocol, int skip_dispatch);
RequestObject *instantiate_rsgi_request(PyObject *scope, PyObject *protocol, int skip_dispatch);

// Python-only functions: the cookie's set-cookie value, and the starters of the writers'
// generators and coroutines.
PyObject *write_response_cookie(CookieObject *cookie);
PyObject *write_chunks(PyObject *http_content);
PyObject *get_chunks(PyObject *data);
PyObject *send_asgi_response(PyObject *response, PyObject *send);
PyObject *send_rsgi_stream(PyObject *response, PyObject *protocol, PyObject *headers, PyObject *content);
PyObject *send_rsgi_response(PyObject *response, PyObject *protocol);

// The Python-visible functions.
extern const ModuleFunction<set_headers_for_response_content> set_headers_for_response_content_spec;
extern const ModuleFunction<write_response_cookie> write_response_cookie_spec;
extern const ModuleFunction<write_chunks> write_chunks_spec;
extern const ModuleFunction<get_chunks> get_chunks_spec;
extern const ModuleFunction<send_asgi_response> send_asgi_response_spec;
extern const ModuleFunction<write_sse> write_sse_spec;
extern const ModuleFunction<extract_rsgi_headers> extract_rsgi_headers_spec;
extern const ModuleFunction<rsgi_raw_path> rsgi_raw_path_spec;
extern const ModuleFunction<instantiate_rsgi_request> instantiate_rsgi_request_spec;
extern const ModuleFunction<send_rsgi_response_sync> send_rsgi_response_sync_spec;
extern const ModuleFunction<send_rsgi_stream> send_rsgi_stream_spec;
extern const ModuleFunction<send_rsgi_response> send_rsgi_response_spec;

// Statuses whose response has no body: 1xx, 204 (No Content) and 304 (Not Modified). The
// writers add no content-length, transfer-encoding or content-type to them and send no body
// byte: HTTP forbids the framing headers there, and a body byte would be read on a keep-alive
// connection as the start of the next response.
inline bool carries_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// The checks of the header fields handed to a server (header_checks.cpp): a name that is no
// token (RFC 9110), or a value holding a control character other than HTAB (CR, LF, NUL, DEL
// among them), fails with ValueError naming the header; false then.
// A name and value as the texts an RSGI server takes.
bool check_header_text(PyObject *name, PyObject *value);
bool check_value_text(PyObject *name, PyObject *value);
// The raw header list an ASGI server is handed (a list or None): pairs of bytes (or
// bytearray), each checked; TypeError for a name or value of another type.
bool check_asgi_headers(PyObject *raw_headers);

// pair[0] and pair[1] of a header pair, by ordinary item access.
bool pair_items(PyObject *pair, Ref &name, Ref &value);

// What the writers send as bytes for a bytes-like body or chunk: an exact bytes object as it
// is, and a copy of the content of a bytes subclass, a bytearray (subclasses too) or a
// memoryview. Empty, without an exception, for any other object.
Ref exact_bytes_of(PyObject *object);

}  // namespace skelvane::scribe
