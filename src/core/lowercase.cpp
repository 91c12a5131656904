// The exported scan for and conversion of ASCII capitals: 16 bytes at a time with SSE2, else 8 with SWAR words.
#include "skelvane_core.h"

#include "ascii_case.h"

namespace core = skelvane::core;

extern "C" int simd_is_ascii_lowercase(const char *data, size_t len) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= len; i += 16) {
        if (_mm_movemask_epi8(core::upper_mask(core::load_block(data + i))) != 0) {
            return 0;
        }
    }
#endif
    for (; i + 8 <= len; i += 8) {
        if (core::upper_mask(core::load_word<uint64_t>(data + i)) != 0) {
            return 0;
        }
    }
    for (; i < len; ++i) {
        if (core::is_ascii_upper(data[i])) {
            return 0;
        }
    }
    return 1;
}

extern "C" void simd_lowercase_ascii(const char *src, char *dst, size_t len) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= len; i += 16) {
        core::store_block(dst + i, core::to_lower_block(core::load_block(src + i)));
    }
#endif
    for (; i + 8 <= len; i += 8) {
        core::store_word(dst + i, core::to_lower_word(core::load_word<uint64_t>(src + i)));
    }
    for (; i < len; ++i) {
        dst[i] = core::to_ascii_lower(src[i]);
    }
}
