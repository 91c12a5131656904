// Message header queries and changes over the raw header list: names are bytes, compared
// regardless of ASCII case.
#include "bytes.h"
#include "errors.h"
#include "messages.h"

namespace skelvane::model {

namespace {

// The name and value of one stored header: an exact tuple is read in place, anything else by
// item access (which may run code).
bool read_pair(PyObject *item, Ref &name, Ref &value) {
    // A tuple subclass, a list or a tuple shorter than two takes the slower path below; for the
    // short tuple the item access raises IndexError. Items past the second are ignored.
    if (PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) >= 2) {
        name = Ref::borrow(PyTuple_GET_ITEM(item, 0));
        value = Ref::borrow(PyTuple_GET_ITEM(item, 1));
        return true;
    }
    name = Ref::steal(PySequence_GetItem(item, 0));
    // The second access is skipped when the first failed, so its exception stays the pending one;
    // a null value is how both failures reach the return.
    value = name ? Ref::steal(PySequence_GetItem(item, 1)) : nullptr;
    return bool(value);
}

// A stored name that is not bytes is no error, it just never matches. The sizes are compared first
// because the comparison takes a single length for both sides: "Host" against "host" compares 4
// bytes, "Host" against "Hosts" none.
bool same_name(PyObject *stored, Span wanted) {
    return PyBytes_Check(stored) && PyBytes_GET_SIZE(stored) == wanted.size &&
           equal_ignoring_case(PyBytes_AS_STRING(stored), wanted.data, static_cast<std::size_t>(wanted.size));
}

// Calls visit(index, item, value) for each stored header named `name`, in order; visit
// returns 1 to go on, 0 to stop, -1 on failure. A name of None matches nothing. 1 when the
// scan ran to the end, 0 when visit stopped it, -1 on failure.
template <typename Visit>
int scan(MessageObject *self, PyObject *name, Visit visit) {
    // Reported as a full scan, so callers see an absent header: an empty tuple, no first value,
    // nothing removed.
    if (name == Py_None) {
        return 1;
    }
    // Comes before the look at the list, so a name of the wrong type raises even on a message
    // without headers. Subclasses of bytes are refused too, though stored names may be such.
    if (!PyBytes_CheckExact(name)) {
        raise_expected("bytes", name);
        return -1;
    }
    // Beware: item access on a stored header may run code that replaces the list or changes
    // it; the list is held, and its length read again at each step.
    Ref list = Ref::borrow(self->_raw_headers);
    if (list.get() == Py_None) {
        return 1;
    }
    Span wanted = bytes_span(name);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        // The item is held as well as the list: code run by read_pair or visit may take it out of
        // the list while it is still in use.
        Ref item = Ref::borrow(PyList_GET_ITEM(list.get(), i));
        Ref stored_name;
        Ref value;
        if (!read_pair(item.get(), stored_name, value)) {
            return -1;
        }
        if (!same_name(stored_name.get(), wanted)) {
            continue;
        }
        // The index is passed as the loop's own variable, so a visitor that takes it by reference
        // can move the scan, as message_remove_header does.
        int go_on = visit(list.get(), i, item.get(), value.get());
        if (go_on <= 0) {
            return go_on;
        }
    }
    return 1;
}

// The values (or the stored items themselves) of the headers named `name`, as a new list.
Ref collect(MessageObject *self, PyObject *name, bool whole_items) {
    Ref found = Ref::steal(PyList_New(0));
    // The visitor turns the 0 or -1 of PyList_Append into the 1 or -1 that scan expects. On
    // failure the partly filled list is dropped and the exception stays pending.
    if (!found || scan(self, name, [&](PyObject *, Py_ssize_t, PyObject *item, PyObject *value) {
                      return PyList_Append(found.get(), whole_items ? item : value) == 0 ? 1 : -1;
                  }) < 0) {
        return nullptr;
    }
    return found;
}

}  // namespace

PyObject *message_get_headers(MessageObject *self, PyObject *name, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, get_headers_spec, name)) {
        return *result;
    }
    Ref values = collect(self, name, false);
    // No match gives an empty tuple; null here means a failure, either of the scan or of the
    // conversion.
    PyObject *tuple = values ? PyList_AsTuple(values.get()) : nullptr;
    return tuple != nullptr ? tuple : fail(get_headers_spec, __LINE__);
}

PyObject *message_get_headers_tuples(MessageObject *self, PyObject *name, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, get_headers_tuples_spec, name)) {
        return *result;
    }
    // These are the stored objects themselves, so a header stored as a list comes out as that same
    // list and not as a tuple.
    Ref items = collect(self, name, true);
    return items ? items.release() : fail(get_headers_tuples_spec, __LINE__);
}

