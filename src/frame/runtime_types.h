// The runtime types every module of the package uses (function objects and the resumable
// kinds): one set per process, shared through sys.modules by whichever module is imported
// first (type_registry.h finds or creates them).
#pragma once
#include "python.h"

namespace skelvane {

struct ResumableTypes {
    PyTypeObject *generator;
    PyTypeObject *coroutine;
    PyTypeObject *async_generator;
    PyTypeObject *coroutine_wrapper;  // what coroutine.__await__() returns
    PyTypeObject *async_send;         // what __anext__() and asend() return
    PyTypeObject *async_throw;        // what athrow() and aclose() return
};

struct RuntimeTypes {
    PyTypeObject *function = nullptr;
    ResumableTypes resumables{};
};

const RuntimeTypes &runtime_types();
// The registry's access, to fill them in.
RuntimeTypes &runtime_types_to_fill();

}  // namespace skelvane
