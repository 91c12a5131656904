// Headers changes: add, set, remove, merge, update and clone.
#include "constants.h"
#include "errors.h"
#include "headers.h"
#include "iteration.h"
#include "names.h"
#include "scan.h"

#include <cstring>

namespace skelvane::headers {

namespace {

// Two elements decided unequal without running code: exact tuples whose sizes differ, or
// whose first differing item is a pair of exact bytes.
bool surely_different(PyObject *a, PyObject *b) {
    // A true result must be certain, because the caller then skips the real comparison; false only
    // means undecided. Subclasses of tuple may define their own equality, so they are left
    // undecided.
    if (!PyTuple_CheckExact(a) || !PyTuple_CheckExact(b)) {
        return false;
    }
    Py_ssize_t size = PyTuple_GET_SIZE(a);
    // Tuples of different sizes are never equal, whatever they hold, so no item needs to be looked
    // at.
    if (size != PyTuple_GET_SIZE(b)) {
        return true;
    }
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject *x = PyTuple_GET_ITEM(a, i);
        PyObject *y = PyTuple_GET_ITEM(b, i);
        // Python's tuple comparison takes identical items as equal without calling __eq__, so
        // passing over them gives the same answer.
        if (x == y) {
            continue;
        }
        if (!PyBytes_CheckExact(x) || !PyBytes_CheckExact(y)) {
            return false;
        }
        Py_ssize_t length = PyBytes_GET_SIZE(x);
        // The first pair of distinct objects ends the loop either way. For (b"a", b"1") against
        // (b"b", b"1") the names differ and the result is true; equal bytes in separate objects
        // give false, and the full comparison decides.
        return length != PyBytes_GET_SIZE(y) ||
               std::memcmp(PyBytes_AS_STRING(x), PyBytes_AS_STRING(y), static_cast<std::size_t>(length)) != 0;
    }
    return false;
}

// list.remove(item): deletes the first element equal to `item`.
bool remove_first_equal(PyObject *list, PyObject *item) {
    // The size is read again at each step because the comparison below can run Python code that
    // shortens the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject *element = PyList_GET_ITEM(list, i);
        int equal;
        if (element == item) {
            equal = 1;
        } else if (surely_different(element, item)) {
            equal = 0;
        } else {
            // The list's own reference may go away while __eq__ runs, so the element is held for
            // the length of the comparison.
            Ref hold = Ref::borrow(element);
            equal = PyObject_RichCompareBool(element, item, Py_EQ);
        }
        if (equal < 0) {
            return false;
        }
        if (equal) {
            // Assigning null to the slice deletes it. Returning at once leaves later equal
            // elements in place: one call removes one element.
            return PyList_SetSlice(list, i, i + 1, nullptr) == 0;
        }
    }
    PyErr_SetString(PyExc_ValueError, "list.remove(x): x not in list");
    return false;
}

// The storage list for an append: AttributeError when it is None.
PyObject *storage_for_append(HeadersObject *self) {
    if (self->values == Py_None) {
        raise_none_attribute("append");
        return nullptr;
    }
    return self->values;
}

}  // namespace

// Stores the pair at the end of the list with its name in insertion form, so b"Accept" is kept as
// b"accept". Fields already stored under that name stay, which is how one name comes to have
// several values.
bool headers_add(HeadersObject *self, PyObject *name, PyObject *value, int skip_dispatch) {
    if (auto result = overridden<bool>(skip_dispatch, self, add_spec, name, value)) {
        return *result;
    }
    Ref canonical = insertion_form(name);
    if (!canonical) {
        return fail_flag(add_spec, __LINE__);
    }
    Ref field = Ref::steal(PyTuple_Pack(2, canonical.get(), value));
    // The storage is looked up only after the name has been converted and the pair built, so an
    // error from those steps is the one reported when the storage is None as well.
    PyObject *values = field ? storage_for_append(self) : nullptr;
    if (values == nullptr || PyList_Append(values, field.get()) < 0) {
        return fail_flag(add_spec, __LINE__);
    }
    return true;
}

bool headers_set(HeadersObject *self, PyObject *name, PyObject *value, int skip_dispatch) {
    if (auto result = overridden<bool>(skip_dispatch, self, set_spec, name, value)) {
        return *result;
    }
    // With dispatch allowed: overrides of contains, remove and add apply.
    int present = headers_contains(self, name, 0);
    // The order matters: adding first would let the removal delete the new field too. The new
    // field goes to the end, so setting a to 4 in [(a, 1), (b, 2), (a, 3)] leaves [(b, 2), (a,
    // 4)].
    if (present < 0 || (present && !headers_remove(self, name, 0)) || !headers_add(self, name, value, 0)) {
        return fail_flag(set_spec, __LINE__);
    }
    return true;
}

