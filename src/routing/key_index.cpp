// Key indexes: a native hash table over the keys of one dict.
//
// A table describes one dict object at one moment. Every dict a table is built from is watched:
// any change to any watched dict (an item added, replaced or removed, a clear, the dict freed)
// advances one process-wide generation, and a table of an older generation, or of another dict
// than the owner holds now, is rebuilt before use. The table borrows the dict's keys and values,
// which stay alive while the dict is unchanged. A dict with a key that is not exactly bytes may
// hold keys that compare equal in ways their content does not tell, so it is asked directly.
#include "key_index.h"

#include <new>

namespace skelvane::routing {

std::uint64_t watched_dicts_generation = 1;

namespace {

int watcher = -1;

int on_dict_changed(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *) {
    ++watched_dicts_generation;
    return 0;
}

// Describes `dict` anew; false when memory ran out (the dict is then asked directly).
bool rebuild(KeyIndex &index, PyObject *dict) {
    index.dict = dict;
    index.generation = watched_dicts_generation;
    index.usable_generation = 0;
    if (watcher < 0 || PyDict_Watch(watcher, dict) < 0) {
        PyErr_Clear();
        return true;
    }
    // Nothing here runs Python code, so the dict cannot change while it is read.
    std::size_t count = static_cast<std::size_t>(PyDict_GET_SIZE(dict));
    bool linear = count <= kLinearKeys;
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (!PyBytes_CheckExact(key)) {
            return true;
        }
        linear = linear && static_cast<std::size_t>(PyBytes_GET_SIZE(key)) <= kWordKeySize;
    }
    std::size_t capacity = 4;
    while (!linear && capacity < 2 * count) {
        capacity *= 2;
    }
    if (index.slots == nullptr || capacity != index.mask + 1) {
        PyMem_Free(index.slots);
        index.slots = static_cast<KeySlot *>(PyMem_Calloc(capacity, sizeof(KeySlot)));
        if (index.slots == nullptr) {
            index.mask = 0;
            return false;
        }
        index.mask = capacity - 1;
    } else {
        for (std::size_t i = 0; i < capacity; ++i) {
            index.slots[i] = KeySlot{};
        }
    }
    index.linear = linear;
    index.count = count;
    index.sizes = 0;
    std::size_t next = 0;
    position = 0;
    while (PyDict_Next(dict, &position, &key, &value)) {
        const char *data = PyBytes_AS_STRING(key);
        Py_ssize_t size = PyBytes_GET_SIZE(key);
        KeyDigest digest = digest_of<false>(data, static_cast<std::size_t>(size));
        index.sizes |= std::uint64_t{1} << (static_cast<std::size_t>(size) % 64);
        std::size_t slot = linear ? next++ : digest.hash & index.mask;
        while (index.slots[slot].key != nullptr) {
            slot = (slot + 1) & index.mask;
        }
        index.slots[slot] = {digest, data, size, value};
    }
    index.usable_generation = index.generation;
    return true;
}

int ask_dict(PyObject *dict, Span key, KeyForm form, PyObject *key_object, Ref &value) {
    Ref lookup_key = form == KeyForm::AsGiven && key_object != nullptr ? Ref::borrow(key_object)
                     : form == KeyForm::Lowercase                      ? lowercase_bytes(key)
                                                  : Ref::steal(PyBytes_FromStringAndSize(key.data, key.size));
    if (!lookup_key) {
        return -1;
    }
    // Beware: keys of other types compare through Python code, which may change the dict.
    Ref hold = Ref::borrow(dict);
    PyObject *found = nullptr;
    int status = PyDict_GetItemRef(dict, lookup_key.get(), &found);
    value = Ref::steal(found);
    return status;
}

}  // namespace

namespace key_index_impl {

int lookup_slowly(KeyIndex *&index, PyObject *dict, Span key, KeyForm form, PyObject *key_object, Ref &value) {
    if (index == nullptr) {
        index = new (std::nothrow) KeyIndex;
    }
    if (index != nullptr && (index->dict != dict || index->generation != watched_dicts_generation) &&
        !rebuild(*index, dict)) {
        index->dict = nullptr;
    }
    if (index == nullptr || index->usable_generation != index->generation) {
        return ask_dict(dict, key, form, key_object, value);
    }
    PyObject *found = nullptr;
    int status = probe_index(*index, key, form, found);
    value = Ref::borrow(found);
    return status;
}

}  // namespace key_index_impl

void start_watching_dicts() {
    if (watcher >= 0) {
        return;  // an import that failed after this step is being run again
    }
    watcher = PyDict_AddWatcher(on_dict_changed);
    if (watcher < 0) {
        PyErr_Clear();
    }
}

void free_key_index(KeyIndex *&index) {
    if (index != nullptr) {
        PyMem_Free(index->slots);
        delete index;
        index = nullptr;
    }
}

}  // namespace skelvane::routing
