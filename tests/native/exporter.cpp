// A module for the tests only: a class with a native method table, a subclass extending its
// layout and table, and exported functions and a variable.
#include "classes.h"
#include "errors.h"
#include "module.h"
#include "probe_api.h"

namespace skelvane::probe {

namespace {

PyTypeObject *Thing_type = nullptr;
PyTypeObject *Special_type = nullptr;

int limit = 0;  // published by address; set by the module body, after publication

// Formats the label through str(), so a label of None reads as "None". A Thing labelled "a" with
// count 2 and total 5 gives "a x2 (5)". The cast makes the 64-bit total match %lld whatever type
// std::int64_t stands for.
PyObject *describe(ThingObject *self, int) {
    return PyUnicode_FromFormat("%S x%d (%lld)", self->label, self->count, static_cast<long long>(self->total));
}

// Returns a new reference, as the caller will own the result while the object keeps its own.
PyObject *extra(SpecialObject *self, int) { return Py_NewRef(self->note); }

// Works for whatever supports +, so 21 gives 42 and "ab" gives "abab". On failure the null and its
// exception go to the caller.
PyObject *twice(PyObject *value, int) { return PyNumber_Add(value, value); }

const Param init_params[] = {{"label", Kind::Str}};

// Serves both classes: a SpecialObject begins with a ThingObject, so the cast holds for either.
// Only the label is set here.
PyObject *thing_init(PyObject *self, PyObject **args) {
    replace_field(reinterpret_cast<ThingObject *>(self)->label, args[0]);
    Py_RETURN_NONE;
}

const FunctionSpec thing_init_spec{
    .sig = signature("__init__", init_params), .body = thing_init, .line = __LINE__, .self_type = &Thing_type};
const FunctionSpec special_init_spec{
    .sig = signature("__init__", init_params), .body = thing_init, .line = __LINE__, .self_type = &Special_type};

const Field thing_fields[] = {
    {"label", offsetof(ThingObject, label), Kind::Str},
    {"count", offsetof(ThingObject, count), Kind::Int},
    {"total", offsetof(ThingObject, total), Kind::Int64},
};

const Field special_fields[] = {
    {"note", offsetof(SpecialObject, note), Kind::Any},
};

const ThingMethods thing_methods = {.describe = describe};
// The inherited describe comes first, so code holding a ThingMethods pointer finds it in this
// table too.
const SpecialMethods special_methods = {{.describe = describe},
                                        reinterpret_cast<decltype(SpecialMethods::extra)>(extra)};

extern const ClassSpec thing_class;
const ClassSpec thing_class{
    .name = "Thing",
    .basicsize = sizeof(ThingObject),
    .fields = thing_fields,
    .init = &thing_init_spec,
    .native_methods = &thing_methods,
    .type = &Thing_type,
};

const ClassSpec special_class{
    .name = "Special",
    .basicsize = sizeof(SpecialObject),
    .fields = special_fields,
    .init = &special_init_spec,
    .native_methods = &special_methods,
    .type = &Special_type,
    .base = &thing_class,
};

// Thing precedes Special, whose spec names it as base.
bool (*const classes[])() = {ready_class<thing_class>, ready_class<special_class>};

const Export exports[] = {
    export_variable("LIMIT", &limit),
    export_function<TwiceEntry>("twice", twice),
    export_function<DescribeEntry>("describe", describe),
};

int run_body() {
    // Importers hold the address of this variable, so they see 61440 without binding again.
    limit = 61440;
    return 0;
}

const ModuleSpec spec = {
    .doc = "Publishes classes and native entries for the importer tests (tests only).",
    .exports = exports,
    .classes = classes,
    .run_body = run_body,
};

}  // namespace

}  // namespace skelvane::probe

SKELVANE_MODULE(_probe_exporter, skelvane::probe::spec)
