// The three validators of the parameter types int, float and uuid.
#include "validators.h"

#include "module.h"

namespace skelvane::routing {

namespace {

// The patterns compiled at import, kept for the process: the module attributes may be rebound
// later, but these objects and their behaviour stay as they are.
PyObject *int_rx = nullptr;
PyObject *float_rx = nullptr;
PyObject *uuid_rx = nullptr;

// Anchored by \A and \Z, which match only at the ends of the segment: "$" would also match
// before a final line feed, and "42\n" would pass for an int.
constexpr char kIntSource[] = R"(\A\d+\Z)";
constexpr char kFloatSource[] = R"(\A\d+(?:\.\d+)?\Z)";
constexpr char kUuidSource[] = R"(\A[a-fA-F0-9]{8}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{12}\Z)";

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

bool is_hex_digit(char c) { return is_digit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 6; }

// Skips a run of ASCII digits from `i`; returns the position after it.
Py_ssize_t skip_digits(Span text, Py_ssize_t i) {
    while (i < text.size && is_digit(text.data[i])) {
        ++i;
    }
    return i;
}

// ^\d+$ on bytes: one or more ASCII digits.
bool int_accepts(Span text) { return text.size > 0 && skip_digits(text, 0) == text.size; }

// ^\d+(?:\.\d+)?$ on bytes: digits, optionally a dot and more digits.
bool float_accepts(Span text) {
    Py_ssize_t i = skip_digits(text, 0);
    if (i == 0) {
        return false;
    }
    if (i < text.size && text.data[i] == '.') {
        Py_ssize_t fraction = i + 1;
        i = skip_digits(text, fraction);
        if (i == fraction) {
            return false;
        }
    }
    return i == text.size;
}

// 8-4-4-4-12 hexadecimal digits of either case, separated by hyphens.
bool uuid_accepts(Span text) {
    if (text.size != 36) {
        return false;
    }
    for (Py_ssize_t i = 0; i < 36; ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text.data[i] != '-' : !is_hex_digit(text.data[i])) {
            return false;
        }
    }
    return true;
}

PyObject *compile_pattern(PyObject *compile, const char *source, const char *name) {
    Ref pattern = Ref::steal(PyBytes_FromString(source));
    Ref compiled = pattern ? Ref::steal(PyObject_CallOneArg(compile, pattern.get())) : nullptr;
    if (!compiled || !add_to_module(name, compiled.get())) {
        return nullptr;
    }
    return compiled.release();
}

}  // namespace

bool compile_validators(PyObject *re) {
    Ref compile = Ref::steal(PyObject_GetAttrString(re, "compile"));
    if (!compile) {
        return false;
    }
    int_rx = compile_pattern(compile.get(), kIntSource, "_INT_RX");
    float_rx = int_rx ? compile_pattern(compile.get(), kFloatSource, "_FLOAT_RX") : nullptr;
    uuid_rx = float_rx ? compile_pattern(compile.get(), kUuidSource, "_UUID_RX") : nullptr;
    return uuid_rx != nullptr;
}

int known_validator_verdict(PyObject *validator, Span segment) {
    if (validator == int_rx) {
        return int_accepts(segment);
    }
    if (validator == float_rx) {
        return float_accepts(segment);
    }
    if (validator == uuid_rx) {
        return uuid_accepts(segment);
    }
    return -1;
}

}  // namespace skelvane::routing
