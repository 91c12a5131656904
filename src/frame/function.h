// The Python-visible function object: name, qualified name, module, documentation and a code
// object listing the parameters; called through vectorcall; binds as a method.
#pragma once
#include "args.h"
#include "python.h"

#include <cstdint>

namespace skelvane {

struct ResumableSpec;

enum class Binding : std::uint8_t {
    Method,  // first argument is self, an instance of `self_type` (binds like a Python function)
    Static,  // no self (class-level helpers, wrapped in staticmethod by the class)
    Module,  // module-level function
};

// The body behind a wrapper: `args` holds the parsed parameters (borrowed, types checked).
using Body = PyObject *(*)(PyObject * self, PyObject **args);

struct FunctionSpec {
    Signature sig;  // self excluded; sig.name is the function's name
    Body body;
    int line;  // the definition's source line: traceback entries and the code object
    Binding binding = Binding::Method;
    const char *doc = nullptr;
    PyTypeObject *const *self_type = nullptr;  // Binding::Method
    // What the method declares to return: what a Python subclass's override must give back.
    Kind result = Kind::Any;
    PyTypeObject *const *result_class = nullptr;  // Kind::Instance
    const char *returns = nullptr;  // the stub's result annotation where the kind does not say it
    // Set for generator, coroutine and asynchronous generator functions: the body returns
    // the object made from this, and the code object carries the matching flag.
    const ResumableSpec *resumable = nullptr;
    // Filled when the function object is made, for the process: its name, and the name of its
    // traceback entries ("skelvane.headers.Headers.get").
    mutable PyObject *interned_name = nullptr;
    mutable PyObject *traceback_name = nullptr;
};

// Records the traceback entry of a failing statement of `function`'s native entry and
// yields the error marker of an entry with an object result, or false.
[[gnu::cold]] std::nullptr_t fail(const FunctionSpec &function, int line);
[[gnu::cold]] bool fail_flag(const FunctionSpec &function, int line);

struct Function {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const FunctionSpec *spec;
    PyObject *name;
    PyObject *qualname;
    PyObject *module;
    PyObject *doc;
    PyObject *code;
    PyObject *defaults;
    PyObject *dict;
};

// A new function object for `spec`, belonging to the current module; `owner` is the name of
// the class it is defined in (null for a module function), which prefixes its qualified name.
PyObject *new_function(const FunctionSpec &spec, const char *owner = nullptr);

// Whether `callable` is the function object made for `spec` (or a method bound from it).
bool is_own_function(PyObject *callable, const FunctionSpec &spec);

// Creates the shared runtime type of function objects; used by ensure_runtime_types.
PyTypeObject *create_function_type();

}  // namespace skelvane
