// Function objects: the argument parser in front of a native body, with the introspection
// attributes that inspect.signature and tracebacks rely on.
#include "function.h"

#include "errors.h"
#include "module_state.h"
#include "ref.h"
#include "resumable.h"
#include "runtime_types.h"

#include <cstddef>

namespace skelvane {

namespace {

// Reads `*spec.self_type`, so it is only for Binding::Method specs, where that pointer is set.
[[gnu::cold]] void raise_bad_self(const FunctionSpec &spec, PyObject *self) {
    PyErr_Format(PyExc_TypeError, "descriptor '%s' for '%s' objects doesn't apply to a '%s' object", spec.sig.name,
                 (*spec.self_type)->tp_name, Py_TYPE(self)->tp_name);
}

// A method's self arrives as the first positional argument and is split off before parsing, so
// parse_arguments sees only the declared parameters: `obj.get(key)` comes in with nargs 2 and is
// parsed with nargs 1. A failure in the self check, the parser or the body leaves through `fail`,
// which adds an entry at the definition's line.
PyObject *function_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    auto *function = reinterpret_cast<Function *>(callable);
    const FunctionSpec &spec = *function->spec;
    // The count shares its word with PY_VECTORCALL_ARGUMENTS_OFFSET, which has to be masked out
    // before it is compared or reduced.
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject *self = nullptr;
    PyObject *result = nullptr;
    if (spec.binding == Binding::Method) {
        if (nargs < 1) {
            PyErr_Format(PyExc_TypeError, "unbound method %s() needs an argument", spec.sig.name);
            return fail(spec, spec.line);
        }
        self = args[0];
        // Calling through the class, as in `Class.method(x)`, can pass an arbitrary object as
        // self. Instances of subclasses are accepted.
        if (!PyObject_TypeCheck(self, *spec.self_type)) {
            raise_bad_self(spec, self);
            return fail(spec, spec.line);
        }
        ++args;
        --nargs;
    }
    // Uninitialised until parse_arguments fills it, so the body may run only after parsing has
    // succeeded.
    PyObject *parsed[kMaxParams];
    if (parse_arguments(spec.sig, args, nargs, kwnames, parsed)) {
        result = spec.body(self, parsed);
    }
    return result != nullptr ? result : fail(spec, spec.line);
}

// Access through the class (null `obj`) and functions without a self give the function itself.
// Access through an instance gives a bound method, which comes back to function_vectorcall with
// `obj` as the first argument.
PyObject *function_descr_get(PyObject *self, PyObject *obj, PyObject *) {
    auto *function = reinterpret_cast<Function *>(self);
    if (obj == nullptr || function->spec->binding != Binding::Method) {
        return Py_NewRef(self);
    }
    return PyMethod_New(self, obj);
}

int function_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *f = reinterpret_cast<Function *>(self);
    // Each instance of a heap type owns a reference to its type, so the collector has to be told
    // of it; function_dealloc gives it back.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->dict);
    Py_VISIT(f->defaults);
    return 0;
}

int function_clear(PyObject *self) {
    // Breaks cycles that run through attributes set on the function. The other fields stay until
    // function_dealloc, so a function still reached during a collection can be shown by
    // function_repr.
    Py_CLEAR(reinterpret_cast<Function *>(self)->dict);
    return 0;
}

void function_dealloc(PyObject *self) {
    auto *f = reinterpret_cast<Function *>(self);
    PyTypeObject *type = Py_TYPE(self);
    // Comes first so that the collector can't traverse the object while its fields are being
    // cleared.
    PyObject_GC_UnTrack(self);
    for (PyObject **field : {&f->name, &f->qualname, &f->module, &f->doc, &f->code, &f->defaults, &f->dict}) {
        Py_CLEAR(*field);
    }
    type->tp_free(self);
    // The type is released last, through the pointer saved above, since `self` can't be read after
    // tp_free.
    Py_DECREF(type);
}

