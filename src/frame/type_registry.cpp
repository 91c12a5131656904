// Sharing the runtime types between the modules of the package.
#include "type_registry.h"

#include "args.h"
#include "async_generator.h"
#include "function.h"
#include "module_state.h"
#include "ref.h"
#include "resumable.h"
#include "resumable_internal.h"
#include "runtime_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace skelvane {

namespace {

// What one module's code reads in objects and declarations that another module made: the
// shared types' instances, the declarations they point to, the module state of their
// traceback entries. Modules whose layouts differ must not share, so these make the key.
constexpr std::size_t kSharedLayout[] = {
    // function objects and their declarations
    sizeof(Function), offsetof(Function, vectorcall), offsetof(Function, spec), offsetof(Function, name),
    offsetof(Function, qualname), offsetof(Function, module), offsetof(Function, doc), offsetof(Function, code),
    offsetof(Function, defaults), offsetof(Function, dict), sizeof(FunctionSpec), alignof(FunctionSpec),
    sizeof(Signature), sizeof(Param), kMaxParams,
    // resumables, their declarations and awaitables
    sizeof(Resumable), offsetof(Resumable, spec), offsetof(Resumable, delegate), offsetof(Resumable, list_position),
    offsetof(Resumable, weakrefs), offsetof(Resumable, finalizer), offsetof(Resumable, resume_point),
    offsetof(Resumable, status), offsetof(Resumable, yielded), offsetof(Resumable, hooks_done),
    offsetof(Resumable, running_async), offsetof(Resumable, closed), offsetof(Resumable, storage),
    sizeof(ResumableSpec), alignof(ResumableSpec), sizeof(resumable_impl::CoroutineWrapper),
    sizeof(resumable_impl::AsyncOperation), offsetof(resumable_impl::AsyncOperation, generator),
    offsetof(resumable_impl::AsyncOperation, argument), offsetof(resumable_impl::AsyncOperation, state),
    // the module state a resumable names its traceback entries from
    sizeof(ModuleState), offsetof(ModuleState, full_name), offsetof(ModuleState, source_file),
    offsetof(ModuleState, dict)};

// FNV-1a over the bytes of the sizes and offsets.
constexpr std::uint64_t layout_hash() {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t value : kSharedLayout) {
        for (int byte = 0; byte < 8; ++byte) {
            hash = (hash ^ ((value >> (8 * byte)) & 0xFF)) * 1099511628211ull;
        }
    }
    return hash;
}

// "_skelvane_runtime_" and the hash in hexadecimal.
constexpr auto registry_name() {
    constexpr char prefix[] = "_skelvane_runtime_";
    std::array<char, sizeof(prefix) + 16> name{};
    for (std::size_t i = 0; i + 1 < sizeof(prefix); ++i) {
        name[i] = prefix[i];
    }
    std::uint64_t hash = layout_hash();
    for (std::size_t i = 0; i < 16; ++i) {
        name[sizeof(prefix) - 1 + i] = "0123456789abcdef"[(hash >> (60 - 4 * i)) & 0xF];
    }
    return name;
}

constexpr auto kRegistryName = registry_name();

// The registry's entries: name and where the type is kept.
auto entries() {
    RuntimeTypes &types = runtime_types_to_fill();
    ResumableTypes &r = types.resumables;
    return std::array<std::pair<const char *, PyTypeObject **>, 7>{{
        {"function", &types.function},
        {"generator", &r.generator},
        {"coroutine", &r.coroutine},
        {"async_generator", &r.async_generator},
        {"coroutine_wrapper", &r.coroutine_wrapper},
        {"async_send", &r.async_send},
        {"async_throw", &r.async_throw},
    }};
}

bool adopt(PyObject *registry) {
    for (auto [name, slot] : entries()) {
        Ref type = Ref::steal(PyObject_GetAttrString(registry, name));
        if (!type || !PyType_Check(type.get())) {
            PyErr_Clear();
            for (auto [unused, taken] : entries()) {
                Py_CLEAR(*taken);
            }
            return false;
        }
        *slot = reinterpret_cast<PyTypeObject *>(type.release());  // kept for the process
    }
    return true;
}

}  // namespace

bool ensure_runtime_types() {
    RuntimeTypes &types = runtime_types_to_fill();
    if (types.function != nullptr) {
        return true;
    }
    PyObject *modules = PyImport_GetModuleDict();  // borrowed
    PyObject *registry = PyDict_GetItemString(modules, kRegistryName.data());  // borrowed
    if (registry != nullptr && adopt(registry)) {
        return true;
    }
    types.function = create_function_type();
    if (types.function == nullptr || !create_resumable_types(types.resumables) ||
        !create_async_generator_types(types.resumables)) {
        return false;
    }
    Ref created = Ref::steal(PyModule_New(kRegistryName.data()));
    if (!created) {
        return false;
    }
    for (auto [name, slot] : entries()) {
        if (PyModule_AddObjectRef(created.get(), name, reinterpret_cast<PyObject *>(*slot)) < 0) {
            return false;
        }
    }
    return PyDict_SetItemString(modules, kRegistryName.data(), created.get()) == 0;
}

}  // namespace skelvane
