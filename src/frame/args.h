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
inline constexpr const char *kKindNames[] = {"any",      "bytes", "str", "list",  "dict",    "tuple",
                                             "instance", "bool",  "int", "int64", "nothing", "truth"};

// Whether values of `kind` are kept as objects (every kind before the native ones).
constexpr bool is_object_kind(Kind kind) { return kind < Kind::Bool; }

// The exact types of the object kinds, by kind (null for Any).
inline PyTypeObject *const kExactTypes[] = {nullptr,      &PyBytes_Type, &PyUnicode_Type,
                                            &PyList_Type, &PyDict_Type,  &PyTuple_Type};

// The exact type of an exact-type kind, null for the others.
inline PyTypeObject *exact_type(Kind kind) {
    return kind < Kind::Instance ? kExactTypes[static_cast<int>(kind)] : nullptr;
}

// The one check of an object against a declared kind: None passes every kind, and the
// kinds without an object type (Any, natives, Nothing, Truth) pass everything.
inline bool accepts(Kind kind, PyTypeObject *const *cls, PyObject *value) {
    if (kind < Kind::Instance) {
        PyTypeObject *type = kExactTypes[static_cast<int>(kind)];
        return type == nullptr || Py_IS_TYPE(value, type) || value == Py_None;
    }
    return kind != Kind::Instance || value == Py_None || PyObject_TypeCheck(value, *cls);
}

// The TypeError of a value (a local, a field, a result) that `kind` refuses: "Expected bytes,
// got int", "Cannot convert int to skelvane.url.URL".
[[gnu::cold]] void raise_refused_value(Kind kind, PyTypeObject *const *cls, PyObject *value);

// The check with that message.
inline bool check_value(Kind kind, PyTypeObject *const *cls, PyObject *value) {
    if (accepts(kind, cls, value)) {
        return true;
    }
    raise_refused_value(kind, cls, value);
    return false;
}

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
    // The stub's annotation, where the kind alone does not say what is accepted; else derived.
    const char *annotation = nullptr;
};

// An optional parameter: None, or the value kept at `default_value`, when not given.
constexpr Param optional(Param param, PyObject *const *default_value = &none_default) {
    param.default_value = default_value;
    return param;
}

// A parameter whose stub annotation is `annotation` ("list[_Field] | None").
constexpr Param annotated(Param param, const char *annotation) {
    param.annotation = annotation;
    return param;
}

inline bool accepts(const Param &param, PyObject *value) { return accepts(param.kind, param.cls, value); }

// The most parameters a function has: Cookie(name, value, expires, domain, path, http_only,
// secure, max_age, same_site).
inline constexpr int kMaxParams = 9;

// A callable's parameters (self excluded): `required` leading ones, then optional ones.
struct Signature {
    const char *name;  // the bare name, as the messages show it
    const Param *params = nullptr;
    int count = 0;
    int required = 0;  // those from here on take their default, None unless they say
};

// A signature whose count comes from its parameter table: all required unless `required`
// says how many lead.
template <int N>
constexpr Signature signature(const char *name, const Param (&params)[N], int required = N) {
    static_assert(N <= kMaxParams);
    return {name, params, N, required};
}
constexpr Signature signature(const char *name) { return {name}; }

// How many leading parameters have no default.
constexpr int required_count(const Param *params, int count) {
    int required = 0;
    while (required < count && params[required].default_value == nullptr) {
        ++required;
    }
    return required;
}

// Every other call: keywords, defaults, wrong counts and wrong types, with their messages.
bool parse_general(const Signature &sig, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **out);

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
