// The generator object behind native `yield` bodies.
#include "generator.h"

#include "ref.h"
#include "runtime_types.h"

namespace skelvane {

namespace {

// Runs a native body one step at a time behind Python's generator protocol. `generator_send` is
// the core: it refuses re-entry, calls `step` with `running` set and, on a return or an error,
// ends the generator through `finish`. Iteration and `send` turn its status into a value or an
// exception, while `throw` and `close` end the generator without calling the body. `finish` marks
// the end before it drops the locals, since a destructor may run Python code that calls the
// generator again. Freed objects may wait in a small list for `new_generator` to reuse.
void finish(Generator *gen) {
    gen->resume_point = kGeneratorFinished;
    for (PyObject *&local : gen->locals) {
        Py_CLEAR(local);
    }
}

// A null `arg` counts as None, so a step is never passed null. On the errors found before the step
// runs, `*result` stays null.
PySendResult generator_send(PyObject *self, PyObject *arg, PyObject **result) {
    auto *gen = reinterpret_cast<Generator *>(self);
    *result = nullptr;
    if (gen->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return PYGEN_ERROR;
    }
    // A finished generator answers None with PYGEN_RETURN however often it is resumed; the body is
    // not entered again, so its cleared locals are not read.
    if (gen->resume_point == kGeneratorFinished) {
        *result = Py_NewRef(Py_None);
        return PYGEN_RETURN;
    }
    if (gen->resume_point == 0 && arg != nullptr && arg != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return PYGEN_ERROR;
    }
    // Set around the step alone: Python code run by the body that comes back to this generator
    // meets the ValueError above instead of entering the body twice.
    gen->running = true;
    PySendResult status = gen->step(gen, arg == nullptr ? Py_None : arg, result);
    gen->running = false;
    if (status != PYGEN_NEXT) {
        finish(gen);
        // A StopIteration leaving the body would look like a normal end to the caller, so it is
        // turned into RuntimeError, as PEP 479 requires.
        if (status == PYGEN_ERROR && PyErr_ExceptionMatches(PyExc_StopIteration)) {
            PyObject *cause = PyErr_GetRaisedException();
            PyErr_SetString(PyExc_RuntimeError, "generator raised StopIteration");
            PyObject *replacement = PyErr_GetRaisedException();
            // Both setters steal a reference: the first gets a new one, the second takes the one
            // PyErr_GetRaisedException returned.
            PyException_SetCause(replacement, Py_NewRef(cause));
            PyException_SetContext(replacement, cause);
            PyErr_SetRaisedException(replacement);
        }
    }
    return status;
}

// The body of a list-delegating generator; a value sent in meets the list iterator's lack
// of a send method, as delegation would.
PySendResult yield_from_list(Generator *gen, PyObject *sent, PyObject **result) {
    PyObject *list = gen->locals[0];
    if (list == nullptr) {  // cleared by the collector: nothing is left to give
        *result = Py_NewRef(Py_None);
        return PYGEN_RETURN;
    }
    // None can be met only at the start: the TypeError ends the generator, so the later steps that
    // reach PyList_GET_SIZE hold a list.
    if (gen->resume_point == 0) {
        if (list == Py_None) {
            PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
            return PYGEN_ERROR;
        }
    } else if (sent != Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'list_iterator' object has no attribute 'send'");
        return PYGEN_ERROR;
    }
    // The resume point doubles as the index of the next item. With [a, b], 0 gives a and stores 1,
    // 1 gives b and stores 2, then 2 < 2 fails and the body returns None. The size is read anew at
    // each step, so items appended meanwhile are yielded too.
    Py_ssize_t position = gen->resume_point;
    if (position < PyList_GET_SIZE(list)) {
        *result = Py_NewRef(PyList_GET_ITEM(list, position));
        gen->resume_point = position + 1;
        return PYGEN_NEXT;
    }
    *result = Py_NewRef(Py_None);
    return PYGEN_RETURN;
}

// Takes what the short path in `generator_iternext` leaves: other bodies, a None list, the end of
// a list and the error cases.
[[gnu::noinline]] PyObject *generator_iternext_slow(PyObject *self) {
    PyObject *result;
    PySendResult status = generator_send(self, Py_None, &result);
    if (status == PYGEN_NEXT) {
        return result;
    }
    // `tp_iternext` may signal the end by null with no exception set, so StopIteration is built
    // only when it has a value to carry.
    if (status == PYGEN_RETURN && result != Py_None) {
        PyErr_SetObject(PyExc_StopIteration, result);
    }
    Py_XDECREF(result);
    return nullptr;
}

PyObject *generator_iternext(PyObject *self) {
    auto *gen = reinterpret_cast<Generator *>(self);
    // Delegation to a list, at any point but the end: the next item, as the list iterator gives it.
    if (gen->step == yield_from_list && !gen->running) {
        PyObject *list = gen->locals[0];  // null once finished
        Py_ssize_t position = gen->resume_point;
        // `finish` leaves the position at -1, which would pass the size test; the null list is
        // what stops index -1 from being read.
        if (list != nullptr && list != Py_None && position < PyList_GET_SIZE(list)) {
            // No Python code runs between reading the position and storing it, so `running` need
            // not be set here.
            gen->resume_point = position + 1;
            return Py_NewRef(PyList_GET_ITEM(list, position));
        }
    }
    return generator_iternext_slow(self);
}

// A method may not return null without an exception, so here an end with None raises StopIteration
// too, unlike in iteration.
PyObject *generator_send_method(PyObject *self, PyObject *arg) {
    PyObject *result;
    PySendResult status = generator_send(self, arg, &result);
    if (status == PYGEN_NEXT) {
        return result;
    }
    if (status == PYGEN_RETURN) {
        if (result == Py_None) {
            PyErr_SetNone(PyExc_StopIteration);
        } else {
            PyErr_SetObject(PyExc_StopIteration, result);
        }
        Py_DECREF(result);
    }
    return nullptr;
}

// None of the native bodies handles exceptions: a thrown exception ends the generator.
PyObject *generator_throw(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    auto *gen = reinterpret_cast<Generator *>(self);
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError, "throw expected between 1 and 3 arguments, got %zd", nargs);
        return nullptr;
    }
    if (gen->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    PyObject *type = args[0];
    PyObject *value = nargs > 1 ? args[1] : Py_None;
    if (PyExceptionInstance_Check(type)) {
        if (value != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return nullptr;
        }
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(type)), type);
    } else if (PyExceptionClass_Check(type)) {
        // A None value counts as absent: throw(ValueError, None) acts as throw(ValueError).
        PyErr_SetObject(type, value == Py_None ? nullptr : value);
    } else {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(type)->tp_name);
        return nullptr;
    }
    // The traceback belongs to the exception instance, so the pending exception is taken out,
    // changed and put back.
    if (nargs > 2 && args[2] != Py_None) {
        PyObject *raised = PyErr_GetRaisedException();
        PyException_SetTraceback(raised, args[2]);
        PyErr_SetRaisedException(raised);
    }
    finish(gen);
    return nullptr;
}

