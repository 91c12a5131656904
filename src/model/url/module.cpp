// The skelvane.url extension module: the URL class.
#include "module.h"

#include "url.h"

namespace skelvane::model {

namespace {

bool (*const classes[])() = {ready_url_class};

// The address in keep is that of the pointer url_join calls, so a join can work only once this
// import has filled it.
const ModuleImport module_imports[] = {
    {.global = "urljoin", .module = "urllib.parse", .attribute = "urljoin", .keep = &bound_urljoin},
};

const ModuleSpec spec = {
    .doc = "URLs as bytes.",
    .classes = classes,
    .module_imports = module_imports,
    .stub_preamble = "from typing import Any",
};

}  // namespace

}  // namespace skelvane::model

SKELVANE_MODULE(url, skelvane::model::spec)
