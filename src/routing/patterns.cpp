// The route pattern language: normal form, segment classes and the parser of parameter segments.
#include "patterns.h"

#include "errors.h"
#include "module.h"
#include "routing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skelvane::routing {

namespace {

// Interprets route patterns and request paths as spans of raw bytes. normalise_pattern and
// is_static_pattern look at whole patterns, classify_segment sorts a single segment, and
// tree_parse_param_segment splits a parameter segment into its name and validator. scan_path
// gathers in one pass what matching asks about a path, 16 bytes at a time through block_bits. The
// bracket and colon tests in classify_segment and inner_text must stay in step, or a segment
// classed as a parameter would keep its notation in its name.
const Constant int_rx_name("_INT_RX");
const Constant float_rx_name("_FLOAT_RX");
const Constant uuid_rx_name("_UUID_RX");

bool is_type_name(PyObject *text) {
    // "str", "string" and "path" are listed although no regular expression belongs to them:
    // without them {str:name} would be read as a parameter called "str".
    for (const char *type : {"int", "float", "uuid", "str", "string", "path"}) {
        if (PyUnicode_EqualToUTF8(text, type)) {
            return true;
        }
    }
    return false;
}

// The validator a type name stands for, read from the module namespace now; null on failure.
Ref validator_for(PyObject *type) {
    if (type == nullptr) {
        return none();
    }
    if (PyUnicode_EqualToUTF8(type, "int")) {
        return module_global(int_rx_name);
    }
    if (PyUnicode_EqualToUTF8(type, "float")) {
        return module_global(float_rx_name);
    }
    if (PyUnicode_EqualToUTF8(type, "uuid")) {
        return module_global(uuid_rx_name);
    }
    if (PyUnicode_EqualToUTF8(type, "path")) {
        return Ref::borrow(path_marker);
    }
    // "str", "string" and unknown type names end up here, so {id:foo} gets None as its validator,
    // just like {id}.
    return none();
}

// The bytes between the notation's brackets, or after its colon; the whole segment otherwise.
Span inner_text(Span segment) {
    // Opening and closing brackets must pair up: {id} and <id> both give id, while {id> is
    // returned whole.
    if ((segment.starts_with('{') && segment.ends_with('}')) || (segment.starts_with('<') && segment.ends_with('>'))) {
        return {segment.data + 1, segment.size - 2};
    }
    if (segment.starts_with(':')) {
        return {segment.data + 1, segment.size - 1};
    }
    return segment;
}

}  // namespace

Span normalise_pattern(Span pattern) {
    // Static storage, because the returned span points at these bytes after the call has ended.
    static const char root[] = "/";
    if (pattern.size == 0) {
        return {root, 1};
    }
    if (pattern.size > 1) {
        while (pattern.ends_with('/')) {
            --pattern.size;
        }
    }
    return pattern;
}

bool is_static_pattern(Span pattern) {
    for (Py_ssize_t i = 0; i < pattern.size; ++i) {
        char c = pattern.data[i];
        // One such byte anywhere is enough, even inside a segment that classify_segment calls
        // static: /v1:2 is refused here, although v1:2 does not start with a colon.
        if (c == '{' || c == ':' || c == '<' || c == '*') {
            return false;
        }
    }
    return true;
}

SegmentClass classify_segment(Span segment) {
    if (segment.starts_with('*')) {
        return SegmentClass::Wildcard;
    }
    // Brackets must enclose the whole segment: {id} is a parameter, but {id}.json and {id fall
    // through to Static.
    if ((segment.starts_with('{') && segment.ends_with('}')) || (segment.starts_with('<') && segment.ends_with('>')) ||
        segment.starts_with(':')) {
        return SegmentClass::Parameter;
    }
    return SegmentClass::Static;
}

namespace {

// Of 16 bytes, one bit per byte: the slashes, the percent signs, the bytes above 0x7F.
struct BlockBits {
    std::uint32_t slashes;
    std::uint32_t percents;
    std::uint32_t high;
};

BlockBits block_bits(const char *block) {
#if defined(__SSE2__)
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
    auto equal = [&](char c) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
    };
    // movemask collects the top bit of each byte, which is set exactly for values above 0x7F, so
    // the raw bytes serve as their own mask.
    return {equal('/'), equal('%'), static_cast<std::uint32_t>(_mm_movemask_epi8(bytes))};
#else
    BlockBits bits{0, 0, 0};
    for (unsigned i = 0; i < 16; ++i) {
        unsigned char c = static_cast<unsigned char>(block[i]);
        bits.slashes |= static_cast<std::uint32_t>(c == '/') << i;
        bits.percents |= static_cast<std::uint32_t>(c == '%') << i;
        // The top bit of the byte is moved down to 0 or 1 and then to position i, giving the same
        // layout as the SSE2 branch.
        bits.high |= static_cast<std::uint32_t>(c >> 7) << i;
    }
    return bits;
#endif
}

}  // namespace

