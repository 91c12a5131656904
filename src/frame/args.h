// Declared types, parameter lists and the one parser behind every Python-visible callable.
#pragma once
#include "python.h"

#include <cstdint>

namespace skelvane {

// The declared type of a parameter, a field or a method's result. Object kinds accept None
// besides their type; native kinds are stored in native fields; Nothing and Truth describe a
// result only (discarded, truth-tested).
enum class Kind : std::uint8_t {
    Any,       // any object
    Bytes,     // exactly bytes, or None
    Str,       // exactly str, or None
    List,      // exactly list, or None
    Dict,      // exactly dict, or None
    Tuple,     // exactly tuple, or None
    Instance,  // an instance of one of our classes (subclasses too), or None
    Bool,      // a truth value, stored as a native int
    Int,       // a native int
    Int64,     // a native signed 64-bit integer
    Nothing,   // no result: an override's is discarded
    Truth,     // a truth value: an override's is truth-tested
};

// The names the declarations dump gives the kinds, in their order.
inline constexpr const char *kKindNames[] = {"any",  "bytes", "str",   "list",    "dict",  "tuple",
                                             "instance", "bool", "int", "int64", "nothing", "truth"};

// Whether values of `kind` are kept as objects (every kind before the native ones).
constexpr bool is_object_kind(Kind kind) { return kind < Kind::Bool; }

// The exact type of an exact-type kind, null for the others.
inline PyTypeObject *exact_type(Kind kind) {
    switch (kind) {
    case Kind::Bytes: return &PyBytes_Type;
    case Kind::Str: return &PyUnicode_Type;
    case Kind::List: return &PyList_Type;
    case Kind::Dict: return &PyDict_Type;
    case Kind::Tuple: return &PyTuple_Type;
    default: return nullptr;
    }
}

// The one check of an object against a declared kind: None passes every kind, and the
// kinds without an object type (Any, natives, Nothing, Truth) pass everything.
inline bool accepts(Kind kind, PyTypeObject *const *cls, PyObject *value) {
    if (value == Py_None) {
        return true;
    }
    switch (kind) {
    case Kind::Bytes: return PyBytes_CheckExact(value);
    case Kind::Str: return PyUnicode_CheckExact(value);
    case Kind::List: return PyList_CheckExact(value);
    case Kind::Dict: return PyDict_CheckExact(value);
    case Kind::Tuple: return PyTuple_CheckExact(value);
    case Kind::Instance: return PyObject_TypeCheck(value, *cls);
    default: return true;
    }
}

// The check with the message of a value (a local, a field, a result): "Expected bytes, got
// int", "Cannot convert int to skelvane.url.URL".
bool check_value(Kind kind, PyTypeObject *const *cls, PyObject *value);

// The name a message gives the kind: "bytes", the class's name, "object".
const char *kind_name(Kind kind, PyTypeObject *const *cls);

// The native kinds' conversions: a Python value to the native number (false with the
// interpreter's error) and back.
bool to_native(Kind kind, PyObject *value, std::int64_t &out);
PyObject *from_native(Kind kind, std::int64_t value);

// The default of an optional parameter that takes None when not given.
inline PyObject *const none_default = Py_None;

struct Param {
    const char *name;
    Kind kind = Kind::Any;
    PyTypeObject *const *cls = nullptr;  // Kind::Instance: where the class is kept
    PyObject *const *default_value = nullptr;  // where an optional parameter's default is kept; null: required
};

// An optional parameter: None, or the value kept at `default_value`, when not given.
constexpr Param optional(Param param, PyObject *const *default_value = &none_default) {
    param.default_value = default_value;
    return param;
}

inline bool accepts(const Param &param, PyObject *value) { return accepts(param.kind, param.cls, value); }

inline constexpr int kMaxParams = 9;  // Cookie(name, value, expires, domain, path, http_only, secure, max_age, same_site)

// A callable's parameters (self excluded): `required` leading ones, then optional ones.
struct Signature {
    const char *name;  // the bare name, as the messages show it
    Param params[kMaxParams] = {};
    int count = 0;
    int required = 0;
};

// A signature from a parameter list: its leading parameters without a default are required;
// with `required` given, the ones from there on are optional too (None unless they say).
constexpr Signature signature_of(const char *name, const Param *params, int count, int required) {
    Signature sig{name};
    sig.count = count;
    sig.required = count;
    for (int i = 0; i < count; ++i) {
        sig.params[i] = params[i];
        if (i >= required && sig.params[i].default_value == nullptr) {
            sig.params[i].default_value = &none_default;
        }
        if (sig.params[i].default_value != nullptr && sig.required == count) {
            sig.required = i;
        }
    }
    return sig;
}
template <int N>
constexpr Signature signature(const char *name, const Param (&params)[N], int required = N) {
    static_assert(N <= kMaxParams);
    return signature_of(name, params, N, required);
}
constexpr Signature signature(const char *name) { return {name}; }

// Every other call: keywords, defaults, wrong counts and wrong types, with their messages.
bool parse_general(const Signature &sig, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                   PyObject **out);

// Parses vectorcall arguments into out[0..count): borrowed references, defaults filled
// in, declared types checked.  False with a TypeError set on failure.  The common call,
// every parameter given in order and of its type, is decided here without a call.
inline bool parse_arguments(const Signature &sig, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                            PyObject **out) {
    if (kwnames == nullptr && nargs == sig.count) {
        int i = 0;
        for (; i < sig.count && accepts(sig.params[i], args[i]); ++i) {
            out[i] = args[i];
        }
        if (i == sig.count) {
            return true;
        }
    }
    return parse_general(sig, args, nargs, kwnames, out);
}

// The same for an argument tuple and keyword dict (tp_init, tp_new).
bool parse_arguments(const Signature &sig, PyObject *args, PyObject *kwargs, PyObject **out);

// The positional-count message: "f() takes exactly 1 positional argument (2 given)".
[[gnu::cold]] void raise_argument_count(const char *name, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given);

}  // namespace skelvane
