// Headers queries: get, get_tuples, get_first, get_single, keys and contains.
#include "dispatch.h"
#include "errors.h"
#include "headers.h"
#include "names.h"
#include "scan.h"

namespace skelvane::headers {

namespace {

constexpr const char *kKeys = "skelvane.headers.Headers.keys";
constexpr const char *kGet = "skelvane.headers.Headers.get";
constexpr const char *kGetTuples = "skelvane.headers.Headers.get_tuples";
constexpr const char *kGetFirst = "skelvane.headers.Headers.get_first";
constexpr const char *kGetSingle = "skelvane.headers.Headers.get_single";
constexpr const char *kContains = "skelvane.headers.Headers.contains";

// An override's result for a method declared to return exactly `type` (or None).
PyObject *checked_result(Ref result, PyTypeObject *type, const char *entry, int line) {
    if (!check_exact_or_none(result.get(), type)) {
        return fail(entry, line);
    }
    return result.release();
}

// Walks the stored elements with the indexed discipline, calling on_match(element) for
// each whose name matches `key` (a lookup form); on_match returns 1 to go on, 0 to stop,
// -1 on error. Returns false on error.
template <typename OnMatch>
bool scan_indexed(HeadersObject *self, PyObject *key, OnMatch on_match) {
    Ref values = storage_for_scan(self->values);
    if (!values) {
        return false;
    }
    PyObject *list = values.get();
    // The length is re-read at every step: name tests of foreign objects can change the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject *element = PyList_GET_ITEM(list, i);
        if (!check_indexed(element)) {
            return false;
        }
        PyObject *name = PyTuple_GET_ITEM(element, 0);
        Ref hold;  // Beware: a foreign name's __eq__ or lower can remove the element
        int matched;
        if (PyBytes_CheckExact(name) && PyBytes_CheckExact(key)) {
            matched = bytes_names_match(name, key);
        } else {
            hold = Ref::borrow(element);
            matched = name_matches(name, key);
            if (matched < 0) {
                return false;
            }
        }
        if (matched) {
            int go_on = on_match(element);
            if (go_on <= 0) {
                return go_on == 0;
            }
        }
    }
    return true;
}

// Collects the value (or the whole element) of every matching element into a new list.
Ref collect(HeadersObject *self, PyObject *name, bool whole_element) {
    Ref key = lookup_form(name);
    Ref results = Ref::steal(PyList_New(0));
    if (!key || !results) {
        return nullptr;
    }
    bool done = scan_indexed(self, key.get(), [&](PyObject *element) {
        PyObject *item = whole_element ? element : PyTuple_GET_ITEM(element, 1);
        return PyList_Append(results.get(), item) == 0 ? 1 : -1;
    });
    return done ? std::move(results) : nullptr;
}

PyObject *bytes_or_none(PyObject *value, const char *entry, int line) {
    if (!check_exact_or_none(value, &PyBytes_Type)) {
        return fail(entry, line);
    }
    return Py_NewRef(value);
}

}  // namespace

PyObject *headers_get(HeadersObject *self, PyObject *name, int skip_dispatch) {
    if (!skip_dispatch) {
        Ref result;
        switch (run_override(reinterpret_cast<PyObject *>(self), Headers_type, get_spec, result, name)) {
        case Dispatch::Native: break;
        case Dispatch::Overridden: return checked_result(std::move(result), &PyTuple_Type, kGet, __LINE__);
        case Dispatch::Failed: return fail(kGet, __LINE__);
        }
    }
    Ref results = collect(self, name, false);
    if (!results) {
        return fail(kGet, __LINE__);
    }
    PyObject *tuple = PyList_AsTuple(results.get());
    return tuple != nullptr ? tuple : fail(kGet, __LINE__);
}

PyObject *headers_get_tuples(HeadersObject *self, PyObject *name, int skip_dispatch) {
    if (!skip_dispatch) {
        Ref result;
        switch (run_override(reinterpret_cast<PyObject *>(self), Headers_type, get_tuples_spec, result, name)) {
        case Dispatch::Native: break;
        case Dispatch::Overridden: return checked_result(std::move(result), &PyList_Type, kGetTuples, __LINE__);
        case Dispatch::Failed: return fail(kGetTuples, __LINE__);
        }
    }
    Ref results = collect(self, name, true);
    return results ? results.release() : fail(kGetTuples, __LINE__);
}

PyObject *headers_get_first(HeadersObject *self, PyObject *key, int skip_dispatch) {
    if (!skip_dispatch) {
        Ref result;
        switch (run_override(reinterpret_cast<PyObject *>(self), Headers_type, get_first_spec, result, key)) {
        case Dispatch::Native: break;
        case Dispatch::Overridden: return checked_result(std::move(result), &PyBytes_Type, kGetFirst, __LINE__);
        case Dispatch::Failed: return fail(kGetFirst, __LINE__);
        }
    }
    Ref low_key = lookup_form(key);
    if (!low_key) {
        return fail(kGetFirst, __LINE__);
    }
    Ref found;
    bool done = scan_indexed(self, low_key.get(), [&](PyObject *element) {
        found = Ref::borrow(PyTuple_GET_ITEM(element, 1));
        return 0;
    });
    if (!done) {
        return fail(kGetFirst, __LINE__);
    }
    return found ? bytes_or_none(found.get(), kGetFirst, __LINE__) : Py_NewRef(Py_None);
}