PathTraits scan_path(Span path) {
    std::uint32_t doubled = 0;
    std::uint32_t percents = 0;
    std::uint32_t high = 0;
    std::uint32_t previous = 0;  // the bytes so far ended with a slash
    std::uint64_t map = 0;
    auto scan = [&](const char *block, Py_ssize_t offset) {
        BlockBits found = block_bits(block);
        std::uint32_t bits = found.slashes;
        // A slash counts as doubled when the byte before it is a slash too. For "a//b" the slash
        // bits are 0110, shifted 1100, and their overlap 0100 marks the second slash. `previous`
        // stands in for the byte before bit 0.
        doubled |= bits & ((bits << 1) | previous);
        // Carries byte 15 over to the next block, so a pair split across two blocks is still
        // found.
        previous = bits >> 15;
        percents |= found.percents;
        high |= found.high;
        // Guards the shift: moving a 64-bit value by 64 or more is undefined in C++.
        if (offset < kMappedPathSize) {
            map |= static_cast<std::uint64_t>(bits) << offset;
        }
    };
    Py_ssize_t i = 0;
    for (; i + 16 <= path.size; i += 16) {
        scan(path.data + i, i);
    }
    // A path of 20 bytes has bytes 0 to 15 scanned by the loop and then bytes 4 to 19 here. The
    // second block begins before the first unread byte, so a slash pair across that border lies
    // wholly inside it.
    if (i < path.size && path.size >= 16) {
        // The last 16 bytes, partly seen already: what is found there again changes nothing.
        previous = 0;
        scan(path.data + path.size - 16, path.size - 16);
    } else if (i < path.size) {
        // A path shorter than 16 bytes is copied, since loading a full block from it would read
        // past its end.
        char tail[16] = {};  // zeros: neither slash nor percent nor above 0x7F
        copy_bytes(tail, path.data, static_cast<std::size_t>(path.size));
        scan(tail, 0);
    }
    return {doubled != 0, percents != 0, high != 0, map};
}

Ref lowercase_bytes(Span text) {
    // Writing into a bytes object is allowed only while nobody else holds it, so it is filled
    // before being returned. A null result carries the exception.
    Ref result = Ref::steal(PyBytes_FromStringAndSize(nullptr, text.size));
    if (result) {
        lowercase_ascii(text.data, PyBytes_AS_STRING(result.get()), static_cast<std::size_t>(text.size));
    }
    return result;
}

// (name, validator) of one parameter segment: {name:type}, {type:name}, <...>, :name:type or
// :type:name; a type-first reading wins whenever the first part names a type.
PyObject *tree_parse_param_segment(RadixTreeObject *, PyObject *seg) {
    if (seg == Py_None) {
        raise_none_attribute("startswith");
        return fail(tree_class, "_parse_param_segment", __LINE__);
    }
    if (!check_exact_or_none(seg, &PyBytes_Type)) {
        return fail(tree_class, "_parse_param_segment", __LINE__);
    }
    Span inner = inner_text(bytes_span(seg));
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(inner.data, inner.size, nullptr));
    if (!text) {
        return fail(tree_class, "_parse_param_segment", __LINE__);
    }
    Py_ssize_t length = PyUnicode_GET_LENGTH(text.get());
    // Only the first colon splits: {a:b:c} gives the name a and the type "b:c", which has no
    // validator.
    Py_ssize_t colon = PyUnicode_FindChar(text.get(), ':', 0, length, 1);
    Ref name;
    Ref type;
    if (colon < 0) {
        name = std::move(text);
    } else {
        Ref first = Ref::steal(PyUnicode_Substring(text.get(), 0, colon));
        Ref second = Ref::steal(PyUnicode_Substring(text.get(), colon + 1, length));
        if (!first || !second) {
            return fail(tree_class, "_parse_param_segment", __LINE__);
        }
        // {int:id} and {id:int} both give the name id and the type int. When both parts name
        // types, as in {int:str}, the first is the type and the parameter is called str.
        bool type_first = is_type_name(first.get());
        name = type_first ? std::move(second) : std::move(first);
        type = type_first ? std::move(first) : std::move(second);
    }
    // Without a colon `type` is still null, which validator_for answers with None.
    Ref validator = validator_for(type.get());
    if (!validator) {
        return fail(tree_class, "_parse_param_segment", __LINE__);
    }
    PyObject *parsed = PyTuple_Pack(2, name.get(), validator.get());
    return parsed != nullptr ? parsed : fail(tree_class, "_parse_param_segment", __LINE__);
}

}  // namespace skelvane::routing
