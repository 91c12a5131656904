// The skelvane.headers extension module: Header and Headers.
#include "header.h"
#include "headers.h"
#include "module.h"

namespace skelvane::headers {

PyObject *bound_mutable_sequence = nullptr;

namespace {

PyObject *builtin_staticmethod = nullptr;
PyObject *builtin_not_implemented = nullptr;
PyTypeObject *builtin_type = nullptr;

const BuiltinName builtins[] = {{"staticmethod", &builtin_staticmethod}, {"NotImplemented", &builtin_not_implemented}};

bool (*const classes[])() = {ready_header_class, ready_headers_class};

const ClassImport class_imports[] = {
    {.module = "builtins", .name = "type", .type = &builtin_type, .size = sizeof(PyHeapTypeObject)},
};

// What the bulk additions ask of a foreign collection, looked up in the namespace at each use.
const ModuleImport module_imports[] = {
    {.global = "Mapping", .module = "collections.abc", .attribute = "Mapping"},
    {.global = "MutableSequence", .module = "collections.abc", .attribute = "MutableSequence",
     .keep = &bound_mutable_sequence},
};

const ModuleSpec spec = {
    .name = "headers",
    .full_name = "skelvane.headers",
    .source_file = "skelvane/headers",
    .doc = "The header collection of HTTP messages: Header pairs and the multi-valued Headers.",
    .builtins = builtins,
    .classes = classes,
    .class_imports = class_imports,
    .module_imports = module_imports,
};

}  // namespace

}  // namespace skelvane::headers

PyMODINIT_FUNC PyInit_headers() { return skelvane::module_definition(skelvane::headers::spec); }