PyObject *headers_get_single(HeadersObject *self, PyObject *key, int skip_dispatch) {
    if (!skip_dispatch) {
        Ref result;
        switch (run_override(reinterpret_cast<PyObject *>(self), Headers_type, get_single_spec, result, key)) {
        case Dispatch::Native: break;
        case Dispatch::Overridden: return checked_result(std::move(result), &PyBytes_Type, kGetSingle, __LINE__);
        case Dispatch::Failed: return fail(kGetSingle, __LINE__);
        }
    }
    Ref results = Ref::steal(self->methods->get(self, key, 0));
    if (!results) {
        return fail(kGetSingle, __LINE__);
    }
    if (results.get() == Py_None) {
        PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
        return fail(kGetSingle, __LINE__);
    }
    Py_ssize_t count = PyTuple_GET_SIZE(results.get());
    if (count > 1) {
        PyErr_SetString(PyExc_ValueError, "Headers contains more than one header with the given key");
        return fail(kGetSingle, __LINE__);
    }
    if (count < 1) {
        PyErr_SetString(PyExc_ValueError, "Headers does not contain one header with the given key");
        return fail(kGetSingle, __LINE__);
    }
    return bytes_or_none(PyTuple_GET_ITEM(results.get(), 0), kGetSingle, __LINE__);
}

PyObject *headers_keys(HeadersObject *self, int skip_dispatch) {
    if (!skip_dispatch) {
        Ref result;
        switch (run_override(reinterpret_cast<PyObject *>(self), Headers_type, keys_spec, result)) {
        case Dispatch::Native: break;
        case Dispatch::Overridden: return checked_result(std::move(result), &PyTuple_Type, kKeys, __LINE__);
        case Dispatch::Failed: return fail(kKeys, __LINE__);
        }
    }
    Ref values = storage_for_scan(self->values);
    Ref results = Ref::steal(PyList_New(0));
    if (!values || !results) {
        return fail(kKeys, __LINE__);
    }
    PyObject *list = values.get();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        Field field;
        if (!unpack(PyList_GET_ITEM(list, i), field)) {
            return fail(kKeys, __LINE__);
        }
        int seen = PySequence_Contains(results.get(), field.name.get());
        if (seen < 0 || (!seen && PyList_Append(results.get(), field.name.get()) < 0)) {
            return fail(kKeys, __LINE__);
        }
    }
    PyObject *tuple = PyList_AsTuple(results.get());
    return tuple != nullptr ? tuple : fail(kKeys, __LINE__);
}

int headers_contains(HeadersObject *self, PyObject *key, int skip_dispatch) {
    if (!skip_dispatch) {
        Ref result;
        switch (run_override(reinterpret_cast<PyObject *>(self), Headers_type, contains_spec, result, key)) {
        case Dispatch::Native: break;
        case Dispatch::Overridden: {
            int truth = PyObject_IsTrue(result.get());
            return truth < 0 ? (add_traceback(kContains, __LINE__), 0) : truth;
        }
        case Dispatch::Failed: add_traceback(kContains, __LINE__); return 0;
        }
    }
    Ref low_key = lookup_form(key);
    Ref values = low_key ? storage_for_scan(self->values) : nullptr;
    if (!values) {
        add_traceback(kContains, __LINE__);
        return 0;
    }
    PyObject *list = values.get();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        Field field;
        if (!unpack(PyList_GET_ITEM(list, i), field)) {
            add_traceback(kContains, __LINE__);
            return 0;
        }
        int matched = name_matches(field.name.get(), low_key.get());
        if (matched != 0) {
            if (matched < 0) {
                add_traceback(kContains, __LINE__);
                return 0;
            }
            return 1;
        }
    }
    return 0;
}

// Python-visible wrappers: arguments checked, dispatch skipped.

namespace {

const Param name_param[] = {{"name", Kind::Bytes}};
const Param key_param[] = {{"key", Kind::Bytes}};

PyObject *py_keys(PyObject *self, PyObject **) { return headers_keys(as_headers(self), 1); }
PyObject *py_get(PyObject *self, PyObject **args) { return headers_get(as_headers(self), args[0], 1); }
PyObject *py_get_tuples(PyObject *self, PyObject **args) { return headers_get_tuples(as_headers(self), args[0], 1); }
PyObject *py_get_first(PyObject *self, PyObject **args) { return headers_get_first(as_headers(self), args[0], 1); }
PyObject *py_get_single(PyObject *self, PyObject **args) { return headers_get_single(as_headers(self), args[0], 1); }
PyObject *py_contains(PyObject *self, PyObject **args) {
    int found = headers_contains(as_headers(self), args[0], 1);
    return found || !PyErr_Occurred() ? PyBool_FromLong(found) : nullptr;
}

}  // namespace

const FunctionSpec keys_spec{{"keys", nullptr, 0, 0}, py_keys, __LINE__, Binding::Method, nullptr, &Headers_type};
const FunctionSpec get_spec{{"get", name_param, 1, 1}, py_get, __LINE__, Binding::Method, nullptr, &Headers_type};
const FunctionSpec get_tuples_spec{{"get_tuples", name_param, 1, 1}, py_get_tuples, __LINE__, Binding::Method,
                                   nullptr, &Headers_type};
const FunctionSpec get_first_spec{{"get_first", key_param, 1, 1}, py_get_first, __LINE__, Binding::Method, nullptr,
                                  &Headers_type};
const FunctionSpec get_single_spec{{"get_single", key_param, 1, 1}, py_get_single, __LINE__, Binding::Method,
                                   nullptr, &Headers_type};
const FunctionSpec contains_spec{{"contains", key_param, 1, 1}, py_contains, __LINE__, Binding::Method, nullptr,
                                 &Headers_type};

}  // namespace skelvane::headers
