// The message model as native code sees it: the object layouts, native method tables and
// exported entries of skelvane.messages, skelvane.contents, skelvane.cookies, skelvane.url and
// skelvane.exceptions. The modules that define them and the writers that bind them at import
// are built from this one header.
#pragma once
#include "classes.h"
#include "python.h"

#include <cstddef>
#include <cstdint>

namespace skelvane::model {

struct MessageObject;
struct RequestObject;
struct ResponseObject;
struct ContentObject;
struct StreamedContentObject;
struct ServerSentEventObject;
struct CookieObject;
struct URLObject;

// The native type named "datetime" in prototypes: a datetime.datetime passed as an object.
struct DatetimeArgument {
    static constexpr char kClassName[] = "datetime";
};

// --- skelvane.messages ---------------------------------------------------------------------

// Slot order is part of the binary interface; the trailing int is the dispatch flag. Entries
// without a result report failure by the pending exception.
struct MessageMethods {
    PyObject *(*get_headers)(MessageObject *self, PyObject *name, int skip_dispatch);
    PyObject *(*get_first_header)(MessageObject *self, PyObject *name, int skip_dispatch);
    PyObject *(*get_single_header)(MessageObject *self, PyObject *name, int skip_dispatch);
    void (*remove_header)(MessageObject *self, PyObject *name, int skip_dispatch);
    int (*_has_header)(MessageObject *self, PyObject *name, int skip_dispatch);
    int (*has_header)(MessageObject *self, PyObject *name, int skip_dispatch);
    void (*_add_header)(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch);
    void (*_add_header_if_missing)(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch);
    void (*add_header)(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch);
    void (*set_header)(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch);
    PyObject *(*content_type)(MessageObject *self, int skip_dispatch);
    void (*remove_headers)(MessageObject *self, PyObject *names, int skip_dispatch);
    PyObject *(*get_headers_tuples)(MessageObject *self, PyObject *name, int skip_dispatch);
    void (*init_prop)(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch);
    PyObject *(*with_content)(MessageObject *self, ContentObject *content, int skip_dispatch);
    int (*has_body)(MessageObject *self, int skip_dispatch);
    int (*declares_content_type)(MessageObject *self, PyObject *type, int skip_dispatch);
    int (*declares_json)(MessageObject *self, int skip_dispatch);
    int (*declares_xml)(MessageObject *self, int skip_dispatch);
};

// Request and Response publish the Message table as theirs (they add no slot of their own).

struct MessageObject {
    static constexpr char kClassName[] = "Message";
    PyObject_HEAD
    const MessageMethods *methods;
    PyObject *_raw_headers;  // list or None: (name, value) pairs, values normally bytes
    PyObject *content;       // Content or None
};
static_assert(offsetof(MessageObject, methods) == kNativeMethodsOffset);

struct RequestObject {
    static constexpr char kClassName[] = "Request";
    MessageObject message;  // the base's layout comes first
    PyObject *method;       // str or None, as the server gave it
    PyObject *raw_path;     // bytes or None
    PyObject *raw_query;    // bytes or None
    PyObject *scope;        // the server's scope object, unread
};

struct ResponseObject {
    static constexpr char kClassName[] = "Response";
    MessageObject message;
    int status;  // the HTTP status code
};

// acquire_request(method, raw_path, raw_query, headers, scope, flag) → a new Request.
using AcquireRequestEntry = RequestObject *(PyObject *method, PyObject *raw_path, PyObject *raw_query,
                                            PyObject *headers, PyObject *scope, int skip_dispatch);
// release_request(request, flag): gives a Request back; no result.
using ReleaseRequestEntry = void(RequestObject *request, int skip_dispatch);

// --- skelvane.contents ---------------------------------------------------------------------

struct ContentMethods {
    PyObject *(*get_parts)(ContentObject *self, int skip_dispatch);
};

struct StreamedContentMethods : ContentMethods {
    PyObject *(*stream)(StreamedContentObject *self, int skip_dispatch);
};

struct ContentObject {
    static constexpr char kClassName[] = "Content";
    PyObject_HEAD
    const ContentMethods *methods;
    PyObject *type;       // bytes content type or None (the writers tolerate a str)
    PyObject *body;       // the whole body, or None
    std::int64_t length;  // negative: unknown
};
static_assert(offsetof(ContentObject, methods) == kNativeMethodsOffset);

struct StreamedContentObject {
    static constexpr char kClassName[] = "StreamedContent";
    ContentObject content;
    PyObject *data_provider;  // a function returning an asynchronous iterable of chunks
};

// RSGIContent keeps the server's protocol object, to read the body from later.
struct RSGIContentObject {
    ContentObject content;
    PyObject *protocol;
};

// ASGIContent keeps the server's receive callable; the text, HTML, JSON and form contents
// are Contents with a body made from what they were given.
struct ASGIContentObject {
    ContentObject content;
    PyObject *receive;
};

struct ServerSentEventMethods {
    PyObject *(*write_data)(ServerSentEventObject *self, int skip_dispatch);
};

struct ServerSentEventObject {
    static constexpr char kClassName[] = "ServerSentEvent";
    PyObject_HEAD
    const ServerSentEventMethods *methods;
    PyObject *data;     // any object
    PyObject *event;    // str or None
    PyObject *id;       // str or None
    PyObject *comment;  // str or None
    int retry;          // negative: absent
};
static_assert(offsetof(ServerSentEventObject, methods) == kNativeMethodsOffset);

// TextContent, HTMLContent, JSONContent, FormContent and MultiPartFormData are Contents whose
// body is made from what they were given: their instances have the ContentObject layout.
// TextServerSentEvent has the ServerSentEventObject layout.

// FormPart: one field of a form, whole; FileBuffer: an uploaded file held in memory;
// StreamedFormPart: a field whose data arrives in chunks. No native method table.
struct FormPartObject {
    PyObject_HEAD
    PyObject *name;          // bytes or None
    PyObject *data;          // bytes or None
    PyObject *content_type;  // bytes or None
    PyObject *file_name;     // bytes or None
    PyObject *charset;       // bytes or None
};

struct FileBufferObject {
    PyObject_HEAD
    PyObject *name;          // bytes or None
    PyObject *file_name;     // bytes or None
    PyObject *content_type;  // bytes or None
    PyObject *charset;       // bytes or None
    PyObject *data;          // bytes or None: what was received so far
};

struct StreamedFormPartObject {
    PyObject_HEAD
    PyObject *name;           // bytes or None
    PyObject *data_provider;  // a function returning an asynchronous iterable of chunks
    PyObject *content_type;   // bytes or None
    PyObject *file_name;      // bytes or None
    PyObject *charset;        // bytes or None
};

// parse_www_form_urlencoded(body) → dict of str to list of str.
using ParseFormEntry = PyObject *(PyObject *body);

// --- skelvane.exceptions ----------------------------------------------------------------------

// The exception classes are ordinary exception classes: PyBaseExceptionObject instances.

// --- skelvane.cookies ----------------------------------------------------------------------

struct CookieMethods {
    PyObject *(*clone)(CookieObject *self, int skip_dispatch);
};

struct CookieObject {
    static constexpr char kClassName[] = "Cookie";
    PyObject_HEAD
    const CookieMethods *methods;
    PyObject *name;       // str or None
    PyObject *value;      // str or None
    PyObject *expires;    // datetime or None
    PyObject *domain;     // str or None
    PyObject *path;       // str or None
    PyObject *same_site;  // str or None
    int http_only;
    int secure;
    std::int64_t max_age;  // negative: absent
};
static_assert(offsetof(CookieObject, methods) == kNativeMethodsOffset);

// write_cookie_for_response(cookie) → the set-cookie header value (bytes).
using WriteCookieEntry = PyObject *(CookieObject *cookie);
// datetime_to_cookie_format(value, flag) → the cookie date text (bytes).
using DatetimeToCookieFormatEntry = PyObject *(DatetimeArgument *value, int skip_dispatch);
// parse_cookie(value, flag) → a Cookie.
using ParseCookieEntry = CookieObject *(PyObject *value, int skip_dispatch);

// --- skelvane.url ----------------------------------------------------------------------------

struct URLMethods {
    PyObject *(*join)(URLObject *self, URLObject *other, int skip_dispatch);
};

struct URLObject {
    static constexpr char kClassName[] = "URL";
    PyObject_HEAD
    const URLMethods *methods;
    PyObject *value;  // bytes: the whole URL
};
static_assert(offsetof(URLObject, methods) == kNativeMethodsOffset);

}  // namespace skelvane::model