PyObject *message_get_first_header(MessageObject *self, PyObject *name, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, get_first_header_spec, name)) {
        return *result;
    }
    // Stays None when nothing matches. Stopping at the first match (0) and running to the end (1)
    // are both successes here; only a negative result is a failure.
    Ref first = none();
    if (scan(self, name, [&](PyObject *, Py_ssize_t, PyObject *, PyObject *value) {
            first = Ref::borrow(value);
            return 0;
        }) < 0) {
        return fail(get_first_header_spec, __LINE__);
    }
    return first.release();
}

PyObject *message_get_single_header(MessageObject *self, PyObject *name, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, get_single_header_spec, name)) {
        return *result;
    }
    // The whole list is scanned, not just up to the first match, since a second header of the name
    // must be refused.
    Ref values = collect(self, name, false);
    if (!values) {
        return fail(get_single_header_spec, __LINE__);
    }
    if (PyList_GET_SIZE(values.get()) != 1) {
        PyErr_SetString(PyExc_ValueError, PyList_GET_SIZE(values.get()) > 1
                                              ? "Message contains more than one header with the given name"
                                              : "Message does not contain one header with the given name");
        return fail(get_single_header_spec, __LINE__);
    }
    // The new reference is taken before the list that holds the value goes away at the return.
    return Py_NewRef(PyList_GET_ITEM(values.get(), 0));
}

int message__has_header(MessageObject *self, PyObject *name, int skip_dispatch) {
    if (auto result = overridden<int>(skip_dispatch, self, private_has_header_spec, name)) {
        return *result;
    }
    int scanned = scan(self, name, [](PyObject *, Py_ssize_t, PyObject *, PyObject *) { return 0; });
    if (scanned < 0) {
        fail(private_has_header_spec, __LINE__);
        return -1;
    }
    // The sense is inverted: the visitor stops at the first match, so 0 from scan means present
    // and 1 means the end was reached without one.
    return scanned == 0;
}

int message_has_header(MessageObject *self, PyObject *name, int skip_dispatch) {
    if (auto result = overridden<int>(skip_dispatch, self, has_header_spec, name)) {
        return *result;
    }
    // The flag 0 leaves dispatch on, so an override of _has_header also decides what has_header
    // answers.
    int found = message__has_header(self, name, 0);
    if (found < 0) {
        fail(has_header_spec, __LINE__);
    }
    return found;
}

bool message_remove_header(MessageObject *self, PyObject *name, int skip_dispatch) {
    if (auto result = overridden<bool>(skip_dispatch, self, remove_header_spec, name)) {
        return *result;
    }
    // Removes in place from the list the message holds, so whoever else holds that list sees the
    // change.
    int scanned = scan(self, name, [](PyObject *list, Py_ssize_t &i, PyObject *item, PyObject *) {
        // Only the item that matched goes: code run by the scan may have moved it.
        if (i >= PyList_GET_SIZE(list) || PyList_GET_ITEM(list, i) != item) {
            return 1;
        }
        if (PyList_SetSlice(list, i, i + 1, nullptr) < 0) {
            return -1;
        }
        // The next item has moved into this index, and the loop is about to add one. With names A,
        // a, B and wanted a: index 0 is removed, i goes to -1 and back to 0, where the second
        // match now stands; without the step back it would be passed over.
        --i;
        return 1;
    });
    return scanned >= 0 || fail_flag(remove_header_spec, __LINE__);
}

bool message_remove_headers(MessageObject *self, PyObject *names, int skip_dispatch) {
    if (auto result = overridden<bool>(skip_dispatch, self, remove_headers_spec, names)) {
        return *result;
    }
    if (names == Py_None) {
        return true;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(names));
    if (!iterator) {
        return fail_flag(remove_headers_spec, __LINE__);
    }
    // PyIter_Next returns null both at the end and on an error, which is why the return below asks
    // for a pending exception. Names handled before a failure stay removed.
    while (Ref name = Ref::steal(PyIter_Next(iterator.get()))) {
        // A None among the names matches nothing and is passed over. A single bytes object given
        // as names yields ints, which scan refuses.
        if (!message_remove_header(self, name.get(), 0)) {
            return fail_flag(remove_headers_spec, __LINE__);
        }
    }
    return !PyErr_Occurred() || fail_flag(remove_headers_spec, __LINE__);
}

