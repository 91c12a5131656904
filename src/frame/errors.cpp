// Traceback entries for native frames, and the out-of-line error constructors.
#include "errors.h"

#include <frameobject.h>

#include "module.h"
#include "ref.h"

#include <string>
#include <unordered_map>

namespace skelvane {

namespace {

// Code objects are cached per (name, line): a failure path that repeats costs no rebuild.
PyObject *code_for(const char *name, int line) {
    static std::unordered_map<std::string, PyObject *> cache;  // owned for the process
    std::string key = std::to_string(line) + ':' + name;
    auto found = cache.find(key);
    if (found != cache.end()) {
        return found->second;
    }
    PyObject *code = reinterpret_cast<PyObject *>(
        PyCode_NewEmpty(current_module().source_file, name, line));
    if (code != nullptr) {
        cache.emplace(std::move(key), code);
    }
    return code;
}

}  // namespace

void add_traceback(const char *qualified_name, int line) {
    PyObject *pending = PyErr_GetRaisedException();
    if (pending == nullptr) {
        return;
    }
    PyObject *code = code_for(qualified_name, line);
    Ref globals = Ref::borrow(current_module().dict);
    if (!globals) {
        globals = Ref::steal(PyDict_New());
    }
    Ref frame;
    if (code != nullptr && globals) {
        frame = Ref::steal(reinterpret_cast<PyObject *>(PyFrame_New(
            PyThreadState_Get(), reinterpret_cast<PyCodeObject *>(code), globals.get(), nullptr)));
    }
    // A failure to build the entry must not replace the exception being reported.
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    if (frame) {
        PyTraceBack_Here(reinterpret_cast<PyFrameObject *>(frame.get()));
    }
}

void add_traceback(PyObject *qualified_name, int line) {
    const char *name = PyUnicode_AsUTF8(qualified_name);
    if (name == nullptr) {
        PyErr_Clear();
        return;
    }
    add_traceback(name, line);
}

void raise_expected(const char *expected, PyObject *got) {
    PyErr_Format(PyExc_TypeError, "Expected %.42s, got %.200s", expected, Py_TYPE(got)->tp_name);
}

void raise_cannot_convert(PyObject *got, PyTypeObject *target) {
    PyErr_Format(PyExc_TypeError, "%.1sCannot convert %.200s to %.200s", "", Py_TYPE(got)->tp_name,
                 target->tp_name);
}

void raise_argument_type(const char *param, const char *expected, PyObject *got) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 param, expected, Py_TYPE(got)->tp_name);
}

void raise_none_attribute(const char *name) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", name);
}

void raise_none_not_iterable() {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
}

}  // namespace skelvane
