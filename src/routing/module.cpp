// The skelvane.routing extension module: route patterns, radix trees, the router and RouteMatch.
#include "module.h"
#include "key_index.h"
#include "routing.h"
#include "validators.h"

namespace skelvane::routing {

// Describes the extension module as constant tables, which one ModuleSpec gathers for the module
// macro, and defines the text and bytes constants that the routing sources share.
const Constant unquote_name("unquote");
const Constant decode_name("decode");
const Constant utf8_name("utf8");
const Constant tail_name("tail");
const Constant path_marker("path");
const BytesConstant star_bytes("*");
const BytesConstant empty_bytes("");

namespace {

PyObject *re_module = nullptr;

const char *const builtins[] = {"enumerate", "zip"};

bool (*const classes[])() = {ready_route_match_class, ready_node_class, ready_tree_class, ready_router_class};

// The imported `re` is also kept in a native pointer for run_body; `unquote` gets only its module
// name, under which it can be replaced.
const ModuleImport module_imports[] = {
    {.global = "re", .module = "re", .keep = &re_module},
    {.global = "unquote", .module = "urllib.parse", .attribute = "unquote"},
};

// Needs re_module filled in, so it can run only once the imports are done.
int run_body() {
    INIT_CHECK(compile_validators(re_module));
    start_watching_dicts();
    return 0;
}

const ModuleSpec spec = {
    .doc = "URL routing: route patterns, per-method radix trees of path segments, and the router facade.",
    .builtins = builtins,
    .classes = classes,
    .module_imports = module_imports,
    .run_body = run_body,
    .stub_preamble = R"(import re as re
from typing import Any

from urllib.parse import unquote as unquote

_INT_RX: re.Pattern[bytes]
_FLOAT_RX: re.Pattern[bytes]
_UUID_RX: re.Pattern[bytes]

_Params = dict[str, str]
_Match = tuple[Any, _Params | None]
# Names as text, or as bytes decoded as UTF-8 (a list is not covariant: each kind has its own).
_Names = list[str] | list[bytes] | list[str | bytes])",
};

}  // namespace

}  // namespace skelvane::routing

SKELVANE_MODULE(routing, skelvane::routing::spec)
