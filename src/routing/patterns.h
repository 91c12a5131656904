// The route pattern language: normal form, segments, segment classes and the parameter notation.
#pragma once
#include "python.h"
#include "ref.h"

#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace skelvane::routing {

// A run of bytes inside an object that outlives it.
struct Span {
    const char *data;
    Py_ssize_t size;

    bool starts_with(char c) const { return size > 0 && data[0] == c; }
    bool ends_with(char c) const { return size > 0 && data[size - 1] == c; }
};

inline Span bytes_span(PyObject *bytes) { return {PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes)}; }

// The normal form of a pattern: b"" stands for b"/", and a longer pattern loses its trailing slashes.
Span normalise_pattern(Span pattern);

// Whether a normalised pattern is free of the parameter and wildcard notations, so that it can be
// answered by the exact-path table.
bool is_static_pattern(Span pattern);

enum class SegmentClass { Wildcard, Parameter, Static };

SegmentClass classify_segment(Span segment);

// Walks the segments of a pattern or path: the pieces between slashes, empty ones dropped.
class SegmentCursor {
public:
    explicit SegmentCursor(Span text) : next_(text.data), end_(text.data + text.size) {}

    bool next(Span &segment) {
        while (next_ < end_ && *next_ == '/') {
            ++next_;
        }
        if (next_ == end_) {
            return false;
        }
        const char *start = next_;
        while (next_ < end_ && *next_ != '/') {
            ++next_;
        }
        segment = {start, next_ - start};
        return true;
    }

private:
    const char *next_;
    const char *end_;
};

// Whether "//" occurs in `text`.
bool has_double_slash(Span text);

// Calls visit(segment) for each segment of a path without doubled or trailing slashes, where
// every piece between slashes is a segment except a leading empty one.
template <typename Visit>
void split_path(Span path, Visit visit);

// Whether every byte of `text` is ASCII.
bool is_ascii(Span text);

// No text of `size` bytes has more segments than this.
inline Py_ssize_t max_segments(Py_ssize_t size) { return (size + 1) / 2; }

// A new bytes object holding `text` in ASCII lowercase.
Ref lowercase_bytes(Span text);

// The slashes among 16 bytes, one bit per byte.
inline std::uint32_t slash_bits(const char *block) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'))));
}

template <typename Visit>
void split_path(Span path, Visit visit) {
    Py_ssize_t start = 0;
    auto slash_at = [&](Py_ssize_t position) {
        if (position > start) {
            visit(Span{path.data + start, position - start});
        }
        start = position + 1;
    };
    Py_ssize_t i = 0;
    for (; i + 16 <= path.size; i += 16) {
        for (std::uint32_t bits = slash_bits(path.data + i); bits != 0; bits &= bits - 1) {
            slash_at(i + __builtin_ctz(bits));
        }
    }
    for (; i < path.size; ++i) {
        if (path.data[i] == '/') {
            slash_at(i);
        }
    }
    if (start < path.size) {
        visit(Span{path.data + start, path.size - start});
    }
}

}  // namespace skelvane::routing
