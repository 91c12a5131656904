// The one way the project includes the Python/C API.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace skelvane {

// Free lists recycle the frame's objects without a trip through the allocator. Not under
// AddressSanitizer or a debug interpreter: they see a use after free only of memory given
// back to the allocator, and a free list filling up would pass for a leak in a leak hunt.
#if defined(__SANITIZE_ADDRESS__) || defined(Py_DEBUG)
inline constexpr bool kFreeLists = false;
#else
inline constexpr bool kFreeLists = true;
#endif

}  // namespace skelvane
