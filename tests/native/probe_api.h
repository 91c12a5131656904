// What the tests' exporting module publishes and its importers expect (tests only).
#pragma once
#include "classes.h"
#include "python.h"

#include <cstddef>
#include <cstdint>

namespace skelvane::probe {

struct ThingObject;
struct SpecialObject;

struct ThingMethods {
    PyObject *(*describe)(ThingObject *self, int skip_dispatch);
};

struct SpecialMethods : ThingMethods {
    PyObject *(*extra)(SpecialObject *self, int skip_dispatch);
};

struct ThingObject {
    static constexpr char kClassName[] = "Thing";
    PyObject_HEAD
    const ThingMethods *methods;
    PyObject *label;     // str or None
    int count;           // native int
    std::int64_t total;  // native signed 64-bit
};
static_assert(offsetof(ThingObject, methods) == kNativeMethodsOffset);

struct SpecialObject {
    ThingObject thing;  // the base's layout comes first
    PyObject *note;     // any object
};

// The exported entries.
using TwiceEntry = PyObject *(PyObject *value, int skip_dispatch);
using DescribeEntry = PyObject *(ThingObject *thing, int skip_dispatch);

}  // namespace skelvane::probe
