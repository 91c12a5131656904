// Headers queries: get, get_tuples, get_first, get_single, keys and contains.
#include "bytes.h"
#include "errors.h"
#include "headers.h"
#include "names.h"
#include "scan.h"

#include <cstdint>
#include <cstring>

namespace skelvane::headers {

namespace {

// Answers the read-only queries by walking the storage list in order. Most queries turn the name
// into a LookupKey and pass scan a callback that gathers matches or stops at the first one;
// get_single builds on get instead. keys works differently: it removes duplicates by plain
// equality, with a fast route for small lists of plain pairs and a general one for the rest. Each
// native entry first tries a subclass's override, unless its flag says to skip that, and reports
// failure through its own spec.
PyObject *bytes_or_none(PyObject *value, const FunctionSpec &entry, int line) {
    if (!check_exact_or_none(value, &PyBytes_Type)) {
        return fail(entry, line);
    }
    return Py_NewRef(value);
}

bool collect(HeadersObject *self, PyObject *name, bool whole_element, Matches &matches) {
    LookupKey key;
    // The callback's result steers the scan: 1 goes on to the next match, -1 reports an error, and
    // 0, used by the single-answer queries below, stops early with success. Item 1 is read
    // unchecked, so scan must hand over tuples with at least two items.
    return key.init(name) && scan<Discipline::Indexed>(self, key, [&](PyObject *element, Py_ssize_t) {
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
        // Sizes are compared first, so memcmp reads only within both buffers, and zero bytes
        // inside a name count like any others.
        return size == PyBytes_GET_SIZE(b) &&
               std::memcmp(PyBytes_AS_STRING(a), PyBytes_AS_STRING(b), static_cast<std::size_t>(size)) == 0;
    }
    // A foreign __eq__ may drop the list's own references to these names, so both are held during
    // the call.
    Ref hold_a = Ref::borrow(a);
    Ref hold_b = Ref::borrow(b);
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

// The digest of a bytes name: different digests, different names.
std::uint64_t name_tag(PyObject *name) {
    // Uses the unchecked bytes macros, so the caller must already know that the name is a bytes
    // object.
    return digest_of(PyBytes_AS_STRING(name), static_cast<std::size_t>(PyBytes_GET_SIZE(name))).hash;
}

// keys for storage of exact 2-tuples of exact bytes, where no Python code runs: the names
// are gathered on the stack. Null without an exception when another element is met.
PyObject *distinct_bytes_names(PyObject *list) {
    constexpr Py_ssize_t kMaxFields = 64;
    Py_ssize_t size = PyList_GET_SIZE(list);
    // A list of 64 fields still fits; one of 65 returns null with no exception, which sends
    // headers_keys to the general route.
    if (size > kMaxFields) {
        return nullptr;
    }
    // Both arrays start uninitialised, and only entries below count are read. The pointers are
    // borrowed from the list until the tuple takes its own references.
    PyObject *distinct[kMaxFields];
    std::uint64_t tags[kMaxFields];
    // An open-addressing set of the names seen, by tag: slot = index in `distinct` + 1.
    constexpr int kSlotBits = 7;
    // Zero marks a free slot, hence the index + 1. With 128 slots and at most 64 names, at least
    // half stay free, so probing always reaches an end, and the largest entry, 64, fits in a byte.
    std::uint8_t slots[1 << kSlotBits] = {};
    Py_ssize_t count = 0;
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject *element = PyList_GET_ITEM(list, i);
        if (!is_plain_pair(element)) {
            return nullptr;
        }
        PyObject *name = PyTuple_GET_ITEM(element, 0);
        std::uint64_t tag = name_tag(name);
        // The product wraps at 64 bits and the shift by 57 keeps its top 7 bits, giving a slot
        // from 0 to 127.
        std::size_t slot = (tag * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits);
        bool seen = false;
        // Probes forward, wrapping from 127 to 0, and stops at the name itself or at the free slot
        // where it belongs. For b"a", b"b", b"a", the third name finds entry 1, so j = 0, and it
        // is skipped.
        for (; slots[slot] != 0; slot = (slot + 1) & ((1 << kSlotBits) - 1)) {
            Py_ssize_t j = slots[slot] - 1;
            // Equal tags do not prove equal names, so the bytes are still compared. That
            // comparison is case-sensitive: b"Host" and b"host" would count as two keys.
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
    // SET_ITEM takes over a reference, hence the new one for each name. If the tuple could not be
    // created, the loop is skipped and null goes back with the exception set.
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
    // The size is read again on each pass, because comparing names may run Python code that
    // shortens the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        Field held;
        PyObject *name;
        PyObject *value;
        if (!read_pair(PyList_GET_ITEM(list, i), name, value, held)) {
            return nullptr;
        }
        // The list may let go of this name during a comparison, and it is still needed for the
        // append.
        Ref hold_name = Ref::borrow(name);
        int seen = 0;
        // Stops on a match and also on -1, which the check below separates. Each name is compared
        // with all distinct names so far, so the cost can grow with the square of the list's
        // length.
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
    // An override's outcome is final even when it is null: the exception it raised goes to the
    // caller and the native lookup does not run.
    if (auto result = overridden<PyObject *>(skip_dispatch, self, get_spec, name)) {
        return *result;
    }
    Matches matches;
    PyObject *values = collect(self, name, false, matches) ? matches.build<PyTuple_New, set_tuple_item>() : nullptr;
    return values != nullptr ? values : fail(get_spec, __LINE__);
}

PyObject *headers_get_tuples(HeadersObject *self, PyObject *name, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, get_tuples_spec, name)) {
        return *result;
    }
    Matches matches;
    // The list is new but holds the stored tuples themselves, so changing the list does not alter
    // the collection.
    PyObject *elements = collect(self, name, true, matches) ? matches.build<PyList_New, set_list_item>() : nullptr;
    return elements != nullptr ? elements : fail(get_tuples_spec, __LINE__);
}

PyObject *headers_get_first(HeadersObject *self, PyObject *key, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, get_first_spec, key)) {
        return *result;
    }
    LookupKey low_key;
    Ref found;
    bool done = low_key.init(key) && scan<Discipline::Indexed>(self, low_key, [&](PyObject *element, Py_ssize_t) {
                    // Takes a reference, so the value stays alive after the scan lets go of the
                    // element.
                    found = Ref::borrow(PyTuple_GET_ITEM(element, 1));
                    return 0;
                });
    if (!done) {
        return fail(get_first_spec, __LINE__);
    }
    // A missing header and a stored None value both come back as None; contains can tell them
    // apart.
    return found ? bytes_or_none(found.get(), get_first_spec, __LINE__) : Py_NewRef(Py_None);
}

PyObject *headers_get_single(HeadersObject *self, PyObject *key, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, get_single_spec, key)) {
        return *result;
    }
    // The zero flag lets a subclass's get supply the matches, so overriding get also changes this
    // method.
    Ref results = Ref::steal(headers_get(self, key, 0));
    if (!results) {
        return fail(get_single_spec, __LINE__);
    }
    // An override of get may return None, which must be caught before the unchecked tuple macros
    // below read it. It fails in the way len(None) would.
    if (results.get() == Py_None) {
        raise_no_len(Py_None);
        return fail(get_single_spec, __LINE__);
    }
    Py_ssize_t count = PyTuple_GET_SIZE(results.get());
    if (count > 1) {
        PyErr_SetString(PyExc_ValueError, "Headers contains more than one header with the given key");
        return fail(get_single_spec, __LINE__);
    }
    if (count < 1) {
        PyErr_SetString(PyExc_ValueError, "Headers does not contain one header with the given key");
        return fail(get_single_spec, __LINE__);
    }
    return bytes_or_none(PyTuple_GET_ITEM(results.get(), 0), get_single_spec, __LINE__);
}

