// Public interface of _skelvane_core: ASCII lowercasing and shared bytes objects of well-known header texts.
#pragma once

#include <Python.h>
#include <stddef.h>

#define SKELVANE_CORE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// The shared bytes object whose content is `name` in ASCII lowercase, when `name` (in any letter case) is a
// well-known header name; null otherwise. Borrowed reference, valid for the life of the process. Never sets an
// exception. The caller holds the interpreter lock.
SKELVANE_CORE_API PyObject *get_interned_header_name_bytes(const char *name, size_t len);

// Non-zero when the `len` bytes at `data` contain no A-Z. `len` may be 0.
SKELVANE_CORE_API int simd_is_ascii_lowercase(const char *data, size_t len);

// Writes `len` bytes to `dst`: each byte of `src` in A-Z plus 32, every other byte unchanged. The buffers must not
// overlap.
SKELVANE_CORE_API void simd_lowercase_ascii(const char *src, char *dst, size_t len);

// The shared bytes object equal to `ct` (compared exactly, letter case included) when it is a well-known content
// type; null otherwise. Borrowed reference, valid for the life of the process. Never sets an exception. The caller
// holds the interpreter lock.
SKELVANE_CORE_API PyObject *get_interned_content_type_bytes(const char *ct, size_t len);

#ifdef __cplusplus
}
#endif
