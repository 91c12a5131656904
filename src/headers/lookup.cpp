// Headers queries: get, get_tuples, get_first, get_single, keys and contains.
#include "errors.h"
#include "headers.h"
#include "names.h"
#include "scan.h"

#include <cstdint>
#include <cstring>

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
    if (!result || !check_exact_or_none(result.get(), type)) {
        return fail(entry, line);
    }
    return result.release();
}

PyObject *bytes_or_none(PyObject *value, const char *entry, int line) {
    if (!check_exact_or_none(value, &PyBytes_Type)) {
        return fail(entry, line);
    }
    return Py_NewRef(value);
}


bool collect(HeadersObject *self, PyObject *name, bool whole_element, Matches &matches) {
    LookupKey key;
    return key.init(name) && scan_indexed(self, key, [&](PyObject *element, Py_ssize_t) {
               return matches.add(whole_element ? element : PyTuple_GET_ITEM(element, 1)) ? 1 : -1;
           });
}

// Whether two stored names are equal (==), the membership test of keys.
int names_equal(PyObject *a, PyObject *b) {
    if (a == b) {
        return 1;
    }
    if (PyBytes_CheckExact(a) && PyBytes_CheckExact(b)) {
        Py_ssize_t size = PyBytes_GET_SIZE(a);
        return size == PyBytes_GET_SIZE(b) &&
               std::memcmp(PyBytes_AS_STRING(a), PyBytes_AS_STRING(b), static_cast<std::size_t>(size)) == 0;
    }
    Ref hold_a = Ref::borrow(a);
    Ref hold_b = Ref::borrow(b);
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

// A summary of a bytes name (its length and outer bytes): different tags, different names.
std::uint64_t name_tag(PyObject *name) {
    auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(name));
    const char *data = PyBytes_AS_STRING(name);
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (size >= 8) {
        std::memcpy(&head, data, 8);
        std::memcpy(&tail, data + size - 8, 8);
    } else {
        for (std::size_t i = 0; i < size; ++i) {
            head |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
        }
    }
    return head ^ (tail << 1 | tail >> 63) ^ (size * 0x9E3779B97F4A7C15ull);
}

// keys for storage of exact 2-tuples of exact bytes, where no Python code runs: the names
// are gathered on the stack. Null without an exception when another element is met.
PyObject *distinct_bytes_names(PyObject *list) {
    constexpr Py_ssize_t kMaxFields = 64;
    Py_ssize_t size = PyList_GET_SIZE(list);
    if (size > kMaxFields) {
        return nullptr;
    }
    PyObject *distinct[kMaxFields];
    std::uint64_t tags[kMaxFields];
    // An open-addressing set of the names seen, by tag: slot = index in `distinct` + 1.
    constexpr int kSlotBits = 7;
    std::uint8_t slots[1 << kSlotBits] = {};
    Py_ssize_t count = 0;
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject *element = PyList_GET_ITEM(list, i);
        if (!is_plain_pair(element)) {
            return nullptr;
        }
        PyObject *name = PyTuple_GET_ITEM(element, 0);
        std::uint64_t tag = name_tag(name);
        std::size_t slot = (tag * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits);
        bool seen = false;
        for (; slots[slot] != 0; slot = (slot + 1) & ((1 << kSlotBits) - 1)) {
            Py_ssize_t j = slots[slot] - 1;
            if (tags[j] == tag && names_equal(distinct[j], name)) {
                seen = true;
                break;
            }
        }
        if (!seen) {
            slots[slot] = static_cast<std::uint8_t>(count + 1);
            tags[count] = tag;
            distinct[count++] = name;
        }
    }
    PyObject *tuple = PyTuple_New(count);
    for (Py_ssize_t i = 0; tuple != nullptr && i < count; ++i) {
        PyTuple_SET_ITEM(tuple, i, Py_NewRef(distinct[i]));
    }
    return tuple;
}

