// Declaring a function: its body is the typed native entry itself, and one declaration adds
// the Python names and defaults of its parameters. Everything else is derived from the
// body's C++ signature: the wrapper that unpacks and checks the arguments, skips override
// dispatch and turns the native result into a Python one, the result kind an override must
// give, and the slot of a class's native method table.
//
//     PyObject *headers_get(HeadersObject *self, PyObject *name, int skip_dispatch);
//     const Method<headers_get, &Headers_type> get_spec{"get", {{"name", Kind::Bytes}}, {.result = Kind::Tuple}};
//
// A method's body takes its instance first (PyObject * or the class's layout). An int
// parameter is the dispatch flag of a native entry, which the wrapper sets; it may be
// followed by a pointer to the entry's structure of optional parameters ({count, values...}).
// The other parameters are the Python ones, as objects or the layouts their kinds check. A
// result of bool is none (false on failure), of int a truth value (-1 on failure), of a
// pointer the object itself.
#pragma once
#include "function.h"
#include "imports.h"
#include "python.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <tuple>
#include <type_traits>
#include <utility>

namespace skelvane {

// A function's name and the line it is declared on, which its traceback entries and code
// object show.
struct Named {
    const char *name;
    int line;
    // Implicit: the declaration line is where the name is written.
    constexpr Named(const char *name, std::source_location at = std::source_location::current())  // NOLINT
        : name(name), line(static_cast<int>(at.line())) {}
};

// What a declaration may state besides the parameters.
struct Declares {
    Kind result = Kind::Any;  // a narrower result than the body's type tells (Bytes, Tuple, ...)
    PyTypeObject *const *result_class = nullptr;  // Kind::Instance
    const ResumableSpec *resumable = nullptr;      // generator and coroutine functions
    const char *returns = nullptr;  // the stub's result annotation ("tuple[bytes, ...]"), else derived
    const char *doc = nullptr;
};

namespace declare_impl {

template <typename R>
constexpr Kind result_kind() {
    if constexpr (std::is_same_v<R, bool> || std::is_void_v<R>) {
        return Kind::Nothing;
    } else if constexpr (std::is_same_v<R, int>) {
        return Kind::Truth;
    } else {
        static_assert(std::is_pointer_v<R>, "a body returns an object (or a layout), bool or int");
        return Kind::Any;
    }
}

// The kind a body's parameter type declares: objects and layouts take the declaration's,
// a bool is a truth value and a std::int64_t a native integer.
template <typename T>
constexpr Kind parameter_kind() {
    if constexpr (std::is_same_v<T, bool>) {
        return Kind::Bool;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return Kind::Int64;
    } else {
        static_assert(std::is_pointer_v<T> || std::is_same_v<T, int>,
                      "a body takes objects, layouts, bool or std::int64_t (and an int dispatch flag)");
        return Kind::Any;
    }
}

// An argument as the body's parameter type: the object, or its layout (the declared kind
// or the binding has checked it), or the native value converted; false with the
// interpreter's error when a conversion fails.
template <typename T>
inline bool argument(PyObject *value, T &out) {
    if constexpr (std::is_pointer_v<T>) {
        out = reinterpret_cast<T>(value);
        return true;
    } else {
        std::int64_t number;
        bool converted = to_native(parameter_kind<T>(), value, number);
        out = static_cast<T>(number);
        return converted;
    }
}

template <typename R>
inline PyObject *python_result(R result) {
    if constexpr (std::is_same_v<R, bool>) {
        return result ? Py_NewRef(Py_None) : nullptr;
    } else if constexpr (std::is_same_v<R, int>) {
        return result >= 0 ? PyBool_FromLong(result) : nullptr;
    } else {
        return reinterpret_cast<PyObject *>(result);
    }
}

// The Python result of calling `body`: a result of void is None.
template <typename Call>
inline PyObject *python_result_of(Call body) {
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        return Py_NewRef(Py_None);
    } else {
        return python_result(body());
    }
}

template <typename Tuple, std::size_t I = 0>
constexpr std::size_t index_of_int() {
    if constexpr (I == std::tuple_size_v<Tuple>) {
        return I;
    } else if constexpr (std::is_same_v<std::tuple_element_t<I, Tuple>, int>) {
        return I;
    } else {
        return index_of_int<Tuple, I + 1>();
    }
}

template <auto Body>
struct Entry;

template <typename R, typename... A, R (*Body)(A...)>
struct Entry<Body> {
    using Params = std::tuple<A...>;
    static constexpr std::size_t kArity = sizeof...(A);
    static constexpr Kind kResult = result_kind<R>();
    static constexpr bool kReportsByFlag = std::is_same_v<R, bool>;

