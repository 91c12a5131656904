// What a module takes from elsewhere and what it publishes, declared in tables; the frame
// binds them in the exec steps and checks each piece against what this module was built for.
#pragma once
#include "python.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

namespace skelvane {

// A Python module, or one of its attributes, bound as a global of the module (`re`,
// `unquote` of urllib.parse) when the module body starts.
struct ModuleImport {
    const char *global;               // the name in the module namespace
    const char *module;               // "urllib.parse"
    const char *attribute = nullptr;  // null: the module itself
    PyObject **keep = nullptr;        // also kept here for native use (a new reference)
};

// A class of another module: the instance size checked against the layout this module was
// built for, its native method table read from the class. A class this module requires but
// does not use is checked and not kept (no `type`, no `methods`, `has_table` where it has one).
struct ClassImport {
    const char *module;
    const char *name;
    PyTypeObject **type = nullptr;   // receives the class
    std::size_t size;                // the layout's size: the class's instances may not be smaller
    const void **methods = nullptr;  // receives the native method table
    bool has_table = methods != nullptr;  // the class publishes a native method table
};

inline constexpr bool kWithTable = true;

// A class this module keeps but whose native method table (checked when `with_table`) it
// reaches through the instances.
constexpr ClassImport kept_class(const char *module, const char *name, PyTypeObject **type, std::size_t size,
                                 bool with_table = false) {
    return {.module = module, .name = name, .type = type, .size = size, .has_table = with_table};
}

// A class this module requires but does not use: checked, not kept.
constexpr ClassImport required_class(const char *module, const char *name, std::size_t size, bool with_table = false) {
    return kept_class(module, name, nullptr, size, with_table);
}

// A native function of another module, checked by the text of its prototype.
struct FunctionImport {
    const char *module;
    const char *name;
    const char *prototype;
    void **entry;  // receives the entry; null: checked, not kept
};

// An entry a module publishes: a native function under its prototype text, or a variable
// by its address (so an importer reads the value set later) under its type's name.
struct Export {
    const char *name;
    const char *prototype;
    void *pointer;
};

// --- prototype texts, spelled from the native types themselves -----------------------------

namespace prototype_impl {

// The name of a type in a prototype. Pointers to the object layouts of the package's classes
// name the class: the layout declares `static constexpr char kClassName[]`.
template <typename T>
constexpr std::string_view type_name() {
    if constexpr (std::is_void_v<T>) {
        return "void";
    } else if constexpr (std::is_same_v<T, PyObject *>) {
        return "object";
    } else if constexpr (std::is_same_v<T, int>) {
        return "int";
    } else if constexpr (std::is_same_v<T, Py_ssize_t>) {
        return "Py_ssize_t";
    } else if constexpr (std::is_pointer_v<T> && requires { std::remove_pointer_t<T>::kClassName; }) {
        return std::remove_pointer_t<T>::kClassName;
    } else {
        static_assert(!sizeof(T), "a type without a prototype name");
    }
}

template <typename F>
struct Prototype;

template <typename R, typename... Args>
struct Prototype<R(Args...)> {
    static constexpr std::size_t size() {
        std::size_t size = type_name<R>().size() + 2;
        ((size += type_name<Args>().size() + 2), ...);
        return sizeof...(Args) > 0 ? size - 2 : size;
    }
    static constexpr std::array<char, size() + 1> make() {
        std::array<char, size() + 1> text{};
        std::size_t at = 0;
        auto put = [&](std::string_view part) {
            for (char c : part) {
                text[at++] = c;
            }
        };
        put(type_name<R>());
        put("(");
        bool first = true;
        ((put(first ? "" : ", "), put(type_name<Args>()), first = false), ...);
        put(")");
        return text;
    }
    static constexpr auto text = make();
};

}  // namespace prototype_impl

// The prototype text of a native function type, e.g. "object(object, int)".
template <typename F>
inline constexpr const char *prototype_of = prototype_impl::Prototype<F>::text.data();

template <typename F>
FunctionImport import_function(const char *module, const char *name, F *&entry) {
    return {module, name, prototype_of<F>, reinterpret_cast<void **>(&entry)};
}

// A function this module requires but does not call: checked, not kept.
template <typename F>
FunctionImport required_function(const char *module, const char *name) {
    return {module, name, prototype_of<F>, nullptr};
}

template <typename F>
Export export_function(const char *name, F *entry) {
    return {name, prototype_of<F>, reinterpret_cast<void *>(entry)};
}

template <typename T>
Export export_variable(const char *name, T *variable) {
    return {name, prototype_impl::type_name<T>().data(), variable};
}

// The reserved names under which entries are published: a module's dict of exported entries,
// and a class's native method table.
inline constexpr const char kNativeEntries[] = "__native_entries__";
inline constexpr const char kNativeMethods[] = "__native_methods__";

}  // namespace skelvane

namespace skelvane {

// The exec steps that carry out the tables (false with an exception set on failure).
bool publish_exports(std::span<const Export> exports);
bool bind_imports(std::span<const ClassImport> classes, std::span<const FunctionImport> functions);
bool bind_module_globals(std::span<const ModuleImport> imports);

}  // namespace skelvane

namespace skelvane {

// The published form of an entry that reports failure by its bool result, for a table whose
// prototype has no result (its callers test the pending exception).
template <auto Entry>
struct VoidEntry;

template <typename... Args, bool (*Entry)(Args...)>
struct VoidEntry<Entry> {
    static void call(Args... args) { Entry(args...); }
};

template <auto Entry>
inline constexpr auto void_entry = &VoidEntry<Entry>::call;

}  // namespace skelvane
