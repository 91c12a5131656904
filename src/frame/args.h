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

inline constexpr int kMaxParams = 8;

// A callable's parameters (self excluded): `required` leading ones, then optional ones.
struct Signature {
    const char *name;  // the bare name, as the messages show it
    const Param *params;
    int count;
    int required;
};

// Parses vectorcall arguments into out[0..count): borrowed references, defaults filled
// in, declared types checked.  False with a TypeError set on failure.
bool parse_arguments(const Signature &sig, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     PyObject **out);
// The same for an argument tuple and keyword dict (tp_init, tp_new).
bool parse_arguments(const Signature &sig, PyObject *args, PyObject *kwargs, PyObject **out);

// The positional-count message: "f() takes exactly 1 positional argument (2 given)".
[[gnu::cold]] void raise_argument_count(const char *name, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given);

}  // namespace skelvane
