// The route pattern language: normal form, segments, segment classes and the parameter notation.
#pragma once
#include "bytes.h"
#include "python.h"
#include "ref.h"

#include <cstdint>
#include <cstring>

namespace skelvane::routing {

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

// No text of `size` bytes has more segments than this.
inline Py_ssize_t max_segments(Py_ssize_t size) { return (size + 1) / 2; }

// A new bytes object holding `text` in ASCII lowercase.
Ref lowercase_bytes(Span text);

}  // namespace skelvane::routing
