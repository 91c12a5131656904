// The exported scan for and conversion of ASCII capitals: 16 bytes at a time with SSE2, else 8 with SWAR words.
#include "skelvane_core.h"

#include "bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
__m128i load_block(const char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

void store_block(char *p, __m128i block) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), block); }

// 0xFF in every byte of `block` that is A-Z. Adding 0x80 - 'A' moves exactly A-Z onto the 26 smallest signed byte
// values, so a single signed comparison finds them.
__m128i upper_mask_block(__m128i block) {
    const __m128i shifted = _mm_add_epi8(block, _mm_set1_epi8(0x80 - 'A'));
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(-128 + 26));
}

__m128i to_lower_block(__m128i block) {
    return _mm_or_si128(block, _mm_and_si128(upper_mask_block(block), _mm_set1_epi8(0x20)));
}
#endif

}  // namespace

extern "C" int simd_is_ascii_lowercase(const char *data, size_t len) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= len; i += 16) {
        if (_mm_movemask_epi8(upper_mask_block(load_block(data + i))) != 0) {
            return 0;
        }
    }
#endif
    for (; i + 8 <= len; i += 8) {
        if (skelvane::upper_mask(skelvane::load_word<uint64_t>(data + i)) != 0) {
            return 0;
        }
    }
    for (; i < len; ++i) {
        if (skelvane::is_ascii_upper(data[i])) {
            return 0;
        }
    }
    return 1;
}

extern "C" void simd_lowercase_ascii(const char *src, char *dst, size_t len) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= len; i += 16) {
        store_block(dst + i, to_lower_block(load_block(src + i)));
    }
#endif
    skelvane::lowercase_ascii(src + i, dst + i, len - i);
}
