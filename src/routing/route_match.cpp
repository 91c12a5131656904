// The RouteMatch class: a matched route with its handler, pattern and percent-decoded values.
#include "classes.h"
#include "errors.h"
#include "messages.h"
#include "routing.h"

#include <cstddef>
#include <iterator>

namespace skelvane::routing {

PyTypeObject *RouteMatch_type = nullptr;

namespace {

const Constant handler_name("handler");
const Constant pattern_name("pattern");
const Constant empty_format_spec("");

extern const ClassSpec route_match_class;

RouteMatchObject *as_route_match(PyObject *self) { return reinterpret_cast<RouteMatchObject *>(self); }

// A value as the match keeps it. Bytes are raw path text: decoded as UTF-8 and percent-decoded
// once. Text is already decoded (the router's own values are) and is kept as it is: decoding it
// again would turn %2541 into A and let %252e%252e%252f become ../ behind a path check.
Ref converted_value(PyObject *value) {
    if (!PyBytes_Check(value)) {
        return Ref::borrow(value);
    }
    Ref text = PyBytes_CheckExact(value)
                   ? Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value), nullptr))
                   : Ref::steal(PyObject_CallMethodOneArg(value, decode_name, utf8_name));
    return text ? call_unquote(text.get()) : nullptr;
}

// A new dict of the converted values, in order; iterating fails as a dict iterator does when the
// conversions change the dict.
Ref converted_values(PyObject *values) {
    Ref hold = Ref::borrow(values);
    Ref converted = Ref::steal(PyDict_New());
    if (!converted) {
        return nullptr;
    }
    Py_ssize_t size = PyDict_GET_SIZE(values);
    Py_ssize_t position = 0;
    Py_ssize_t seen = 0;
    PyObject *key;
    PyObject *value;
    while (true) {
        if (PyDict_GET_SIZE(values) != size) {
            PyErr_SetString(PyExc_RuntimeError, messages::kDictChangedSize);
            return nullptr;
        }
        if (!PyDict_Next(values, &position, &key, &value)) {
            return converted;
        }
        if (++seen > size) {
            PyErr_SetString(PyExc_RuntimeError, messages::kDictKeysChanged);
            return nullptr;
        }
        Ref held_key = Ref::borrow(key);  // Beware: a conversion may remove the entry
        Ref result = converted_value(Ref::borrow(value).get());
        if (!result || PyDict_SetItem(converted.get(), held_key.get(), result.get()) < 0) {
            return nullptr;
        }
    }
}

PyObject *route_match_init(RouteMatchObject *match, PyObject *route, PyObject *values) {
    Ref hold_route = Ref::borrow(route);
    replace_field(match->route, route);
    Ref handler = Ref::steal(PyObject_GetAttr(route, handler_name));
    if (!handler) {
        return nullptr;
    }
    replace_field(match->handler, handler.get());
    Ref pattern = Ref::steal(PyObject_GetAttr(route, pattern_name));
    if (!pattern) {
        return nullptr;
    }
    replace_field(match->pattern, pattern.get());
    if (values == Py_None || PyDict_GET_SIZE(values) == 0) {
        replace_field(match->_values, Py_None);
        Py_RETURN_NONE;
    }
    Ref converted = converted_values(values);
    if (!converted) {
        return nullptr;
    }
    replace_field(match->_values, converted.get());
    Py_RETURN_NONE;
}

const Method<route_match_init, &RouteMatch_type> init_spec{"__init__", {{"route"}, optional({"values", Kind::Dict})}};

PyObject *route_match_repr(PyObject *self) {
    Ref pattern = Ref::borrow(as_route_match(self)->pattern);
    Ref text = Ref::steal(PyObject_Format(pattern.get(), empty_format_spec));
    if (!text) {
        return fail(route_match_class, "__repr__", __LINE__);
    }
    return PyUnicode_FromFormat("<RouteMatch %U>", text.get());
}

const Field fields[] = {
    {"handler", offsetof(RouteMatchObject, handler), Kind::Any},
    {"pattern", offsetof(RouteMatchObject, pattern), Kind::Any},
    {"_values", offsetof(RouteMatchObject, _values), Kind::Dict},
    {"route", offsetof(RouteMatchObject, route), Kind::Any},
};

// `values` reads `_values` and cannot be assigned.
PyMemberDef members[] = {
    {"values", Py_T_OBJECT_EX, offsetof(RouteMatchObject, _values), Py_READONLY,
     "The captured values, decoded; None when there were none."},
    {nullptr, 0, 0, 0, nullptr},
};

const PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void *>(route_match_repr)},
    {Py_tp_members, members},
    {0, nullptr},
};

// The member and the slot above as the stub shows them.
const char *const stub_lines[] = {
    "@property\ndef values(self) -> dict[Any, Any] | None: ...",
    "def __repr__(self) -> str: ...",
};

const ClassSpec route_match_class{
    .name = "RouteMatch",
    .doc = "A matched route with its handler, its pattern and its decoded values.",
    .basicsize = sizeof(RouteMatchObject),
    .fields = fields,
    .init = &init_spec,
    .slots = slots,
    .type = &RouteMatch_type,
    .stub_lines = stub_lines,
};

}  // namespace

bool ready_route_match_class() { return ready_class<route_match_class>(); }

}  // namespace skelvane::routing
