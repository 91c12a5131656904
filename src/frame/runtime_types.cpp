// Where the shared runtime types are kept for this module.
#include "runtime_types.h"

namespace skelvane {

namespace {

RuntimeTypes types;

}  // namespace

const RuntimeTypes &runtime_types() { return types; }
RuntimeTypes &runtime_types_to_fill() { return types; }

}  // namespace skelvane