PyObject *headers_keys(HeadersObject *self, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, keys_spec)) {
        return *result;
    }
    Ref values = storage_for_scan(self->values);
    if (!values) {
        return fail(keys_spec, __LINE__);
    }
    PyObject *names = distinct_bytes_names(values.get());
    // Null alone means "not applicable, use the general route"; null with an exception is a real
    // failure and must not be retried.
    if (names == nullptr && !PyErr_Occurred()) {
        names = distinct_names(values.get());
    }
    return names != nullptr ? names : fail(keys_spec, __LINE__);
}

int headers_contains(HeadersObject *self, PyObject *key, int skip_dispatch) {
    if (auto result = overridden<int>(skip_dispatch, self, contains_spec, key)) {
        return *result;
    }
    LookupKey low_key;
    bool found = false;
    // The callback runs only on a match, so reaching it is the answer, and 0 ends the scan there.
    // If it never runs, found stays false and the scan still succeeds.
    if (!low_key.init(key) || !scan<Discipline::Unpacked>(self, low_key, [&](PyObject *, Py_ssize_t) {
            found = true;
            return 0;
        })) {
        // fail yields a null pointer, which does not fit an int result, so the -1 is returned
        // separately.
        fail(contains_spec, __LINE__);
        return -1;
    }
    return found;
}

// These specs take the functions above as template arguments, while the functions name the specs
// in their dispatch and failure calls. The extern declarations in headers.h make that circle
// possible.
const Method<headers_keys, &Headers_type> keys_spec{"keys", {.result = Kind::Tuple, .returns = "tuple[bytes, ...]"}};
const Method<headers_get, &Headers_type> get_spec{
    "get", {{"name", Kind::Bytes}}, {.result = Kind::Tuple, .returns = "tuple[bytes, ...]"}};
const Method<headers_get_tuples, &Headers_type> get_tuples_spec{
    "get_tuples", {{"name", Kind::Bytes}}, {.result = Kind::List, .returns = "list[_Field]"}};
const Method<headers_get_first, &Headers_type> get_first_spec{
    "get_first", {{"key", Kind::Bytes}}, {.result = Kind::Bytes}};
const Method<headers_get_single, &Headers_type> get_single_spec{
    "get_single", {{"key", Kind::Bytes}}, {.result = Kind::Bytes, .returns = "bytes"}};
const Method<headers_contains, &Headers_type> contains_spec{"contains", {{"key", Kind::Bytes}}};

}  // namespace skelvane::headers