bool message__add_header(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch) {
    if (auto result = overridden<bool>(skip_dispatch, self, private_add_header_spec, name, value)) {
        return *result;
    }
    // Built before the field is looked at, so a failure here leaves the message as it was.
    Ref pair = Ref::steal(PyTuple_Pack(2, name, value));
    if (!pair) {
        return fail_flag(private_add_header_spec, __LINE__);
    }
    Ref list = Ref::borrow(self->_raw_headers);
    if (list.get() == Py_None) {
        list = Ref::steal(PyList_New(0));
        if (!list) {
            return fail_flag(private_add_header_spec, __LINE__);
        }
        // The field takes its own reference; the local one keeps the list alive for the append
        // below.
        replace_field(self->_raw_headers, list.get());
    }
    return PyList_Append(list.get(), pair.get()) == 0 || fail_flag(private_add_header_spec, __LINE__);
}

bool message__add_header_if_missing(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch) {
    if (auto result = overridden<bool>(skip_dispatch, self, private_add_header_if_missing_spec, name, value)) {
        return *result;
    }
    int present = message__has_header(self, name, 0);
    // Three cases: 1 leaves the present header as it is, even with another value; 0 appends; -1
    // fails without trying to append.
    if (present < 0 || (!present && !message__add_header(self, name, value, 0))) {
        return fail_flag(private_add_header_if_missing_spec, __LINE__);
    }
    return true;
}

bool message_add_header(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch) {
    if (auto result = overridden<bool>(skip_dispatch, self, add_header_spec, name, value)) {
        return *result;
    }
    return message__add_header(self, name, value, 0) || fail_flag(add_header_spec, __LINE__);
}

bool message_set_header(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch) {
    if (auto result = overridden<bool>(skip_dispatch, self, set_header_spec, name, value)) {
        return *result;
    }
    // The removal must come first, or it would take the new header too. The new one goes to the
    // end, not to the old place: A: 1, B: 2, a: 3 with a set to 9 becomes B: 2, a: 9.
    if (!message_remove_header(self, name, 0) || !message__add_header(self, name, value, 0)) {
        return fail_flag(set_header_spec, __LINE__);
    }
    return true;
}

// The functions above can use these specs before their definition because messages.h declares them
// extern; that declaration also gives them external linkage, which a const at namespace scope
// lacks by default. Their order here is free: MessageMethodList sets the order of the table.
const Method<message_get_headers, &Message_type> get_headers_spec{
    "get_headers",
    {{"name", Kind::Bytes}},
    {.result = Kind::Tuple,
     .returns = "tuple[bytes, ...]",
     .doc = "The values of the headers named name (any case), in order, as a tuple."}};
const Method<message_get_first_header, &Message_type> get_first_header_spec{
    "get_first_header",
    {{"name", Kind::Bytes}},
    {.returns = "bytes | None", .doc = "The value of the first header named name (any case), or None."}};
const Method<message_get_single_header, &Message_type> get_single_header_spec{
    "get_single_header",
    {{"name", Kind::Bytes}},
    {.returns = "bytes",
     .doc = "The value of the one header named name (any case); ValueError when there is none or more than one."}};
const Method<message_remove_header, &Message_type> remove_header_spec{
    "remove_header", {{"name", Kind::Bytes}}, {.doc = "Removes every header named name (any case)."}};
const Method<message__has_header, &Message_type> private_has_header_spec{"_has_header", {{"name", Kind::Bytes}}};
const Method<message_has_header, &Message_type> has_header_spec{
    "has_header", {{"name", Kind::Bytes}}, {.doc = "Whether a header named name (any case) is present."}};
const Method<message__add_header, &Message_type> private_add_header_spec{
    "_add_header", {{"name", Kind::Bytes}, {"value", Kind::Bytes}}};
const Method<message__add_header_if_missing, &Message_type> private_add_header_if_missing_spec{
    "_add_header_if_missing", {{"name", Kind::Bytes}, {"value", Kind::Bytes}}};
const Method<message_add_header, &Message_type> add_header_spec{
    "add_header",
    {{"name", Kind::Bytes}, {"value", Kind::Bytes}},
    {.doc = "Appends the header (name, value), keeping those of the same name."}};
const Method<message_set_header, &Message_type> set_header_spec{
    "set_header",
    {{"name", Kind::Bytes}, {"value", Kind::Bytes}},
    {.doc = "Replaces the headers named name (any case) by the one header (name, value)."}};
// The parameter has no Kind, so it is PyObject_GetIter in the function that refuses what cannot be
// iterated.
const Method<message_remove_headers, &Message_type> remove_headers_spec{
    "remove_headers",
    {annotated({"names"}, "Iterable[bytes | None] | None")},
    {.returns = "None", .doc = "Removes every header named by one of names."}};
const Method<message_get_headers_tuples, &Message_type> get_headers_tuples_spec{
    "get_headers_tuples",
    {{"name", Kind::Bytes}},
    {.result = Kind::List,
     .returns = "list[_Pair]",
     .doc = "The (name, value) pairs of the headers named name (any case), as a list."}};

}  // namespace skelvane::model
