// Traceback entries for native frames, and the out-of-line error constructors.
#include "errors.h"

#include <frameobject.h>

#include "messages.h"
#include "module_state.h"
#include "ref.h"

namespace skelvane {

namespace {

// Code objects by (source file, name, line): a failure path that repeats costs no rebuild.
// Kept in a dict of this module's frame for the process.
PyObject *code_cache = nullptr;

Ref code_for(const ModuleState &module, PyObject *name, int line) {
    if (code_cache == nullptr && (code_cache = PyDict_New()) == nullptr) {
        return nullptr;
    }
    Ref key = Ref::steal(Py_BuildValue("(sOi)", module.source_file, name, line));
    if (!key) {
        return nullptr;
    }
    PyObject *found = nullptr;
    // 1 is a hit, which hands over a new reference, and -1 an error, which leaves `found` null.
    // Both return here, the error as an empty Ref; only 0, a miss, goes on to build.
    if (PyDict_GetItemRef(code_cache, key.get(), &found) != 0) {
        return Ref::steal(found);
    }
    const char *text = PyUnicode_AsUTF8(name);
    Ref code = text != nullptr
                   ? Ref::steal(reinterpret_cast<PyObject *>(PyCode_NewEmpty(module.source_file, text, line)))
                   : nullptr;
    if (!code || PyDict_SetItem(code_cache, key.get(), code.get()) < 0) {
        return nullptr;
    }
    return code;
}

}  // namespace

void add_traceback(const ModuleState &module, PyObject *name, int line) {
    // Takes the exception out of the thread state, because the objects below must be built with
    // none pending. The reference is owned here until PyErr_SetRaisedException takes it over.
    PyObject *pending = PyErr_GetRaisedException();
    if (pending == nullptr) {
        return;
    }
    Ref code = code_for(module, name, line);
    Ref globals = module.dict != nullptr ? Ref::borrow(module.dict) : Ref::steal(PyDict_New());
    Ref frame;
    if (code && globals) {
        frame = Ref::steal(reinterpret_cast<PyObject *>(
            PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject *>(code.get()), globals.get(), nullptr)));
    }
    // Drops whatever building the code object or the frame raised, so the original exception is
    // the one reported, if need be without this entry.
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    // PyTraceBack_Here extends the traceback of the pending exception, so the restore has to come
    // first.
    if (frame) {
        PyTraceBack_Here(reinterpret_cast<PyFrameObject *>(frame.get()));
    }
}

void add_traceback(PyObject *name, int line) { add_traceback(current_module(), name, line); }

void add_traceback(const char *name, int line) {
    if (!PyErr_Occurred()) {
        return;
    }
    // The str is also made with the exception set aside. It must be pending again before the
    // overload below is called, which does nothing without one.
    PyObject *pending = PyErr_GetRaisedException();
    Ref text = Ref::steal(PyUnicode_FromString(name));
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    if (text) {
        add_traceback(text.get(), line);
    }
}

void raise_expected(const char *expected, PyObject *got) {
    PyErr_Format(PyExc_TypeError, messages::kExpected, expected, Py_TYPE(got)->tp_name);
}

void raise_cannot_convert(PyObject *got, PyTypeObject *target) {
    PyErr_Format(PyExc_TypeError, messages::kCannotConvert, "", Py_TYPE(got)->tp_name, target->tp_name);
}

void raise_argument_type(const char *param, const char *expected, PyObject *got) {
    PyErr_Format(PyExc_TypeError, messages::kArgumentType, param, expected, Py_TYPE(got)->tp_name);
}

void raise_none_attribute(const char *name) { PyErr_Format(PyExc_AttributeError, messages::kNoneNoAttribute, name); }

void raise_not_iterable(PyObject *got) { PyErr_Format(PyExc_TypeError, messages::kNotIterable, Py_TYPE(got)->tp_name); }

void raise_not_subscriptable(PyObject *got) {
    PyErr_Format(PyExc_TypeError, messages::kNotSubscriptable, Py_TYPE(got)->tp_name);
}

void raise_no_len(PyObject *got) { PyErr_Format(PyExc_TypeError, messages::kNoLen, Py_TYPE(got)->tp_name); }

}  // namespace skelvane
