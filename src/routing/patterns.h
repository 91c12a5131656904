// The route pattern language: normal form, segments, segment classes and the parameter notation.
#pragma once
#include "python.h"
#include "ref.h"

#include <cstdint>
#include <cstring>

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

// What matching needs to know of a whole path, found in one pass over it.
struct PathTraits {
    bool double_slash;  // "//" occurs: the path matches nothing
    bool percent;       // a "%" occurs: captured values may need `unquote`
    bool non_ascii;     // a byte above 0x7F occurs: captured values need the UTF-8 decoder
    std::uint64_t slash_map;  // bit i: byte i is a slash (paths of up to 64 bytes)
};

inline constexpr Py_ssize_t kMappedPathSize = 64;

PathTraits scan_path(Span path);

// memcpy and memcmp for the short runs of a path, inline: whole words, the last one overlapping.
inline void copy_bytes(char *out, const char *in, std::size_t size) {
    auto copy_ends = [&]<typename Word>(Word) {
        Word head;
        Word tail;
        std::memcpy(&head, in, sizeof head);
        std::memcpy(&tail, in + size - sizeof tail, sizeof tail);
        std::memcpy(out, &head, sizeof head);
        std::memcpy(out + size - sizeof tail, &tail, sizeof tail);
    };
    if (size > 16) {
        std::memcpy(out, in, size);
    } else if (size >= 8) {
        copy_ends(std::uint64_t{});
    } else if (size >= 4) {
        copy_ends(std::uint32_t{});
    } else if (size > 0) {
        out[0] = in[0];
        out[size / 2] = in[size / 2];
        out[size - 1] = in[size - 1];
    }
}

inline bool same_bytes(const char *a, const char *b, std::size_t size) {
    auto word = [](const char *p) {
        std::uint64_t value;
        std::memcpy(&value, p, 8);
        return value;
    };
    if (size >= 8) {
        for (std::size_t i = 0; i + 8 < size; i += 8) {
            if (word(a + i) != word(b + i)) {
                return false;
            }
        }
        return word(a + size - 8) == word(b + size - 8);
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// No text of `size` bytes has more segments than this.
inline Py_ssize_t max_segments(Py_ssize_t size) { return (size + 1) / 2; }

// A new bytes object holding `text` in ASCII lowercase.
Ref lowercase_bytes(Span text);

}  // namespace skelvane::routing