// No GeneratorExit reaches the body. Closing before the first step, or a second time, takes the
// same path and also gives None.
PyObject *generator_close(PyObject *self, PyObject *) {
    auto *gen = reinterpret_cast<Generator *>(self);
    if (gen->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    finish(gen);
    Py_RETURN_NONE;
}

PyObject *generator_running(PyObject *self, void *) {
    return PyBool_FromLong(reinterpret_cast<Generator *>(self)->running);
}

PyObject *generator_name(PyObject *self, void *) {
    return Py_NewRef(reinterpret_cast<Generator *>(self)->name);
}

PyObject *generator_qualname(PyObject *self, void *) {
    return Py_NewRef(reinterpret_cast<Generator *>(self)->qualname);
}

int generator_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *gen = reinterpret_cast<Generator *>(self);
    // Each instance holds a reference to its heap type, which the collector must be told of to
    // find cycles through the type.
    Py_VISIT(Py_TYPE(self));
    for (PyObject *local : gen->locals) {
        Py_VISIT(local);
    }
    return 0;
}

// Unlike `finish`, this leaves `resume_point` alone, so a generator that is not finished can hold
// null locals; the list paths test for that.
int generator_clear(PyObject *self) {
    for (PyObject *&local : reinterpret_cast<Generator *>(self)->locals) {
        Py_CLEAR(local);
    }
    return 0;
}

