// The runtime types every module of the package uses (function and generator objects):
// one set per process, shared through sys.modules by whichever module is imported first.
#pragma once
#include "python.h"

namespace skelvane {

struct RuntimeTypes {
    PyTypeObject *function = nullptr;
    PyTypeObject *generator = nullptr;
};

// Finds or creates the shared set; false with an exception set on failure.
bool ensure_runtime_types();
const RuntimeTypes &runtime_types();

}  // namespace skelvane
