// The skelvane.scribe extension module: the writers between the framework's messages and
// ASGI and RSGI servers.
#include "headers_api.h"
#include "module.h"
#include "scribe.h"

#include <datetime.h>

namespace skelvane::scribe {

PyTypeObject *Content_type = nullptr;
PyTypeObject *StreamedContent_type = nullptr;
PyTypeObject *RSGIContent_type = nullptr;
PyTypeObject *ServerSentEvent_type = nullptr;
PyTypeObject *Cookie_type = nullptr;
PyTypeObject *Response_type = nullptr;
PyTypeObject *Request_type = nullptr;

model::WriteCookieEntry *write_cookie_for_response = nullptr;
model::AcquireRequestEntry *acquire_request = nullptr;

int max_response_chunk_size = 0;
int private_max_response_chunk_size = 0;

namespace {

// Bound so that a missing or mismatching piece fails the import, though not used here.
PyTypeObject *ASGIContent_type, *TextContent_type, *HTMLContent_type, *JSONContent_type, *FormContent_type,
    *FormPart_type, *FileBuffer_type, *StreamedFormPart_type, *TextServerSentEvent_type, *MultiPartFormData_type,
    *builtin_type, *date_type, *time_type, *datetime_type, *timedelta_type, *tzinfo_type, *Header_type,
    *Headers_type, *URL_type, *Message_type;
PyTypeObject *MessageAborted_type, *HTTPException_type, *BadRequest_type, *BadRequestFormat_type, *NotFound_type,
    *InternalServerError_type, *InvalidArgument_type, *InvalidOperation_type, *UnsupportedMediaType_type,
    *UnprocessableEntity_type, *FailedRequestError_type, *InvalidExceptionHandler_type;
const void *content_methods, *streamed_content_methods, *asgi_content_methods, *rsgi_content_methods,
    *text_content_methods, *html_content_methods, *json_content_methods, *form_content_methods, *sse_methods,
    *text_sse_methods, *multipart_methods, *cookie_methods, *headers_methods, *url_methods, *message_methods,
    *request_methods, *response_methods;
model::ParseFormEntry *parse_www_form_urlencoded = nullptr;
model::DatetimeToCookieFormatEntry *datetime_to_cookie_format = nullptr;
model::ParseCookieEntry *parse_cookie = nullptr;
model::ReleaseRequestEntry *release_request = nullptr;

template <typename T>
const void **table(T *&slot) {
    return reinterpret_cast<const void **>(&slot);
}

constexpr const char *kContents = "skelvane.contents";
constexpr const char *kExceptions = "skelvane.exceptions";
constexpr std::size_t kContentSize = sizeof(model::ContentObject);
constexpr std::size_t kExceptionSize = sizeof(PyBaseExceptionObject);

const ClassImport class_imports[] = {
    {kContents, "Content", &Content_type, kContentSize, table(content_methods)},
    {kContents, "StreamedContent", &StreamedContent_type, sizeof(model::StreamedContentObject),
     table(streamed_content_methods)},
    {kContents, "ASGIContent", &ASGIContent_type, sizeof(model::ASGIContentObject), table(asgi_content_methods)},
    {kContents, "RSGIContent", &RSGIContent_type, sizeof(model::RSGIContentObject), table(rsgi_content_methods)},
    {kContents, "TextContent", &TextContent_type, kContentSize, table(text_content_methods)},
    {kContents, "HTMLContent", &HTMLContent_type, kContentSize, table(html_content_methods)},
    {kContents, "JSONContent", &JSONContent_type, kContentSize, table(json_content_methods)},
    {kContents, "FormContent", &FormContent_type, kContentSize, table(form_content_methods)},
    {kContents, "FormPart", &FormPart_type, sizeof(model::FormPartObject)},
    {kContents, "FileBuffer", &FileBuffer_type, sizeof(model::FileBufferObject)},
    {kContents, "StreamedFormPart", &StreamedFormPart_type, sizeof(model::StreamedFormPartObject)},
    {kContents, "ServerSentEvent", &ServerSentEvent_type, sizeof(model::ServerSentEventObject), table(sse_methods)},
    {kContents, "TextServerSentEvent", &TextServerSentEvent_type, sizeof(model::ServerSentEventObject),
     table(text_sse_methods)},
    {kContents, "MultiPartFormData", &MultiPartFormData_type, kContentSize, table(multipart_methods)},
    {"builtins", "type", &builtin_type, sizeof(PyHeapTypeObject)},
    {"datetime", "date", &date_type, sizeof(PyDateTime_Date)},
    {"datetime", "time", &time_type, sizeof(PyDateTime_Time)},
    {"datetime", "datetime", &datetime_type, sizeof(PyDateTime_DateTime)},
    {"datetime", "timedelta", &timedelta_type, sizeof(PyDateTime_Delta)},
    {"datetime", "tzinfo", &tzinfo_type, sizeof(PyObject)},
    {"skelvane.cookies", "Cookie", &Cookie_type, sizeof(model::CookieObject), table(cookie_methods)},
    {kExceptions, "MessageAborted", &MessageAborted_type, kExceptionSize},
    {kExceptions, "HTTPException", &HTTPException_type, kExceptionSize},
    {kExceptions, "BadRequest", &BadRequest_type, kExceptionSize},
    {kExceptions, "BadRequestFormat", &BadRequestFormat_type, kExceptionSize},
    {kExceptions, "NotFound", &NotFound_type, kExceptionSize},
    {kExceptions, "InternalServerError", &InternalServerError_type, kExceptionSize},
    {kExceptions, "InvalidArgument", &InvalidArgument_type, kExceptionSize},
    {kExceptions, "InvalidOperation", &InvalidOperation_type, kExceptionSize},
    {kExceptions, "UnsupportedMediaType", &UnsupportedMediaType_type, kExceptionSize},
    {kExceptions, "UnprocessableEntity", &UnprocessableEntity_type, kExceptionSize},
    {kExceptions, "FailedRequestError", &FailedRequestError_type, kExceptionSize},
    {kExceptions, "InvalidExceptionHandler", &InvalidExceptionHandler_type, kExceptionSize},
    {"skelvane.headers", "Header", &Header_type, sizeof(headers::HeaderObject)},
    {"skelvane.headers", "Headers", &Headers_type, sizeof(headers::HeadersObject), table(headers_methods)},
    {"skelvane.url", "URL", &URL_type, sizeof(model::URLObject), table(url_methods)},
    {"skelvane.messages", "Message", &Message_type, sizeof(model::MessageObject), table(message_methods)},
    {"skelvane.messages", "Request", &Request_type, sizeof(model::RequestObject), table(request_methods)},
    {"skelvane.messages", "Response", &Response_type, sizeof(model::ResponseObject), table(response_methods)},
};

const FunctionImport function_imports[] = {
    import_function(kContents, "parse_www_form_urlencoded", parse_www_form_urlencoded),
    import_function("skelvane.cookies", "datetime_to_cookie_format", datetime_to_cookie_format),
    import_function("skelvane.cookies", "write_cookie_for_response", write_cookie_for_response),
    import_function("skelvane.cookies", "parse_cookie", parse_cookie),
    import_function("skelvane.messages", "acquire_request", acquire_request),
    import_function("skelvane.messages", "release_request", release_request),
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

const FunctionSpec *const functions[] = {
    &set_headers_for_response_content_spec,
    &write_response_cookie_spec,
    &write_chunks_spec,
    &get_chunks_spec,
    &send_asgi_response_spec,
    &write_sse_spec,
    &extract_rsgi_headers_spec,
    &instantiate_rsgi_request_spec,
    &send_rsgi_response_sync_spec,
    &send_rsgi_stream_spec,
    &send_rsgi_response_spec,
};

int run_body() {
    INIT_CHECK(build_tables() == 0);
    max_response_chunk_size = kMaxResponseChunkSize;
    private_max_response_chunk_size = kMaxResponseChunkSize;
    return 0;
}

const ModuleSpec spec = {
    .name = "scribe",
    .full_name = "skelvane.scribe",
    .source_file = "skelvane/scribe",
    .doc = "The writers between the framework's messages and ASGI and RSGI servers.",
    .exports = exports,
    .class_imports = class_imports,
    .function_imports = function_imports,
    .module_imports = module_imports,
    .run_body = run_body,
    .functions = functions,
};

}  // namespace

}  // namespace skelvane::scribe

PyMODINIT_FUNC PyInit_scribe() { return skelvane::module_definition(skelvane::scribe::spec); }