// Generators live for one loop each: a short free list spares the allocator. A free list
// per module, since every module's frame makes them.
constexpr int kFreeListSize = 16;
PyObject *free_list[kFreeListSize];
int free_count = 0;

void generator_dealloc(PyObject *self) {
    auto *gen = reinterpret_cast<Generator *>(self);
    PyTypeObject *type = Py_TYPE(self);
    // Untracked first, so that a collection set off by the clears below does not visit a
    // half-cleared object.
    PyObject_GC_UnTrack(self);
    generator_clear(self);
    Py_CLEAR(gen->name);
    Py_CLEAR(gen->qualname);
    // The slot is taken after the clears, since they may free other generators and so change
    // `free_count`.
    if (kFreeLists && free_count < kFreeListSize) {
        free_list[free_count++] = self;
    } else {
        type->tp_free(self);
    }
    // Given up for a kept object as well: PyObject_Init takes a new type reference when the memory
    // is reused.
    Py_DECREF(type);
}

// `throw` has the METH_FASTCALL signature, so its pointer goes through a generic function type to
// fit the table; the flag tells the interpreter how to call it.
PyMethodDef generator_methods[] = {
    {"send", generator_send_method, METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(generator_throw)), METH_FASTCALL, nullptr},
    {"close", generator_close, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef generator_getset[] = {
    {"__name__", generator_name, nullptr, nullptr, nullptr},
    {"__qualname__", generator_qualname, nullptr, nullptr, nullptr},
    {"gi_running", generator_running, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject *create_generator_type() {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void *>(generator_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void *>(generator_traverse)},
        {Py_tp_clear, reinterpret_cast<void *>(generator_clear)},
        {Py_tp_iter, reinterpret_cast<void *>(PyObject_SelfIter)},
        {Py_tp_iternext, reinterpret_cast<void *>(generator_iternext)},
        {Py_am_send, reinterpret_cast<void *>(generator_send)},
        {Py_tp_methods, generator_methods},
        {Py_tp_getset, generator_getset},
        {0, nullptr},
    };
    // Python code cannot instantiate the type, so it cannot obtain a generator whose `step` was
    // not set by `new_generator`.
    PyType_Spec spec = {
        "skelvane.generator",
        sizeof(Generator),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        slots,
    };
    return reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&spec));
}

PyObject *new_list_generator(PyObject *list, PyObject *name, PyObject *qualname) {
    return new_generator(yield_from_list, name, qualname, list);
}

PyObject *new_generator(GeneratorStep step, PyObject *name, PyObject *qualname, PyObject *local0,
                        PyObject *local1, PyObject *local2) {
    PyTypeObject *type = runtime_types().generator;
    Generator *gen;
    // Neither source fills in the generator's own fields, so each one is set below.
    if (free_count > 0) {
        gen = reinterpret_cast<Generator *>(PyObject_Init(free_list[--free_count], type));
    } else {
        gen = PyObject_GC_New(Generator, type);
        if (gen == nullptr) {
            return nullptr;
        }
    }
    gen->step = step;
    gen->name = Py_NewRef(name);
    gen->qualname = Py_NewRef(qualname);
    gen->locals[0] = Py_XNewRef(local0);
    gen->locals[1] = Py_XNewRef(local1);
    gen->locals[2] = Py_XNewRef(local2);
    gen->resume_point = 0;
    gen->running = false;
    // Tracked last, because from here on the collector may read `locals`.
    PyObject_GC_Track(gen);
    return reinterpret_cast<PyObject *>(gen);
}

}  // namespace skelvane
