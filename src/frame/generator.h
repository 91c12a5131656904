// Native generators: one send primitive (am_send) with __next__, send, throw and close on top.
#pragma once
#include "python.h"

namespace skelvane {

struct Generator;

// Resumes the body. Yields with PYGEN_NEXT (*result: the value), finishes with PYGEN_RETURN
// (*result: the return value) or fails with PYGEN_ERROR. `sent` is the value sent in.
using GeneratorStep = PySendResult (*)(Generator *gen, PyObject *sent, PyObject **result);

inline constexpr int kGeneratorLocals = 3;

struct Generator {
    PyObject_HEAD
    GeneratorStep step;
    PyObject *name;
    PyObject *qualname;
    PyObject *locals[kGeneratorLocals];  // kept across yields (owned)
    Py_ssize_t resume_point;  // 0: not started; kGeneratorFinished: done
    bool running;
};

inline constexpr Py_ssize_t kGeneratorFinished = -1;

// A new generator running `step`, owning new references to `locals` (unused ones null).
PyObject *new_generator(GeneratorStep step, PyObject *name, PyObject *qualname, PyObject *local0,
                        PyObject *local1 = nullptr, PyObject *local2 = nullptr);

// A generator whose body is `yield from <list>`, None included (TypeError when started).
// Its iteration runs at list-iterator speed: the position is the count of items yielded.
PyObject *new_list_generator(PyObject *list, PyObject *name, PyObject *qualname);

PyTypeObject *create_generator_type();

}  // namespace skelvane
