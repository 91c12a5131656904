// The skelvane.dispatch extension module: the application layer's native step.
#include "module.h"
#include "dispatch.h"
#include "routing_api.h"

namespace skelvane::dispatch {

// Lists what the extension needs at load, namely classes to ready and Python objects to import,
// and passes the lists to SKELVANE_MODULE as one spec. The imports land in the pointers below,
// which the ASGI and RSGI entry points use directly on each request. They start null, so the
// imports must come before the first request.
PyTypeObject *RadixTree_type = nullptr;
PyTypeObject *Response_type = nullptr;
PyTypeObject *Content_type = nullptr;
PyTypeObject *StreamedContent_type = nullptr;
PyTypeObject *MessageAborted_type = nullptr;
// A native entry, called without Python's call protocol. Its result has three cases: null is a
// failure, None means the response is finished, and anything else is awaited by the RSGI
// coroutine.
scribe::SendRsgiResponseSyncEntry *send_rsgi_response_sync = nullptr;
PyObject *send_asgi_response = nullptr;
PyObject *rsgi_raw_path = nullptr;

namespace {

// new_request checks classes against RequestBase_type and allocates through its tp_new, so
// readying must precede any request.
bool (*const classes[])() = {ready_request_base_class, ready_route_class, ready_dispatcher_class};

// Each size is that of the struct instances are cast to, as when send_response reads a
// ResponseObject's message.content.
const ClassImport class_imports[] = {
    kept_class("skelvane.routing", "RadixTree", &RadixTree_type, sizeof(routing::RadixTreeObject), kWithTable),
    kept_class("skelvane.messages", "Response", &Response_type, sizeof(model::ResponseObject), kWithTable),
    kept_class("skelvane.contents", "Content", &Content_type, sizeof(model::ContentObject), kWithTable),
    kept_class("skelvane.contents", "StreamedContent", &StreamedContent_type, sizeof(model::StreamedContentObject),
               kWithTable),
    kept_class("skelvane.exceptions", "MessageAborted", &MessageAborted_type, sizeof(PyBaseExceptionObject)),
};

const FunctionImport function_imports[] = {
    import_function("skelvane.scribe", "send_rsgi_response_sync", send_rsgi_response_sync),
};

const ModuleImport module_imports[] = {
    {.global = "send_asgi_response",
     .module = "skelvane.scribe",
     .attribute = "send_asgi_response",
     .keep = &send_asgi_response},
    {.global = "_rsgi_raw_path", .module = "skelvane.scribe", .attribute = "_rsgi_raw_path", .keep = &rsgi_raw_path},
};

const ModuleSpec spec = {
    .doc = "The native step of the application layer: a request routed, its handler called and its result written.",
    .classes = classes,
    .class_imports = class_imports,
    .function_imports = function_imports,
    .module_imports = module_imports,
    .stub_preamble = "from collections.abc import Callable\nfrom typing import Any",
};

}  // namespace

}  // namespace skelvane::dispatch

SKELVANE_MODULE(dispatch, skelvane::dispatch::spec)