    template <Binding B>
    static constexpr std::size_t kFirst = B == Binding::Method ? 1 : 0;
    // Where the dispatch flag sits (kArity when there is none): after the leading Python
    // parameters, and before the structure of trailing optional ones, if any.
    static constexpr std::size_t kFlag = index_of_int<Params>();
    static constexpr bool kHasOptional = kFlag + 2 == kArity;
    // How many Python parameters the body takes as its own parameters.
    template <Binding B>
    static constexpr std::size_t kLeading = (kFlag < kArity ? kFlag : kArity) - kFirst<B>;

    template <Binding B>
    static constexpr bool accepts_count(std::size_t declared) {
        if constexpr (kHasOptional) {
            return declared > kLeading<B>;
        } else {
            return kFlag + (kFlag < kArity ? 1 : 0) == kArity && declared == kLeading<B>;
        }
    }

    template <Binding B, std::size_t... I, std::size_t... J>
    static PyObject *call(PyObject *self, PyObject **args, std::index_sequence<I...>, std::index_sequence<J...>) {
        constexpr std::size_t first = kFirst<B>;
        std::tuple<std::tuple_element_t<first + I, Params>...> values;
        if (!(argument(args[I], std::get<I>(values)) && ...)) {
            return nullptr;
        }
        if constexpr (B != Binding::Method) {
            if constexpr (kFlag < kArity) {
                return python_result_of([&] { return Body(std::get<I>(values)..., 1); });
            } else {
                return python_result_of([&] { return Body(std::get<I>(values)...); });
            }
        } else {
            auto *instance = reinterpret_cast<std::tuple_element_t<0, Params>>(self);
            if constexpr (kHasOptional) {
                // The trailing optional parameters, as the table's callers pass them.
                using Optional = std::remove_cvref_t<std::remove_pointer_t<std::tuple_element_t<kArity - 1, Params>>>;
                Optional optional{static_cast<int>(sizeof...(J)), args[sizeof...(I) + J]...};
                return python_result_of([&] { return Body(instance, std::get<I>(values)..., 1, &optional); });
            } else if constexpr (kFlag < kArity) {
                return python_result_of([&] { return Body(instance, std::get<I>(values)..., 1); });
            } else {
                return python_result_of([&] { return Body(instance, std::get<I>(values)...); });
            }
        }
    }

    // The kinds the body's own parameter types declare, in the order of the Python ones.
    template <Binding B>
    static constexpr Kind parameter_kind_at(std::size_t index) {
        constexpr Kind kinds[] = {parameter_kind<A>()..., Kind::Any};
        return kinds[kFirst<B> + index];
    }

    // The wrapper's body, for `Declared` Python parameters: the parsed arguments handed to
    // the typed body.
    template <Binding B, std::size_t Declared>
    static PyObject *wrapper(PyObject *self, PyObject **args) {
        return call<B>(self, args, std::make_index_sequence<kLeading<B>>{},
                       std::make_index_sequence<Declared - kLeading<B>>{});
    }
};

}  // namespace declare_impl

// A declared function: its FunctionSpec, with the body kept for the native method table.
template <auto Native, Binding B, PyTypeObject *const *Type>
struct Declared : FunctionSpec {
    using Entry = declare_impl::Entry<Native>;
    static constexpr auto native = Native;

    // The parameters as declared, with the kinds of the body's native types: the signature's table.
    std::array<Param, kMaxParams> parameters{};

