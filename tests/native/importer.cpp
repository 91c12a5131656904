// Modules for the tests only: importers of _probe_exporter's classes and entries. The same
// source builds one importer that matches the exporter and one per way of not matching it
// (PROBE_MISMATCH: missing, prototype, size).
#include "errors.h"
#include "module.h"
#include "probe_api.h"

namespace skelvane::probe {

namespace {

// The import tables below take the addresses of these pointers, and nothing else here assigns
// them. They must be bound before a module function runs, since the functions use them directly.
PyTypeObject *Thing_type = nullptr;
PyTypeObject *Special_type = nullptr;
const ThingMethods *thing_methods = nullptr;
const SpecialMethods *special_methods = nullptr;
TwiceEntry *twice = nullptr;
int *limit = nullptr;

#if PROBE_MISMATCH_SIZE
// Asks for 64 bytes more than the basicsize the exporter declares for Thing, so the two sizes
// cannot agree. Special keeps its true size.
constexpr std::size_t kThingSize = sizeof(ThingObject) + 64;
#else
constexpr std::size_t kThingSize = sizeof(ThingObject);
#endif

const ClassImport class_imports[] = {
    {"_probe_exporter", "Thing", &Thing_type, kThingSize, reinterpret_cast<const void **>(&thing_methods)},
    {"_probe_exporter", "Special", &Special_type, sizeof(SpecialObject),
     reinterpret_cast<const void **>(&special_methods)},
};

#if PROBE_MISMATCH_PROTOTYPE
// Lacks the int parameter of TwiceEntry, so its type differs from that of the exported function.
PyObject *(*twice_other)(PyObject *value) = nullptr;
#endif

// One of the three twice rows is compiled. The name "thrice" is not among the exporter's exports,
// while the LIMIT row stays the same in each build.
const FunctionImport function_imports[] = {
#if PROBE_MISMATCH_MISSING
    import_function("_probe_exporter", "thrice", twice),
#elif PROBE_MISMATCH_PROTOTYPE
    import_function("_probe_exporter", "twice", twice_other),
#else
    import_function("_probe_exporter", "twice", twice),
#endif
    {"_probe_exporter", "LIMIT", "int", reinterpret_cast<void **>(&limit)},
};

const Param one[] = {{"value"}};

PyObject *call_twice(PyObject *, PyObject **args) { return twice(args[0], 0); }
// Follows the pointer on each call, so it returns the exporter's current value, not one copied at
// import.
PyObject *read_limit(PyObject *, PyObject **) { return PyLong_FromLong(*limit); }
PyObject *describe(PyObject *, PyObject **args) {
    // Must come before the cast, which checks nothing itself. Subclasses pass, so a Special is
    // accepted as well.
    if (!PyObject_TypeCheck(args[0], Thing_type)) {
        raise_cannot_convert(args[0], Thing_type);
        return nullptr;
    }
    auto *thing = reinterpret_cast<ThingObject *>(args[0]);
    // Goes through the instance's own table, so a Special uses the table of its class.
    return thing->methods->describe(thing, 0);
}
PyObject *extra(PyObject *, PyObject **args) {
    if (!PyObject_TypeCheck(args[0], Special_type)) {
        raise_cannot_convert(args[0], Special_type);
        return nullptr;
    }
    auto *special = reinterpret_cast<SpecialObject *>(args[0]);
    // The base layout declares the table pointer as ThingMethods, which has no extra. The downcast
    // holds because the check above admits only Special and its subclasses, whose tables begin
    // with the SpecialMethods layout.
    return static_cast<const SpecialMethods *>(special->thing.methods)->extra(special, 0);
}

const FunctionSpec call_twice_spec{
    .sig = signature("call_twice", one), .body = call_twice, .line = __LINE__, .binding = Binding::Module};
const FunctionSpec read_limit_spec{
    .sig = signature("read_limit"), .body = read_limit, .line = __LINE__, .binding = Binding::Module};
const FunctionSpec describe_spec{
    .sig = signature("describe", one), .body = describe, .line = __LINE__, .binding = Binding::Module};
const FunctionSpec extra_spec{
    .sig = signature("extra", one), .body = extra, .line = __LINE__, .binding = Binding::Module};

const FunctionSpec *const functions[] = {&call_twice_spec, &read_limit_spec, &describe_spec, &extra_spec};

const ModuleSpec spec = {
    .doc = "Binds _probe_exporter's classes and native entries (tests only).",
    .class_imports = class_imports,
    .function_imports = function_imports,
    .functions = functions,
};

}  // namespace

}  // namespace skelvane::probe

SKELVANE_MODULE(_probe_importer, skelvane::probe::spec)
