// The argument parser: arity, keywords and declared types, with the interpreter's usual messages.
#include "args.h"

#include "errors.h"
#include "messages.h"

namespace skelvane {

// Callers pass a `given` outside min..max, or the first empty required slot. With min 1 and max 3,
// 0 given reads "at least 1" and 4 given reads "at most 3"; equal bounds read "exactly" in both
// directions.
void raise_argument_count(const char *name, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given) {
    const char *relation;
    Py_ssize_t expected;
    if (min == max) {
        relation = "exactly";
        expected = min;
    } else if (given < min) {
        relation = "at least";
        expected = min;
    } else {
        relation = "at most";
        expected = max;
    }
    PyErr_Format(PyExc_TypeError, messages::kArgumentCount, name, relation, expected, expected == 1 ? "" : "s", given);
}

namespace {

[[gnu::cold]] void raise_unexpected_keyword(const char *name, PyObject *keyword) {
    PyErr_Format(PyExc_TypeError, messages::kUnexpectedKeyword, name, keyword);
}

[[gnu::cold]] void raise_repeated_keyword(const char *name, PyObject *keyword) {
    PyErr_Format(PyExc_TypeError, messages::kRepeatedKeyword, name, keyword);
}

[[gnu::cold]] void raise_keywords_not_strings(const char *name) {
    PyErr_Format(PyExc_TypeError, messages::kKeywordsNotStrings, name);
}

// The index returned is also the slot in `out`. The comparison needs a str, which take_keyword
// checks first.
int find_parameter(const Signature &sig, PyObject *keyword) {
    for (int i = 0; i < sig.count; ++i) {
        if (PyUnicode_EqualToUTF8(keyword, sig.params[i].name)) {
            return i;
        }
    }
    return -1;
}

[[gnu::cold]] void raise_wrong_type(const Param &param, PyObject *value) {
    raise_argument_type(param.name, kind_name(param.kind, param.cls), value);
}

// Fills defaults, reports the first missing required parameter, checks the types.
bool finish(const Signature &sig, PyObject **out) {
    // A null slot means "not given", so the caller must have written every slot up to `count`
    // before this runs.
    for (int i = 0; i < sig.count; ++i) {
        if (out[i] != nullptr) {
            continue;
        }
        if (i < sig.required) {
            // A keyword argument counts as given: what is reported is how many came in order.
            raise_argument_count(sig.name, sig.required, sig.count, i);
            return false;
        }
        const Param &param = sig.params[i];
        out[i] = param.default_value != nullptr ? *param.default_value : Py_None;
    }
    // Types are checked in a second pass, so a missing argument is reported ahead of a wrong type.
    // Defaults filled in above are checked too.
    for (int i = 0; i < sig.count; ++i) {
        if (!accepts(sig.params[i], out[i])) {
            raise_wrong_type(sig.params[i], out[i]);
            return false;
        }
    }
    return true;
}

bool take_keyword(const Signature &sig, PyObject *keyword, PyObject *value, PyObject **out) {
    if (!PyUnicode_Check(keyword)) {
        raise_keywords_not_strings(sig.name);
        return false;
    }
    int index = find_parameter(sig, keyword);
    if (index < 0) {
        raise_unexpected_keyword(sig.name, keyword);
        return false;
    }
    // The slot may have been filled by position or by an earlier keyword: for a first parameter
    // `a`, f(1, a=2) ends here.
    if (out[index] != nullptr) {
        raise_repeated_keyword(sig.name, keyword);
        return false;
    }
    // Stored as a borrowed reference with its type still unchecked; finish does that once all
    // keywords are in.
    out[index] = value;
    return true;
}

}  // namespace

const char *kind_name(Kind kind, PyTypeObject *const *cls) {
    // `cls` is dereferenced for Instance alone, so the other kinds may leave it null.
    if (kind == Kind::Instance) {
        return (*cls)->tp_name;
    }
    PyTypeObject *type = exact_type(kind);
    return type != nullptr ? type->tp_name : "object";
}

void raise_refused_value(Kind kind, PyTypeObject *const *cls, PyObject *value) {
    if (kind == Kind::Instance) {
        raise_cannot_convert(value, *cls);
    } else {
        raise_expected(kind_name(kind, cls), value);
    }
}

bool to_native(Kind kind, PyObject *value, std::int64_t &out) {
    switch (kind) {
    case Kind::Bool: {
        // PyObject_IsTrue gives -1 when the object's own truth test raises, so `out` is meaningful
        // only when true is returned.
        int truth = PyObject_IsTrue(value);
        out = truth;
        return truth >= 0;
    }
    case Kind::Int: {
        int number = PyLong_AsInt(value);
        out = number;
        // -1 is both a valid number and the error signal, and only the pending exception tells
        // them apart. An exception already set before the call would turn a genuine -1 into a
        // failure.
        return number != -1 || !PyErr_Occurred();
    }
    case Kind::Int64: {
        long long number = PyLong_AsLongLong(value);
        out = number;
        return number != -1 || !PyErr_Occurred();
    }
    default: out = 0; return true;
    }
}

PyObject *from_native(Kind kind, std::int64_t value) {
    switch (kind) {
    case Kind::Bool: return PyBool_FromLong(static_cast<long>(value));
    case Kind::Int: return PyLong_FromLong(static_cast<long>(value));
    default: return PyLong_FromLongLong(value);
    }
}

bool parse_general(const Signature &sig, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **out) {
    // The inline parse_arguments also lands here after a type mismatch in a full positional call;
    // this loop finds the bad argument again and raises its error. On failure `out` may be partly
    // filled.
    if (kwnames == nullptr && nargs >= sig.required && nargs <= sig.count) {
        // Positional arguments only, nothing missing.
        for (int i = 0; i < sig.count; ++i) {
            PyObject *value = i < nargs ? args[i] : nullptr;
            if (value == nullptr) {
                PyObject *const *fallback = sig.params[i].default_value;
                value = fallback != nullptr ? *fallback : Py_None;
            } else if (!accepts(sig.params[i], value)) {
                raise_wrong_type(sig.params[i], value);
                return false;
            }
            out[i] = value;
        }
        return true;
    }
    // Must come before the copy, which would otherwise drop the surplus silently. Too few is no
    // error yet, since keywords may fill the gaps.
    if (nargs > sig.count) {
        raise_argument_count(sig.name, sig.required, sig.count, nargs);
        return false;
    }
    for (int i = 0; i < sig.count; ++i) {
        out[i] = i < nargs ? args[i] : nullptr;
    }
    if (kwnames != nullptr) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            // Vectorcall puts keyword values right after the positional ones: with nargs 2, the
            // first keyword's value is args[2]. `nargs` must therefore be the plain count, without
            // the vectorcall offset flag.
            if (!take_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) {
                return false;
            }
        }
    }
    return finish(sig, out);
}

// `args` must be a real tuple, as its size is read unchecked; `kwargs` may be null. The results
// are borrowed, from these containers or from where the defaults are kept.
bool parse_arguments(const Signature &sig, PyObject *args, PyObject *kwargs, PyObject **out) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > sig.count) {
        raise_argument_count(sig.name, sig.required, sig.count, nargs);
        return false;
    }
    for (int i = 0; i < sig.count; ++i) {
        out[i] = i < nargs ? PyTuple_GET_ITEM(args, i) : nullptr;
    }
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *keyword;
        PyObject *value;
        while (PyDict_Next(kwargs, &pos, &keyword, &value)) {
            if (!take_keyword(sig, keyword, value, out)) {
                return false;
            }
        }
    }
    return finish(sig, out);
}

}  // namespace skelvane
