// Finding or creating the shared runtime types at import: the registry module in sys.modules,
// named by a key derived from the layouts that the modules sharing it must agree on.
#pragma once

namespace skelvane {

// Finds or creates the shared set; false with an exception set on failure.
bool ensure_runtime_types();

}  // namespace skelvane
