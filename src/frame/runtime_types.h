// The runtime types every module of the package uses (function objects and the resumable
// kinds): one set per process, shared through sys.modules by whichever module is imported
// first.
#pragma once
#include "python.h"
#include "resumable.h"

namespace skelvane {

struct RuntimeTypes {
    PyTypeObject *function = nullptr;
    ResumableTypes resumables{};
};

// Finds or creates the shared set; false with an exception set on failure.
bool ensure_runtime_types();
const RuntimeTypes &runtime_types();

}  // namespace skelvane
