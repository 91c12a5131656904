// Route: a handler and how the router's values reach it. The shape of the call is worked out
// once, when the route is registered; per request the values are converted by their types
// and handed over in one vectorcall: handler(request, value) where the handler binds the one
// value by position, handler(request, name=value, ...) otherwise.
#include "dispatch.h"
#include "errors.h"

#include <cstddef>
#include <utility>

namespace skelvane::dispatch {

PyTypeObject *Route_type = nullptr;

namespace {

// Values passed by name through one vectorcall; a route with more goes through a dict.
constexpr Py_ssize_t kMaxStackValues = 8;

constexpr Field fields[] = {
    {"handler", offsetof(RouteObject, handler), Kind::Any},
    {"pattern", offsetof(RouteObject, pattern), Kind::Bytes},
    {"is_async", offsetof(RouteObject, is_async), Kind::Bool},
    annotated_field({"_names", offsetof(RouteObject, names), Kind::Tuple}, "tuple[str, ...] | None"),
    annotated_field({"_converters", offsetof(RouteObject, converters), Kind::Tuple},
                    "tuple[Callable[[str], Any] | None, ...] | None"),
    {"_positional", offsetof(RouteObject, positional), Kind::Bool},
    {"_in_order", offsetof(RouteObject, in_order), Kind::Bool},
};

const ClassSpec route_class{
    .name = "Route",
    .doc =
        "A handler and the shape of its call: its parameter names, their converters, and whether the one value "
        "goes by position.",
    .basicsize = sizeof(RouteObject),
    .fields = fields,
    .type = &Route_type,
};

// The value a converter makes of a captured text; null on failure (a ValueError: the type
// cannot hold the text). int, the commonest, is converted without the call.
Ref convert(PyObject *converter, PyObject *text) {
    if (converter == Py_None) {
        return Ref::borrow(text);
    }
    if (converter == reinterpret_cast<PyObject *>(&PyLong_Type) && PyUnicode_CheckExact(text)) {
        return Ref::steal(PyLong_FromUnicodeObject(text, 10));
    }
    return Ref::steal(PyObject_CallOneArg(converter, text));
}

// The names and converters, checked against each other: both are fields anything may be
// stored in.
bool call_shape(RouteObject *route, Py_ssize_t &count) {
    PyObject *names = route->names;
    PyObject *converters = route->converters;
    count = names == Py_None ? 0 : PyTuple_GET_SIZE(names);
    if (converters == Py_None ? count != 0 : PyTuple_GET_SIZE(converters) != count) {
        PyErr_SetString(PyExc_TypeError, "a Route has as many converters as names");
        return false;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(names, i))) {
            raise_expected("str", PyTuple_GET_ITEM(names, i));
            return false;
        }
    }
    return true;
}

// The converted value of one name, from the router's values.
Called converted(PyObject *converter, PyObject *text, Ref &value) {
    value = convert(converter, text);
    if (value) {
        return Called::Result;
    }
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
        return Called::Unmatched;
    }
    return Called::Failed;
}

// handler(request, **values), the values converted in a dict of their own: the general form.
Called call_with_dict(PyObject *handler, PyObject *names, PyObject *converters, bool in_order, PyObject *request,
                      PyObject *params, Ref &result) {
    Py_ssize_t count = PyTuple_GET_SIZE(names);
    Ref arguments;
    if (in_order) {
        arguments = Ref::steal(PyDict_New());
        Ref values = arguments ? Ref::steal(PyDict_Values(params)) : nullptr;
        if (!values) {
            return Called::Failed;
        }
        Py_ssize_t given = PyList_GET_SIZE(values.get());
        for (Py_ssize_t i = 0; i < count && i < given; ++i) {
            if (PyDict_SetItem(arguments.get(), PyTuple_GET_ITEM(names, i), PyList_GET_ITEM(values.get(), i)) < 0) {
                return Called::Failed;
            }
        }
    } else {
        arguments = Ref::steal(PyDict_Copy(params));
    }
    if (!arguments) {
        return Called::Failed;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *converter = PyTuple_GET_ITEM(converters, i);
        if (converter == Py_None) {
            continue;
        }
        PyObject *name = PyTuple_GET_ITEM(names, i);
        Ref text;
        if (dict_item(arguments.get(), name, text) <= 0) {
            if (!PyErr_Occurred()) {
                PyErr_SetObject(PyExc_KeyError, name);
            }
            return Called::Failed;
        }
        Ref value;
        if (Called outcome = converted(converter, text.get(), value); outcome != Called::Result) {
            return outcome;
        }
        if (PyDict_SetItem(arguments.get(), name, value.get()) < 0) {
            return Called::Failed;
        }
    }
    Ref positional = Ref::steal(PyTuple_Pack(1, request));
    result = positional ? Ref::steal(PyObject_Call(handler, positional.get(), arguments.get())) : nullptr;
    return result ? Called::Result : Called::Failed;
}

}  // namespace

Called call_route(RouteObject *route, PyObject *request, PyObject *params, Ref &result) {
    Py_ssize_t count;
    if (!call_shape(route, count)) {
        return Called::Failed;
    }
    // Beware: the handler and the converters run Python code that may reassign the route's fields.
    Ref handler = Ref::borrow(route->handler);
    Ref names = Ref::borrow(route->names);
    Ref converters = Ref::borrow(route->converters);
    if (count == 0) {
        result = Ref::steal(PyObject_CallOneArg(handler.get(), request));
        return result ? Called::Result : Called::Failed;
    }
    if (!PyDict_CheckExact(params)) {
        raise_expected("dict", params);
        return Called::Failed;
    }
    // Values other than the names' (or missing ones) take the general form, as do many values.
    if (count > kMaxStackValues || PyDict_GET_SIZE(params) != count) {
        return call_with_dict(handler.get(), names.get(), converters.get(), route->in_order, request, params, result);
    }
    // The router's values under the route's names, in the names' order, all held before any
    // converter runs (Python code, which may change the dict).
    Ref values[kMaxStackValues];
    Py_ssize_t position = 0;
    PyObject *key = nullptr;
    PyObject *text = nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (route->in_order) {
            PyDict_Next(params, &position, &key, &text);  // as many items as names, checked above
            values[i] = Ref::borrow(text);
        } else if (dict_item(params, PyTuple_GET_ITEM(names.get(), i), values[i]) <= 0) {
            if (!PyErr_Occurred()) {
                PyErr_SetObject(PyExc_KeyError, PyTuple_GET_ITEM(names.get(), i));
            }
            return Called::Failed;
        }
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref captured = std::move(values[i]);
        if (Called outcome = converted(PyTuple_GET_ITEM(converters.get(), i), captured.get(), values[i]);
            outcome != Called::Result) {
            return outcome;
        }
    }
    PyObject *arguments[1 + kMaxStackValues] = {request};
    for (Py_ssize_t i = 0; i < count; ++i) {
        arguments[1 + i] = values[i].get();
    }
    if (route->positional && count == 1) {
        result = Ref::steal(PyObject_Vectorcall(handler.get(), arguments, 2, nullptr));
    } else {
        result = Ref::steal(PyObject_Vectorcall(handler.get(), arguments, 1, names.get()));
    }
    return result ? Called::Result : Called::Failed;
}

bool ready_route_class() { return ready_class<route_class>(); }

}  // namespace skelvane::dispatch
