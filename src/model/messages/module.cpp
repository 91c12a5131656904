// The skelvane.messages extension module: Message, Request and Response, and the native
// entries that hand requests out and take them back.
#include "module.h"

#include "messages.h"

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
    .doc = "The HTTP message model: Message, Request and Response.",
    .exports = exports,
    .classes = classes,
    .class_imports = class_imports,
    .functions = functions,
    .stub_preamble = R"(from collections.abc import Iterable
from typing import Any, Self

from .contents import Content

_Pair = tuple[bytes, bytes])",
};

}  // namespace

}  // namespace skelvane::model

SKELVANE_MODULE(messages, skelvane::model::spec)
