// ASCII letter-case primitives: per byte, word-at-a-time (SWAR), SSE2, and a case-blind compare built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skelvane::core {

constexpr bool is_ascii_upper(char c) { return static_cast<unsigned char>(c - 'A') < 26; }

constexpr char to_ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c + 32) : c; }

// Unaligned access through memcpy: compiles to a plain load or store and is defined for any address.
template <class Word>
inline Word load_word(const char *p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

template <class Word>
inline void store_word(char *p, Word word) {
    std::memcpy(p, &word, sizeof word);
}

// 0x80 in every byte of `word` that is A-Z, 0x00 in every other byte. The additions work on each byte's low seven
// bits, so no carry reaches the next byte, and a byte with its high bit set (0x80-0xFF) is dropped by `~word`. The
// result does not depend on the byte order of `Word`.
template <class Word>
constexpr Word upper_mask(Word word) {
    constexpr Word ones = static_cast<Word>(~Word{0}) / 0xFF;
    constexpr Word high_bits = ones * 0x80;
    const Word low_bits = word & ~high_bits;
    const Word at_least_a = low_bits + ones * (0x80 - 'A');
    const Word beyond_z = low_bits + ones * (0x80 - 'Z' - 1);
    return at_least_a & ~beyond_z & ~word & high_bits;
}

// 0x80 >> 2 is 0x20, the distance from a capital to its small letter.
template <class Word>
constexpr Word to_lower_word(Word word) {
    return word | (upper_mask(word) >> 2);
}

#if defined(__SSE2__)
inline __m128i load_block(const char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

inline void store_block(char *p, __m128i block) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), block); }

// 0xFF in every byte of `block` that is A-Z. Adding 0x80 - 'A' moves exactly A-Z onto the 26 smallest signed byte
// values, so a single signed comparison finds them.
inline __m128i upper_mask(__m128i block) {
    const __m128i shifted = _mm_add_epi8(block, _mm_set1_epi8(0x80 - 'A'));
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(-128 + 26));
}

inline __m128i to_lower_block(__m128i block) {
    return _mm_or_si128(block, _mm_and_si128(upper_mask(block), _mm_set1_epi8(0x20)));
}
#endif

// True when `data` brought to ASCII lowercase equals `lowercase`, both `len` bytes long. Compares whole words; the
// last word overlaps its predecessor rather than falling back to single bytes, and nothing past `len` is read.
inline bool equals_ignoring_case(const char *data, const char *lowercase, std::size_t len) {
    if (len >= 8) {
        for (std::size_t i = 0; i + 8 < len; i += 8) {
            if (to_lower_word(load_word<std::uint64_t>(data + i)) != load_word<std::uint64_t>(lowercase + i)) {
                return false;
            }
        }
        const std::size_t last = len - 8;
        return to_lower_word(load_word<std::uint64_t>(data + last)) == load_word<std::uint64_t>(lowercase + last);
    }
    if (len >= 4) {
        const std::size_t last = len - 4;
        return to_lower_word(load_word<std::uint32_t>(data)) == load_word<std::uint32_t>(lowercase) &&
               to_lower_word(load_word<std::uint32_t>(data + last)) == load_word<std::uint32_t>(lowercase + last);
    }
    for (std::size_t i = 0; i < len; ++i) {
        if (to_ascii_lower(data[i]) != lowercase[i]) {
            return false;
        }
    }
    return true;
}

// True when `a` and `b`, both `len` bytes long, are equal once both are brought to ASCII lowercase.
inline bool equal_ignoring_case(const char *a, const char *b, std::size_t len) {
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        if (to_lower_word(load_word<std::uint64_t>(a + i)) != to_lower_word(load_word<std::uint64_t>(b + i))) {
            return false;
        }
    }
    for (; i < len; ++i) {
        if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace skelvane::core
