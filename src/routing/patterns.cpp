// The route pattern language: normal form, segment classes and the parser of parameter segments.
#include "patterns.h"

#include "ascii_case.h"
#include "errors.h"
#include "module.h"
#include "routing.h"

namespace skelvane::routing {

namespace {

constexpr const char *kParseParamSegment = "skelvane.routing.RadixTree._parse_param_segment";

const Constant int_rx_name("_INT_RX");
const Constant float_rx_name("_FLOAT_RX");
const Constant uuid_rx_name("_UUID_RX");

bool is_type_name(PyObject *text) {
    for (const char *type : {"int", "float", "uuid", "str", "string", "path"}) {
        if (PyUnicode_EqualToUTF8(text, type)) {
            return true;
        }
    }
    return false;
}

// The validator a type name stands for, read from the module namespace now; null on failure.
Ref validator_for(PyObject *type) {
    PyObject *global = nullptr;
    if (type == nullptr) {
        return none();
    }
    if (PyUnicode_EqualToUTF8(type, "int")) {
        global = module_global(int_rx_name);
    } else if (PyUnicode_EqualToUTF8(type, "float")) {
        global = module_global(float_rx_name);
    } else if (PyUnicode_EqualToUTF8(type, "uuid")) {
        global = module_global(uuid_rx_name);
    } else if (PyUnicode_EqualToUTF8(type, "path")) {
        return Ref::borrow(path_marker);
    } else {
        return none();
    }
    return Ref::borrow(global);
}

// The bytes between the notation's brackets, or after its colon; the whole segment otherwise.
Span inner_text(Span segment) {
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
    if ((segment.starts_with('{') && segment.ends_with('}')) || (segment.starts_with('<') && segment.ends_with('>')) ||
        segment.starts_with(':')) {
        return SegmentClass::Parameter;
    }
    return SegmentClass::Static;
}

bool has_double_slash(Span text) {
    std::uint32_t previous = 0;  // a slash ended the text seen so far
    Py_ssize_t i = 0;
    for (; i + 16 <= text.size; i += 16) {
        std::uint32_t bits = slash_bits(text.data + i);
        if ((bits & ((bits << 1) | previous)) != 0) {
            return true;
        }
        previous = bits >> 15;
    }
    for (; i < text.size; ++i) {
        std::uint32_t slash = text.data[i] == '/';
        if (slash & previous) {
            return true;
        }
        previous = slash;
    }
    return false;
}

bool is_ascii(Span text) {
    Py_ssize_t i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= text.size; i += 8) {
        high |= core::load_word<std::uint64_t>(text.data + i);
    }
    for (; i < text.size; ++i) {
        high |= static_cast<unsigned char>(text.data[i]);
    }
    return (high & 0x8080808080808080ull) == 0;
}

Ref lowercase_bytes(Span text) {
    Ref result = Ref::steal(PyBytes_FromStringAndSize(nullptr, text.size));
    if (result) {
        char *out = PyBytes_AS_STRING(result.get());
        for (Py_ssize_t i = 0; i < text.size; ++i) {
            out[i] = core::to_ascii_lower(text.data[i]);
        }
    }
    return result;
}

// (name, validator) of one parameter segment: {name:type}, {type:name}, <...>, :name:type or
// :type:name; a type-first reading wins whenever the first part names a type.
PyObject *tree_parse_param_segment(RadixTreeObject *, PyObject *seg) {
    if (seg == Py_None) {
        raise_none_attribute("startswith");
        return fail(kParseParamSegment, __LINE__);
    }
    if (!check_exact_or_none(seg, &PyBytes_Type)) {
        return fail(kParseParamSegment, __LINE__);
    }
    Span inner = inner_text(bytes_span(seg));
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(inner.data, inner.size, nullptr));
    if (!text) {
        return fail(kParseParamSegment, __LINE__);
    }
    Py_ssize_t length = PyUnicode_GET_LENGTH(text.get());
    Py_ssize_t colon = PyUnicode_FindChar(text.get(), ':', 0, length, 1);
    Ref name;
    Ref type;
    if (colon < 0) {
        name = std::move(text);
    } else {
        Ref first = Ref::steal(PyUnicode_Substring(text.get(), 0, colon));
        Ref second = Ref::steal(PyUnicode_Substring(text.get(), colon + 1, length));
        if (!first || !second) {
            return fail(kParseParamSegment, __LINE__);
        }
        bool type_first = is_type_name(first.get());
        name = type_first ? std::move(second) : std::move(first);
        type = type_first ? std::move(first) : std::move(second);
    }
    Ref validator = validator_for(type.get());
    if (!validator) {
        return fail(kParseParamSegment, __LINE__);
    }
    PyObject *parsed = PyTuple_Pack(2, name.get(), validator.get());
    return parsed != nullptr ? parsed : fail(kParseParamSegment, __LINE__);
}

}  // namespace skelvane::routing
