// The skelvane.routing extension module: route patterns, radix trees, the router and RouteMatch.
#include "key_index.h"
#include "module.h"
#include "routing.h"
#include "validators.h"

namespace skelvane::routing {

const Constant unquote_name("unquote");
const Constant decode_name("decode");
const Constant utf8_name("utf8");
const Constant tail_name("tail");
const Constant path_marker("path");
const BytesConstant star_bytes("*");
const BytesConstant empty_bytes("");

namespace {

PyObject *builtin_enumerate = nullptr;
PyObject *builtin_zip = nullptr;

const BuiltinName builtins[] = {{"enumerate", &builtin_enumerate}, {"zip", &builtin_zip}};

int ready_classes() {
    INIT_CHECK(ready_route_match_class() == 0);
    INIT_CHECK(ready_node_class() == 0);
    INIT_CHECK(ready_tree_class() == 0);
    INIT_CHECK(ready_router_class() == 0);
    return 0;
}

int run_body() {
    Ref re = Ref::steal(PyImport_ImportModule("re"));
    INIT_CHECK(re && add_to_module("re", re.get()));
    Ref parse = Ref::steal(PyImport_ImportModule("urllib.parse"));
    Ref unquote = parse ? Ref::steal(PyObject_GetAttr(parse.get(), unquote_name)) : nullptr;
    INIT_CHECK(unquote && add_to_module("unquote", unquote.get()));
    INIT_CHECK(compile_validators(re.get()));
    start_watching_dicts();
    return 0;
}

const ModuleSpec spec = {
    "routing",
    "skelvane.routing",
    "skelvane/routing",
    "URL routing: route patterns, per-method radix trees of path segments, and the router facade.",
    builtins,
    2,
    nullptr,
    ready_classes,
    nullptr,
    run_body,
};

}  // namespace

}  // namespace skelvane::routing

PyMODINIT_FUNC PyInit_routing() { return skelvane::module_definition(skelvane::routing::spec); }
