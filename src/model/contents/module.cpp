// The skelvane.contents extension module: message contents, form parts and server-sent
// events, and the parser of URL-encoded forms.
#include "module.h"

#include "contents.h"

namespace skelvane::model {

namespace {

// Describes the extension module as tables, which spec gathers and the closing macro turns into
// the module: functions exported to other native code, classes to make ready, Python functions to
// import, and functions visible from Python.
const Export exports[] = {
    export_function<ParseFormEntry>("parse_www_form_urlencoded", parse_www_form_urlencoded),
};

// Order matters: a base must be ready before the classes built on it, so Content precedes the
// other contents and ServerSentEvent precedes TextServerSentEvent.
bool (*const classes[])() = {
    ready_defaults,
    ready_content_class,
    ready_streamed_content_class,
    ready_asgi_content_class,
    ready_rsgi_content_class,
    ready_text_content_class,
    ready_html_content_class,
    ready_json_content_class,
    ready_form_content_class,
    ready_form_part_class,
    ready_file_buffer_class,
    ready_streamed_form_part_class,
    ready_server_sent_event_class,
    ready_text_server_sent_event_class,
    ready_multipart_form_data_class,
};

// Each keep names the pointer that receives the imported function. Callers such as json_bytes()
// use these pointers without a null check.
const ModuleImport module_imports[] = {
    {.global = "_encode_json", .module = "msgspec.json", .attribute = "encode", .keep = &bound_encode_json},
    {.global = "parse_qs", .module = "urllib.parse", .attribute = "parse_qs", .keep = &bound_parse_qs},
    {.global = "urlencode", .module = "urllib.parse", .attribute = "urlencode", .keep = &bound_urlencode},
    {.global = "urandom", .module = "os", .attribute = "urandom", .keep = &bound_urandom},
};

const FunctionSpec *const functions[] = {&parse_www_form_urlencoded_spec};

const ModuleSpec spec = {
    .doc = "The contents of HTTP messages, form parts and server-sent events.",
    .exports = exports,
    .classes = classes,
    .module_imports = module_imports,
    .functions = functions,
    .stub_preamble = R"(from collections.abc import AsyncGenerator, AsyncIterable, Callable, Mapping, Sequence
from typing import Any

_Provider = Callable[[], AsyncIterable[bytes]]
_Body = bytes | bytearray | memoryview)",
};

}  // namespace

}  // namespace skelvane::model

SKELVANE_MODULE(contents, skelvane::model::spec)
