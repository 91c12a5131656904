// The skelvane.headers extension module: Header and Headers.
#include "header.h"
#include "headers.h"
#include "module.h"

namespace skelvane::headers {

namespace {

PyObject *builtin_staticmethod = nullptr;
PyObject *builtin_not_implemented = nullptr;

const BuiltinName builtins[] = {{"staticmethod", &builtin_staticmethod}, {"NotImplemented", &builtin_not_implemented}};

int ready_classes() {
    INIT_CHECK(ready_header_class() == 0);
    INIT_CHECK(ready_headers_class() == 0);
    return 0;
}

int run_body() { return bind_abstract_classes(); }

const ModuleSpec spec = {
    "headers",
    "skelvane.headers",
    "skelvane/headers",
    "The header collection of HTTP messages: Header pairs and the multi-valued Headers.",
    builtins,
    2,
    nullptr,
    ready_classes,
    nullptr,
    run_body,
};

}  // namespace

}  // namespace skelvane::headers

PyMODINIT_FUNC PyInit_headers() { return skelvane::module_definition(skelvane::headers::spec); }