    constexpr explicit Declared(Named named, Declares declares = {})
        : FunctionSpec(spec(named, 0, 0, declares, &Entry::template wrapper<B, 0>)) {
        static_assert(Entry::template accepts_count<B>(0), "the declaration names every parameter");
    }
    template <int N>
    constexpr Declared(Named named, const Param (&params)[N], Declares declares = {})
        : FunctionSpec(spec(named, N, required_count(params, N), declares, &Entry::template wrapper<B, N>)),
          parameters(with_native_kinds(params)) {
        static_assert(N <= kMaxParams);
        static_assert(Entry::template accepts_count<B>(N), "the declaration names every parameter");
        sig.params = parameters.data();
    }

private:
    template <int N>
    static constexpr std::array<Param, kMaxParams> with_native_kinds(const Param (&params)[N]) {
        std::array<Param, kMaxParams> table{};
        for (int i = 0; i < N; ++i) {
            table[i] = params[i];
            if (std::size_t(i) < Entry::template kLeading<B>) {
                Kind native = Entry::template parameter_kind_at<B>(std::size_t(i));
                if (native != Kind::Any) {
                    table[i].kind = native;
                }
            }
        }
        return table;
    }

    static constexpr FunctionSpec spec(Named named, int count, int required, const Declares &declares,
                                       skelvane::Body wrapper) {
        return {
            .sig = {named.name, nullptr, count, required},
            .body = wrapper,
            .line = named.line,
            .binding = B,
            .doc = declares.doc,
            .self_type = Type,
            .result = declares.result != Kind::Any ? declares.result : Entry::kResult,
            .result_class = declares.result_class,
            .returns = declares.returns,
            .resumable = declares.resumable,
        };
    }
};

template <auto Body, PyTypeObject *const *Type>
using Method = Declared<Body, Binding::Method, Type>;
template <auto Body>
using StaticMethod = Declared<Body, Binding::Static, nullptr>;
template <auto Body>
using ModuleFunction = Declared<Body, Binding::Module, nullptr>;

// A slot of a native method table with no Python method (a helper that native callers and
// subclasses in other modules share).
template <auto Native>
struct NativeOnly {
    static constexpr auto native = Native;
};
template <auto Native>
inline constexpr NativeOnly<Native> native_only{};

namespace declare_impl {

// A table slot: the body itself, or for an entry reporting failure by a bool, its form with
// no result (the table's callers test the pending exception).
template <auto Body>
constexpr auto native_slot() {
    if constexpr (Entry<Body>::kReportsByFlag) {
        return void_entry<Body>;
    } else {
        return Body;
    }
}

template <const auto &Entry>
constexpr bool is_declared = std::is_base_of_v<FunctionSpec, std::remove_cvref_t<decltype(Entry)>>;

// The declared functions among `Entries`, in their order.
template <const auto &...Entries>
constexpr auto declared_functions() {
    std::array<const FunctionSpec *, (std::size_t{is_declared<Entries>} + ... + 0)> functions{};
    std::size_t count = 0;
    auto add = [&]<const auto & Entry>() {
        if constexpr (is_declared<Entry>) {
            functions[count++] = &Entry;
        }
    };
    (add.template operator()<Entries>(), ...);
    return functions;
}

}  // namespace declare_impl

// One list of a class's methods: the entries of the native method table `Table` in its slot
// order (declared functions, or `native_only` helpers), then through `python_methods` the
// methods only Python calls. The declared ones of both become the class's Python methods,
// in that order.
template <typename Table, const auto &...Slots>
struct MethodList {
    static constexpr Table table{declare_impl::native_slot<std::remove_cvref_t<decltype(Slots)>::native>()...};
    static_assert(sizeof(Table) == sizeof...(Slots) * sizeof(void (*)()), "every slot of the table is listed");

    template <const auto &...PythonOnly>
    static constexpr auto python_methods = declare_impl::declared_functions<Slots..., PythonOnly...>();
};

}  // namespace skelvane
