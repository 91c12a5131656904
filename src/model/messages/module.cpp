// The skelvane.messages extension module: Message, Request and Response, and the native
// entries that hand requests out and take them back.
#include "module.h"

#include "messages.h"

// The test-only builds of this source carry a name of their own.
#ifdef MODEL_PROBE_NAME
#define MESSAGES_NAME MODEL_PROBE_NAME
#define MESSAGES_FULL_NAME MODEL_PROBE_NAME
#else
#define MESSAGES_NAME messages
#define MESSAGES_FULL_NAME skelvane.messages
#endif
#define MESSAGES_TEXT(name) MESSAGES_STRING(name)
#define MESSAGES_STRING(name) #name
#define MESSAGES_JOIN(a, b) a##b
#define MESSAGES_INIT(name) MESSAGES_JOIN(PyInit_, name)

namespace skelvane::model {

namespace {

const Export exports[] = {
    export_function<AcquireRequestEntry>("acquire_request", acquire_request),
    export_function<ReleaseRequestEntry>("release_request", release_request),
};

bool (*const classes[])() = {ready_message_class, ready_request_class, ready_response_class};

const ClassImport class_imports[] = {
    {.module = "skelvane.contents", .name = "Content", .type = &Content_type, .size = sizeof(ContentObject)},
};

const FunctionSpec *const functions[] = {&acquire_request_spec, &release_request_spec};

const ModuleSpec spec = {
    .name = MESSAGES_TEXT(MESSAGES_NAME),
    .full_name = MESSAGES_TEXT(MESSAGES_FULL_NAME),
    .source_file = "skelvane/messages",
    .doc = "The HTTP message model: Message, Request and Response.",
    .exports = exports,
    .classes = classes,
    .class_imports = class_imports,
    .functions = functions,
};

}  // namespace

}  // namespace skelvane::model

PyMODINIT_FUNC MESSAGES_INIT(MESSAGES_NAME)() { return skelvane::module_definition(skelvane::model::spec); }