PyObject *function_repr(PyObject *self) {
    auto *f = reinterpret_cast<Function *>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

PyObject *get_none(PyObject *, void *) { Py_RETURN_NONE; }
// A new dict on each access, so changes a caller makes to it are not kept.
PyObject *get_annotations(PyObject *, void *) { return PyDict_New(); }

// Pickled by reference, like a Python function: the qualified name within the module.
PyObject *function_reduce(PyObject *self, PyObject *) {
    return Py_NewRef(reinterpret_cast<Function *>(self)->qualname);
}

// PyType_FromSpec takes the offsets of the instance dict and of the vectorcall pointer from the
// last two entries, by their names. Without them mark_asynchronous could not set its attribute,
// and PyVectorcall_Call would not find function_vectorcall.
PyMemberDef function_members[] = {
    {"__name__", Py_T_OBJECT_EX, offsetof(Function, name), Py_READONLY, nullptr},
    {"__qualname__", Py_T_OBJECT_EX, offsetof(Function, qualname), Py_READONLY, nullptr},
    {"__module__", Py_T_OBJECT_EX, offsetof(Function, module), Py_READONLY, nullptr},
    {"__doc__", Py_T_OBJECT_EX, offsetof(Function, doc), Py_READONLY, nullptr},
    {"__code__", Py_T_OBJECT_EX, offsetof(Function, code), Py_READONLY, nullptr},
    {"__defaults__", Py_T_OBJECT_EX, offsetof(Function, defaults), Py_READONLY, nullptr},
    {"__dictoffset__", Py_T_PYSSIZET, offsetof(Function, dict), Py_READONLY, nullptr},
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(Function, vectorcall), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef function_getset[] = {
    {"__kwdefaults__", get_none, nullptr, nullptr, nullptr},
    {"__annotate__", get_none, nullptr, nullptr, nullptr},
    {"__annotations__", get_annotations, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The flags that tell inspect what calling the function gives.
int code_flags(const FunctionSpec &spec) {
    int flags = CO_OPTIMIZED | CO_NEWLOCALS;
    if (spec.resumable != nullptr) {
        switch (spec.resumable->kind) {
        case ResumableKind::Generator: flags |= CO_GENERATOR; break;
        case ResumableKind::Coroutine: flags |= CO_COROUTINE; break;
        case ResumableKind::AsyncGenerator: flags |= CO_ASYNC_GENERATOR; break;
        }
    }
    return flags;
}

// asyncio's mark of a coroutine function, set on the asynchronous ones; bound once per process.
bool mark_asynchronous(const FunctionSpec &spec, PyObject *function) {
    static PyObject *marker = nullptr;
    if (spec.resumable == nullptr || spec.resumable->kind == ResumableKind::Generator) {
        return true;
    }
    // A failed import or lookup leaves `marker` null, so the next asynchronous function tries
    // again. Once found, its reference is kept.
    if (marker == nullptr) {
        Ref coroutines = Ref::steal(PyImport_ImportModule("asyncio.coroutines"));
        marker = coroutines ? PyObject_GetAttrString(coroutines.get(), "_is_coroutine") : nullptr;
        if (marker == nullptr) {
            return false;
        }
    }
    return PyObject_SetAttrString(function, "_is_coroutine", marker) == 0;
}

// The code object: parameter names (self first for methods), file and first line.
Ref make_code(const FunctionSpec &spec, PyObject *qualname) {
    const ModuleState &module = current_module();
    // PyCode_NewEmpty knows only the file, name and line. Code objects are immutable, so the
    // parameters, qualified name and flags go into a copy made through the `replace` method below.
    Ref code = Ref::steal(reinterpret_cast<PyObject *>(PyCode_NewEmpty(module.source_file, spec.sig.name, spec.line)));
    int self_count = spec.binding == Binding::Method ? 1 : 0;
    Ref names = Ref::steal(PyTuple_New(spec.sig.count + self_count));
    if (!code || !names) {
        return nullptr;
    }
    if (self_count) {
        PyTuple_SET_ITEM(names.get(), 0, PyUnicode_InternFromString("self"));
    }
    for (int i = 0; i < spec.sig.count; ++i) {
        PyTuple_SET_ITEM(names.get(), i + self_count, PyUnicode_InternFromString(spec.sig.params[i].name));
    }
    Ref replace = Ref::steal(PyObject_GetAttrString(code.get(), "replace"));
    // A method with parameters `key` and `default` gets the names (self, key, default) and a count
    // of 3. The same number serves as co_nlocals, which must equal the length of co_varnames or
    // `replace` raises.
    int argcount = spec.sig.count + self_count;
    Ref kwargs = Ref::steal(Py_BuildValue("{s:O,s:i,s:i,s:O,s:i}", "co_varnames", names.get(), "co_argcount", argcount,
                                          "co_nlocals", argcount, "co_qualname", qualname, "co_flags",
                                          code_flags(spec)));
    if (!replace || !kwargs) {
        return nullptr;
    }
    Ref empty = Ref::steal(PyTuple_New(0));
    return Ref::steal(PyObject_Call(replace.get(), empty.get(), kwargs.get()));
}

// None when every parameter is required, as for a Python function. Otherwise the tuple covers the
// trailing parameters: with count 3 and required 1, params[1] goes to index 0 and params[2] to
// index 1.
Ref make_defaults(const Signature &sig) {
    if (sig.count == sig.required) {
        return none();
    }
    Ref defaults = Ref::steal(PyTuple_New(sig.count - sig.required));
    if (!defaults) {
        return nullptr;
    }
    for (int i = sig.required; i < sig.count; ++i) {
        // Points to the variable that holds the default, so the object is read only now; a null
        // pointer is shown as None. The tuple takes over a reference, hence the Py_NewRef.
        PyObject *const *value = sig.params[i].default_value;
        PyTuple_SET_ITEM(defaults.get(), i - sig.required, Py_NewRef(value != nullptr ? *value : Py_None));
    }
    return defaults;
}

}  // namespace

PyTypeObject *create_function_type() {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void *>(function_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void *>(function_traverse)},
        {Py_tp_clear, reinterpret_cast<void *>(function_clear)},
        {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
        {Py_tp_descr_get, reinterpret_cast<void *>(function_descr_get)},
        {Py_tp_repr, reinterpret_cast<void *>(function_repr)},
        {Py_tp_members, function_members},
        {Py_tp_getset, function_getset},
        {Py_tp_methods, function_methods},
        {0, nullptr},
    };
    // Py_TPFLAGS_METHOD_DESCRIPTOR lets the interpreter call `obj.method(x)` by passing `obj` as
    // the first argument, without function_descr_get or a bound method. The flag holds for the
    // whole type, so a Binding::Static function placed in a class without staticmethod would be
    // given `obj` too.
    PyType_Spec spec = {
        "skelvane.function",
        sizeof(Function),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
            Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        slots,
    };
    return reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&spec));
}

PyObject *new_function(const FunctionSpec &spec, const char *owner) {
    const ModuleState &module = current_module();
    Ref name = Ref::steal(PyUnicode_InternFromString(spec.sig.name));
    PyObject *raw_qualname = owner != nullptr ? PyUnicode_FromFormat("%s.%s", owner, spec.sig.name)
                                              : Py_XNewRef(name.get());
    if (raw_qualname != nullptr) {
        // Interning may replace the pointer with that of an equal string, so it is done before a
        // Ref takes ownership.
        PyUnicode_InternInPlace(&raw_qualname);
    }
    Ref qualname = Ref::steal(raw_qualname);
    Ref module_name = Ref::steal(PyUnicode_InternFromString(module.full_name));
    Ref traceback_name = Ref::steal(PyUnicode_FromFormat("%s.%U", module.full_name, qualname.get()));
    if (!name || !qualname || !module_name || !traceback_name) {
        return nullptr;
    }
    Ref code = make_code(spec, qualname.get());
    Ref defaults = make_defaults(spec.sig);
    Ref doc = spec.doc != nullptr ? Ref::steal(PyUnicode_FromString(spec.doc)) : none();
    if (!code || !defaults || !doc) {
        return nullptr;
    }
    // Allocated after the other parts, so the early returns above have no half-built function to
    // release. The memory past the object header is not zeroed: each field must be set before the
    // object is tracked or released.
    auto *f = PyObject_GC_New(Function, runtime_types().function);
    if (f == nullptr) {
        return nullptr;
    }
    // The first function made for a spec fills these, and the spec keeps its own references, so
    // they outlive that function. call_override looks overrides up by `interned_name`.
    if (spec.interned_name == nullptr) {
        spec.interned_name = Py_NewRef(name.get());
        spec.traceback_name = Py_NewRef(traceback_name.get());
    }
    if (spec.resumable != nullptr) {
        name_resumable(*spec.resumable, name.get(), qualname.get(), code.get());
    }
    f->vectorcall = function_vectorcall;
    // Only the address is kept, so the spec must outlive the function; is_own_function relies on
    // that address as the identity.
    f->spec = &spec;
    f->name = name.release();
    f->qualname = qualname.release();
    f->module = module_name.release();
    f->doc = doc.release();
    f->code = code.release();
    f->defaults = defaults.release();
    f->dict = nullptr;
    // From here a collection may call function_traverse, so the fields it visits, the null dict
    // included, are already set.
    PyObject_GC_Track(f);
    Ref function = Ref::steal(reinterpret_cast<PyObject *>(f));
    // Comes last because it sets an attribute, which needs the finished object. On failure the Ref
    // releases the function and the exception stays pending.
    return mark_asynchronous(spec, function.get()) ? function.release() : nullptr;
}

std::nullptr_t fail(const FunctionSpec &function, int line) {
    // Null until new_function has run for this spec. The entry then carries the bare name, such as
    // "get" instead of "skelvane.headers.Headers.get".
    if (function.traceback_name != nullptr) {
        add_traceback(function.traceback_name, line);
    } else {
        add_traceback(function.sig.name, line);
    }
    return nullptr;
}

bool fail_flag(const FunctionSpec &function, int line) {
    fail(function, line);
    return false;
}

bool is_own_function(PyObject *callable, const FunctionSpec &spec) {
    // Lookup on an instance wraps the function in a bound method, so that is opened first. A
    // subclass that doesn't override the method thus still yields our function, and call_override
    // leaves the work to the native body.
    if (PyMethod_Check(callable)) {
        callable = PyMethod_GET_FUNCTION(callable);
    }
    return Py_IS_TYPE(callable, runtime_types().function) && reinterpret_cast<Function *>(callable)->spec == &spec;
}

}  // namespace skelvane