// Deletes every field whose name matches, in two phases: the scan only collects, then the list is
// changed. Deleting during the scan would shift the indexes it is walking. A key without a match
// is a success that changes nothing.
bool headers_remove(HeadersObject *self, PyObject *key, int skip_dispatch) {
    if (auto result = overridden<bool>(skip_dispatch, self, remove_spec, key)) {
        return *result;
    }
    LookupKey low_key;
    Matches to_remove;  // holds the removed elements until every removal is done
    constexpr Py_ssize_t kPositions = 32;
    Py_ssize_t positions[kPositions];
    Py_ssize_t count = 0;
    auto take = [&](PyObject *element, Py_ssize_t index) {
        if (count < kPositions) {
            positions[count] = index;
        }
        // The count goes on past the 32 recorded positions, so a larger total shows that the array
        // is incomplete and sends the removal down the slower path by equality.
        ++count;
        return to_remove.add(element) ? 1 : -1;
    };
    bool scanned = low_key.init(key) && scan<Discipline::Indexed>(self, low_key, take);
    if (!scanned) {
        return fail_flag(remove_spec, __LINE__);
    }
    // Beware: code the scan ran (an element's __eq__ or lower) may have taken the storage away.
    if (count > 0 && self->values == Py_None) {
        raise_none_attribute("remove");
        return fail_flag(remove_spec, __LINE__);
    }
    Ref values = Ref::borrow(self->values);
    if (!low_key.ran_code() && count <= kPositions) {
        // Only bytes names were tested: an element equal to a match has the match's name and
        // is a match itself, so the first element equal to each match is that match.
        while (count-- > 0) {
            if (PyList_SetSlice(values.get(), positions[count], positions[count] + 1, nullptr) < 0) {
                return fail_flag(remove_spec, __LINE__);
            }
        }
        return true;
    }
    // Here the recorded indexes may be stale or incomplete, so elements are found again by
    // equality. The build moves the references out of the collected matches into this list, which
    // keeps the elements alive from now on.
    Ref removed = Ref::steal(to_remove.build<PyList_New, set_list_item>());
    if (!removed) {
        return fail_flag(remove_spec, __LINE__);
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(removed.get()); ++i) {
        if (!remove_first_equal(values.get(), PyList_GET_ITEM(removed.get(), i))) {
            return fail_flag(remove_spec, __LINE__);
        }
    }
    return true;
}

// Appends the given tuples themselves, in order. Unlike add, it neither lowercases names nor
// checks the size or item types of a tuple. Elements appended before a failure stay in the
// storage.
bool headers_merge(HeadersObject *self, PyObject *values, int skip_dispatch) {
    if (auto result = overridden<bool>(skip_dispatch, self, merge_spec, values)) {
        return *result;
    }
    if (!check_exact_or_none(values, &PyList_Type)) {
        return fail_flag(merge_spec, __LINE__);
    }
    if (values == Py_None) {
        raise_none_not_iterable();
        return fail_flag(merge_spec, __LINE__);
    }
    Ref source = Ref::borrow(values);
    // Only the elements present at the start: merging the storage into itself terminates.
    Py_ssize_t count = PyList_GET_SIZE(values);
    // Merging a storage of two fields into itself reads only indexes 0 and 1 while the list grows
    // to four. The second bound covers a list that has become shorter than the starting count.
    for (Py_ssize_t i = 0; i < count && i < PyList_GET_SIZE(values); ++i) {
        PyObject *element = PyList_GET_ITEM(values, i);
        if (element == Py_None) {
            continue;
        }
        if (!PyTuple_CheckExact(element)) {
            raise_expected("tuple", element);
            return fail_flag(merge_spec, __LINE__);
        }
        // Looked up per element, so None storage raises only when there is something to append; an
        // empty list, or one holding only None, succeeds.
        PyObject *storage = storage_for_append(self);
        if (storage == nullptr || PyList_Append(storage, element) < 0) {
            return fail_flag(merge_spec, __LINE__);
        }
    }
    return true;
}

PyObject *headers_clone(HeadersObject *self, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, clone_spec)) {
        return *result;
    }
    Ref values = storage_for_scan(self->values);
    Ref copy = values ? Ref::steal(PyList_New(0)) : nullptr;
    if (!copy) {
        return fail(clone_spec, __LINE__);
    }
    PyObject *list = values.get();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        Field field;
        // Unpacking demands exactly two items, each bytes or None, so a longer tuple that remove
        // would accept makes the clone fail.
        if (!unpack(PyList_GET_ITEM(list, i), field)) {
            return fail(clone_spec, __LINE__);
        }
        // A fresh tuple is packed for each field, so the copied list shares the name and value
        // objects with the source but not its list or pairs.
        Ref pair = Ref::steal(PyTuple_Pack(2, field.name.get(), field.value.get()));
        if (!pair || PyList_Append(copy.get(), pair.get()) < 0) {
            return fail(clone_spec, __LINE__);
        }
    }
    PyObject *clone = make_headers(copy.get());
    return clone != nullptr ? clone : fail(clone_spec, __LINE__);
}

// Each entry goes through item assignment of the type, so an override of __setitem__ applies.
PyObject *headers_update(PyObject *self, PyObject *values) {
    if (values == Py_None) {
        raise_none_attribute("items");
        return fail(update_spec, __LINE__);
    }
    // A failed assignment makes the callback return false and the update fail, with the
    // assignments made before it left in place.
    if (!for_each_dict_item(values,
                            [&](PyObject *key, PyObject *value) { return PyObject_SetItem(self, key, value) == 0; })) {
        return fail(update_spec, __LINE__);
    }
    Py_RETURN_NONE;
}

const Method<headers_add, &Headers_type> add_spec{"add", {{"name", Kind::Bytes}, {"value", Kind::Bytes}}};
const Method<headers_set, &Headers_type> set_spec{"set", {{"name", Kind::Bytes}, {"value", Kind::Bytes}}};
const Method<headers_remove, &Headers_type> remove_spec{"remove", {{"key", Kind::Bytes}}};
// The annotation admits None elements because the merge loop skips them.
const Method<headers_merge, &Headers_type> merge_spec{"merge",
                                                      {annotated({"values", Kind::List}, "list[_Field | None]")}};
const Method<headers_clone, &Headers_type> clone_spec{
    "clone", {.result = Kind::Instance, .result_class = &Headers_type, .returns = "Headers"}};
const Method<headers_update, &Headers_type> update_spec{
    "update", {annotated({"values", Kind::Dict}, "dict[bytes, bytes]")}, {.returns = "None"}};

}  // namespace skelvane::headers
