// The skelvane.headers extension module: Header and Headers.
#include "module.h"
#include "header.h"
#include "headers.h"

namespace skelvane::headers {

PyObject *bound_mutable_sequence = nullptr;

namespace {

const char *const builtins[] = {"staticmethod", "NotImplemented"};

bool (*const classes[])() = {ready_header_class, ready_headers_class};

const ClassImport class_imports[] = {
    required_class("builtins", "type", sizeof(PyHeapTypeObject)),
};

// What the bulk additions ask of a foreign collection, looked up in the namespace at each use.
const ModuleImport module_imports[] = {
    {.global = "Mapping", .module = "collections.abc", .attribute = "Mapping"},
    {.global = "MutableSequence",
     .module = "collections.abc",
     .attribute = "MutableSequence",
     .keep = &bound_mutable_sequence},
};

const ModuleSpec spec = {
    .doc = "The header collection of HTTP messages: Header pairs and the multi-valued Headers.",
    .builtins = builtins,
    .classes = classes,
    .class_imports = class_imports,
    .module_imports = module_imports,
    .stub_preamble =
        R"(from collections.abc import Generator, Iterable, Mapping as _Mapping, MutableSequence as _MutableSequence
from typing import Any, ClassVar, Self

Mapping = _Mapping
MutableSequence = _MutableSequence

_Field = tuple[bytes, bytes])",
};

}  // namespace

}  // namespace skelvane::headers

SKELVANE_MODULE(headers, skelvane::headers::spec)
