// The route pattern language: normal form, segments, segment classes and the parameter notation.
#pragma once
#include "python.h"
#include "ref.h"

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

// No text of `size` bytes has more segments than this.
inline Py_ssize_t max_segments(Py_ssize_t size) { return (size + 1) / 2; }

// A new bytes object holding `text` in ASCII lowercase.
Ref lowercase_bytes(Span text);

}  // namespace skelvane::routing
