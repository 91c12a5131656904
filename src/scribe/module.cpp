// The skelvane.scribe extension module: the writers between the framework's messages and
// ASGI and RSGI servers.
#include "module.h"
#include "headers_api.h"
#include "scribe.h"

#include <datetime.h>

namespace skelvane::scribe {

// Declares the module as tables of data and hands them over in one spec: the classes and functions
// it imports, the entries it exports to other native code, and its Python functions. The pointers
// that follow are the state shared with the writers in this namespace. They start as null and the
// import tables take their addresses, so a writer must read them when it runs and must not copy
// them during static initialisation. The body then fills the two size variables, which hold zero
// until it has run.
PyTypeObject *Content_type = nullptr;
// The ASGI sender tests a content against this type, so an instance, or one of a subclass, is
// streamed part by part even when its length is known.
PyTypeObject *StreamedContent_type = nullptr;
PyTypeObject *RSGIContent_type = nullptr;
PyTypeObject *ServerSentEvent_type = nullptr;
PyTypeObject *Cookie_type = nullptr;
// Function specs hold the address of this pointer, not its value, because they are built before
// the import fills it in.
PyTypeObject *Response_type = nullptr;
PyTypeObject *Request_type = nullptr;

// The cookie writer calls through this pointer without a null test, so its row in the function
// imports must stay.
model::WriteCookieEntry *write_cookie_for_response = nullptr;
model::AcquireRequestEntry *acquire_request = nullptr;

// Importers hold the address of this variable, so it needs static storage and has to stay the
// object that the body assigns.
int max_response_chunk_size = 0;
// The threshold that the ASGI sender reads: a body longer than this is sliced, while one of
// exactly this length goes out whole. Left at zero, it would send every non-empty body of known
// length through slicing.
int private_max_response_chunk_size = 0;

namespace {

constexpr const char *kContents = "skelvane.contents";
constexpr const char *kExceptions = "skelvane.exceptions";
// Shared by the rows of Content and of the kinds of content that are checked against its plain
// layout; a class with a struct of its own gives that size instead.
constexpr std::size_t kContentSize = sizeof(model::ContentObject);
constexpr std::size_t kExceptionSize = sizeof(PyBaseExceptionObject);

// Classes and entries this module does not use are checked all the same (not kept): a
// missing or mismatching piece of the message model fails the import.
const ClassImport class_imports[] = {
    kept_class(kContents, "Content", &Content_type, kContentSize, kWithTable),
    kept_class(kContents, "StreamedContent", &StreamedContent_type, sizeof(model::StreamedContentObject), kWithTable),
    required_class(kContents, "ASGIContent", sizeof(model::ASGIContentObject), kWithTable),
    kept_class(kContents, "RSGIContent", &RSGIContent_type, sizeof(model::RSGIContentObject), kWithTable),
    required_class(kContents, "TextContent", kContentSize, kWithTable),
    required_class(kContents, "HTMLContent", kContentSize, kWithTable),
    required_class(kContents, "JSONContent", kContentSize, kWithTable),
    required_class(kContents, "FormContent", kContentSize, kWithTable),
    required_class(kContents, "FormPart", sizeof(model::FormPartObject)),
    required_class(kContents, "FileBuffer", sizeof(model::FileBufferObject)),
    required_class(kContents, "StreamedFormPart", sizeof(model::StreamedFormPartObject)),
    kept_class(kContents, "ServerSentEvent", &ServerSentEvent_type, sizeof(model::ServerSentEventObject), kWithTable),
    required_class(kContents, "TextServerSentEvent", sizeof(model::ServerSentEventObject), kWithTable),
    required_class(kContents, "MultiPartFormData", kContentSize, kWithTable),
    required_class("builtins", "type", sizeof(PyHeapTypeObject)),
    required_class("datetime", "date", sizeof(PyDateTime_Date)),
    required_class("datetime", "time", sizeof(PyDateTime_Time)),
    required_class("datetime", "datetime", sizeof(PyDateTime_DateTime)),
    required_class("datetime", "timedelta", sizeof(PyDateTime_Delta)),
    required_class("datetime", "tzinfo", sizeof(PyObject)),
    kept_class("skelvane.cookies", "Cookie", &Cookie_type, sizeof(model::CookieObject), kWithTable),
    required_class(kExceptions, "MessageAborted", kExceptionSize),
    required_class(kExceptions, "HTTPException", kExceptionSize),
    required_class(kExceptions, "BadRequest", kExceptionSize),
    required_class(kExceptions, "BadRequestFormat", kExceptionSize),
    required_class(kExceptions, "NotFound", kExceptionSize),
    required_class(kExceptions, "InternalServerError", kExceptionSize),
    required_class(kExceptions, "InvalidArgument", kExceptionSize),
    required_class(kExceptions, "InvalidOperation", kExceptionSize),
    required_class(kExceptions, "UnsupportedMediaType", kExceptionSize),
    required_class(kExceptions, "UnprocessableEntity", kExceptionSize),
    required_class(kExceptions, "FailedRequestError", kExceptionSize),
    required_class(kExceptions, "InvalidExceptionHandler", kExceptionSize),
    required_class("skelvane.headers", "Header", sizeof(headers::HeaderObject)),
    required_class("skelvane.headers", "Headers", sizeof(headers::HeadersObject), kWithTable),
    required_class("skelvane.url", "URL", sizeof(model::URLObject), kWithTable),
    required_class("skelvane.messages", "Message", sizeof(model::MessageObject), kWithTable),
    kept_class("skelvane.messages", "Request", &Request_type, sizeof(model::RequestObject), kWithTable),
    kept_class("skelvane.messages", "Response", &Response_type, sizeof(model::ResponseObject), kWithTable),
};

// A row made with import_function names the pointer to fill, whose type also gives the expected
// signature. A required_function row has no pointer to fill, so it states the signature as a
// template argument.
const FunctionImport function_imports[] = {
    required_function<model::ParseFormEntry>(kContents, "parse_www_form_urlencoded"),
    required_function<model::DatetimeToCookieFormatEntry>("skelvane.cookies", "datetime_to_cookie_format"),
    import_function("skelvane.cookies", "write_cookie_for_response", write_cookie_for_response),
    required_function<model::ParseCookieEntry>("skelvane.cookies", "parse_cookie"),
    import_function("skelvane.messages", "acquire_request", acquire_request),
    required_function<model::ReleaseRequestEntry>("skelvane.messages", "release_request"),
};

// The variable first, by address: importers read it when they use it, after the body set it.
const Export exports[] = {
    export_variable("MAX_RESPONSE_CHUNK_SIZE", &max_response_chunk_size),
    export_function<ExtractRsgiHeadersEntry>("extract_rsgi_headers", extract_rsgi_headers),
    export_function<WriteSseEntry>("write_sse", write_sse),
    export_function<SendRsgiResponseSyncEntry>("send_rsgi_response_sync", send_rsgi_response_sync),
    export_function<InstantiateRsgiRequestEntry>("instantiate_rsgi_request", instantiate_rsgi_request),
    export_function<SetHeadersForResponseContentEntry>("set_headers_for_response_content",
                                                       void_entry<set_headers_for_response_content>),
};

const ModuleImport module_imports[] = {
    {.global = "http", .module = "http"},
    {.global = "re", .module = "re"},
};

// Addresses are stored, not copies, so the table does not depend on the order in which other
// source files initialise their specs. The five functions exported above are listed here as well:
// the two tables are separate, and a new function needs a row in each one it should appear in.
const FunctionSpec *const functions[] = {
    &set_headers_for_response_content_spec,
    &write_response_cookie_spec,
    &write_chunks_spec,
    &get_chunks_spec,
    &send_asgi_response_spec,
    &write_sse_spec,
    &extract_rsgi_headers_spec,
    &instantiate_rsgi_request_spec,
    &rsgi_raw_path_spec,
    &send_rsgi_response_sync_spec,
    &send_rsgi_stream_spec,
    &send_rsgi_response_spec,
};

// Returns 0 on success.
int run_body() {
    INIT_CHECK(build_tables() == 0);
    max_response_chunk_size = kMaxResponseChunkSize;
    // Kept apart from the exported variable: a write through the exported address leaves the
    // sender's threshold as it is. get_chunks cuts by the constant itself, so this value must
    // equal it for the threshold and the slice size to agree.
    private_max_response_chunk_size = kMaxResponseChunkSize;
    return 0;
}

// Designated initialisers must follow the order in which the struct declares its members. The stub
// preamble has to import the names that the function specs use in their annotations, such as
// Content, Cookie and AsyncIterator.
const ModuleSpec spec = {
    .doc = "The writers between the framework's messages and ASGI and RSGI servers.",
    .exports = exports,
    .class_imports = class_imports,
    .function_imports = function_imports,
    .module_imports = module_imports,
    .run_body = run_body,
    .functions = functions,
    .stub_preamble = R"(from collections.abc import AsyncIterator, Coroutine, Iterator
from re import Pattern
from typing import Any

from skelvane.contents import Content, ServerSentEvent, StreamedContent
from skelvane.cookies import Cookie
from skelvane.messages import Request, Response

_NEW_LINES_RX: Pattern[str])",
};

}  // namespace

}  // namespace skelvane::scribe

// Stands outside the namespaces, hence the qualified name; the spec has internal linkage, so this
// line must stay in the same source file.
SKELVANE_MODULE(scribe, skelvane::scribe::spec)
