// Declarative parameter lists and the one parser behind every Python-visible callable.
#pragma once
#include "python.h"

#include <cstdint>

namespace skelvane {

// The declared type of a parameter.
enum class Kind : std::uint8_t {
    Any,       // any object
    Bytes,     // exactly bytes, or None
    Str,       // exactly str, or None
    List,      // exactly list, or None
    Dict,      // exactly dict, or None
    Tuple,     // exactly tuple, or None
    Instance,  // an instance of one of our classes (subclasses too), or None
};

struct Param {
    const char *name;
    Kind kind = Kind::Any;
    PyTypeObject *const *cls = nullptr;  // Kind::Instance: where the class is kept
    PyObject *const *default_value = nullptr;  // optional parameters: null means None
};

inline constexpr int kMaxParams = 9;  // Cookie(name, value, expires, domain, path, http_only, secure, max_age, same_site)

// A callable's parameters (self excluded): `required` leading ones, then optional ones.
struct Signature {
    const char *name;  // the bare name, as the messages show it
    const Param *params;
    int count;
    int required;
};

// A signature whose count comes from its parameter table: all required unless `required`
// says how many lead.
template <int N>
constexpr Signature signature(const char *name, const Param (&params)[N], int required = N) {
    static_assert(N <= kMaxParams);
    return {name, params, N, required};
}
constexpr Signature signature(const char *name) { return {name, nullptr, 0, 0}; }

// Whether `value` passes a parameter's declared type.
inline bool accepts(const Param &param, PyObject *value) {
    if (value == Py_None) {
        return true;
    }
    switch (param.kind) {
    case Kind::Any: return true;
    case Kind::Bytes: return PyBytes_CheckExact(value);
    case Kind::Str: return PyUnicode_CheckExact(value);
    case Kind::List: return PyList_CheckExact(value);
    case Kind::Dict: return PyDict_CheckExact(value);
    case Kind::Tuple: return PyTuple_CheckExact(value);
    case Kind::Instance: return PyObject_TypeCheck(value, *param.cls);
    }
    return false;
}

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