// keys for any storage: unpacked elements, membership by ==.
PyObject *distinct_names(PyObject *list) {
    Ref results = Ref::steal(PyList_New(0));
    if (!results) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        Field held;
        PyObject *name;
        PyObject *value;
        if (!read_pair(PyList_GET_ITEM(list, i), name, value, held)) {
            return nullptr;
        }
        Ref hold_name = Ref::borrow(name);
        int seen = 0;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(results.get()) && !seen; ++j) {
            seen = names_equal(PyList_GET_ITEM(results.get(), j), name);
        }
        if (seen < 0 || (!seen && PyList_Append(results.get(), name) < 0)) {
            return nullptr;
        }
    }
    return PyList_AsTuple(results.get());
}

}  // namespace

PyObject *headers_get(HeadersObject *self, PyObject *name, int skip_dispatch) {
    if (!skip_dispatch) {
        if (auto result = headers_override(self, get_spec, kGet, name)) {
            return checked_result(std::move(*result), &PyTuple_Type, kGet, __LINE__);
        }
    }
    Matches matches;
    PyObject *values = collect(self, name, false, matches) ? matches.build<PyTuple_New, set_tuple_item>() : nullptr;
    return values != nullptr ? values : fail(kGet, __LINE__);
}

PyObject *headers_get_tuples(HeadersObject *self, PyObject *name, int skip_dispatch) {
    if (!skip_dispatch) {
        if (auto result = headers_override(self, get_tuples_spec, kGetTuples, name)) {
            return checked_result(std::move(*result), &PyList_Type, kGetTuples, __LINE__);
        }
    }
    Matches matches;
    PyObject *elements = collect(self, name, true, matches) ? matches.build<PyList_New, set_list_item>() : nullptr;
    return elements != nullptr ? elements : fail(kGetTuples, __LINE__);
}

PyObject *headers_get_first(HeadersObject *self, PyObject *key, int skip_dispatch) {
    if (!skip_dispatch) {
        if (auto result = headers_override(self, get_first_spec, kGetFirst, key)) {
            return checked_result(std::move(*result), &PyBytes_Type, kGetFirst, __LINE__);
        }
    }
    LookupKey low_key;
    Ref found;
    bool done = low_key.init(key) && scan_indexed(self, low_key, [&](PyObject *element, Py_ssize_t) {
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
        if (auto result = headers_override(self, get_single_spec, kGetSingle, key)) {
            return checked_result(std::move(*result), &PyBytes_Type, kGetSingle, __LINE__);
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
        if (auto result = headers_override(self, keys_spec, kKeys)) {
            return checked_result(std::move(*result), &PyTuple_Type, kKeys, __LINE__);
        }
    }
    Ref values = storage_for_scan(self->values);
    if (!values) {
        return fail(kKeys, __LINE__);
    }
    PyObject *names = distinct_bytes_names(values.get());
    if (names == nullptr && !PyErr_Occurred()) {
        names = distinct_names(values.get());
    }
    return names != nullptr ? names : fail(kKeys, __LINE__);
}

int headers_contains(HeadersObject *self, PyObject *key, int skip_dispatch) {
    if (!skip_dispatch) {
        if (auto result = headers_override(self, contains_spec, kContains, key)) {
            int truth = *result ? PyObject_IsTrue(result->get()) : -1;
            return truth < 0 ? (add_traceback(kContains, __LINE__), 0) : truth;
        }
    }
    LookupKey low_key;
    Ref values = low_key.init(key) ? storage_for_scan(self->values) : nullptr;
    if (!values) {
        add_traceback(kContains, __LINE__);
        return 0;
    }
    PyObject *list = values.get();
    Field held;
    for (Py_ssize_t i = 0;; ++i) {
        bool plain_match;
        i = skip_plain_misses(list, i, low_key, plain_match);
        if (plain_match || i >= PyList_GET_SIZE(list)) {
            return plain_match;
        }
        PyObject *name;
        PyObject *value;
        if (!read_pair(PyList_GET_ITEM(list, i), name, value, held)) {
            add_traceback(kContains, __LINE__);
            return 0;
        }
        int matched = low_key.matches(name);
        if (matched != 0) {
            if (matched < 0) {
                add_traceback(kContains, __LINE__);
                return 0;
            }
            return 1;
        }
    }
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
