// Key indexes: a native hash table over the keys of one dict.
//
// A table describes one dict object at one moment. Every dict a table is built from is watched:
// any change to any watched dict (an item added, replaced or removed, a clear, the dict freed)
// advances one process-wide generation, and a table of an older generation, or of another dict
// than the owner holds now, is rebuilt before use. The table borrows the dict's keys and values,
// which stay alive while the dict is unchanged. A dict with a key that is not exactly bytes may
// hold keys that compare equal in ways their content does not tell, so it is asked directly.
#include "key_index.h"

#include "ascii_case.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace skelvane::routing {

struct KeySlot {
    std::uint64_t hash;
    const char *key;  // borrowed from the dict's bytes key; null for an empty slot
    Py_ssize_t size;
    PyObject *value;  // borrowed from the dict
};

struct KeyIndex {
    PyObject *dict = nullptr;  // the dict described (identity only, not owned)
    std::uint64_t generation = 0;
    bool usable = false;  // every key is exactly bytes and `slots` holds them all
    std::size_t mask = 0;
    KeySlot *slots = nullptr;  // a power of two of them, open addressing
};

namespace {

int watcher = -1;
std::uint64_t generation = 1;

int on_dict_changed(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *) {
    ++generation;
    return 0;
}

std::uint64_t mix(std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
    return hash ^ (hash >> 31);
}

// A hash of `size` bytes that reads nothing beyond them; with `Lower`, of their ASCII lowercase
// form (keys are hashed as stored, so a lowercased lookup meets the key it equals).
template <bool Lower>
std::uint64_t hash_bytes(const char *data, std::size_t size) {
    auto fold = [](std::uint64_t word) { return Lower ? core::to_lower_word(word) : word; };
    std::uint64_t hash = size * 0x9E3779B97F4A7C15ull;
    if (size >= 8) {
        for (std::size_t i = 0; i + 8 < size; i += 8) {
            hash = mix(hash, fold(core::load_word<std::uint64_t>(data + i)));
        }
        return mix(hash, fold(core::load_word<std::uint64_t>(data + size - 8)));
    }
    std::uint64_t word;
    if (size >= 4) {
        word = core::load_word<std::uint32_t>(data) |
               static_cast<std::uint64_t>(core::load_word<std::uint32_t>(data + size - 4)) << 32;
    } else if (size > 0) {
        auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])); };
        word = byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16;
    } else {
        return hash;
    }
    return mix(hash, fold(word));
}

// Describes `dict` anew; false when memory ran out (the dict is then asked directly).
bool rebuild(KeyIndex &index, PyObject *dict) {
    index.dict = dict;
    index.generation = generation;
    index.usable = false;
    if (watcher < 0 || PyDict_Watch(watcher, dict) < 0) {
        PyErr_Clear();
        return true;
    }
    std::size_t capacity = 4;
    while (capacity < 2 * static_cast<std::size_t>(PyDict_GET_SIZE(dict))) {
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
    // Nothing here runs Python code, so the dict cannot change while it is read.
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (!PyBytes_CheckExact(key)) {
            return true;
        }
        const char *data = PyBytes_AS_STRING(key);
        Py_ssize_t size = PyBytes_GET_SIZE(key);
        std::uint64_t hash = hash_bytes<false>(data, static_cast<std::size_t>(size));
        std::size_t slot = hash & index.mask;
        while (index.slots[slot].key != nullptr) {
            slot = (slot + 1) & index.mask;
        }
        index.slots[slot] = {hash, data, size, value};
    }
    index.usable = true;
    return true;
}

int ask_dict(PyObject *dict, Span key, KeyForm form, PyObject *key_object, Ref &value) {
    Ref lookup_key = form == KeyForm::AsGiven && key_object != nullptr ? Ref::borrow(key_object)
                     : form == KeyForm::Lowercase ? lowercase_bytes(key)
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

template <bool Lower>
int probe(const KeyIndex &index, Span key, Ref &value) {
    std::size_t size = static_cast<std::size_t>(key.size);
    std::uint64_t hash = hash_bytes<Lower>(key.data, size);
    for (std::size_t slot = hash & index.mask;; slot = (slot + 1) & index.mask) {
        const KeySlot &entry = index.slots[slot];
        if (entry.key == nullptr) {
            return 0;
        }
        if (entry.hash == hash && entry.size == key.size &&
            (Lower ? core::equals_ignoring_case(key.data, entry.key, size)
                   : std::memcmp(key.data, entry.key, size) == 0)) {
            value = Ref::borrow(entry.value);
            return 1;
        }
    }
}

}  // namespace

void start_watching_dicts() {
    watcher = PyDict_AddWatcher(on_dict_changed);
    if (watcher < 0) {
        PyErr_Clear();
    }
}

int index_lookup(KeyIndex *&index, PyObject *dict, Span key, KeyForm form, PyObject *key_object, Ref &value) {
    if (PyDict_GET_SIZE(dict) == 0) {
        return 0;
    }
    if (index == nullptr) {
        index = new (std::nothrow) KeyIndex;
    }
    if (index != nullptr && (index->dict != dict || index->generation != generation) && !rebuild(*index, dict)) {
        index->dict = nullptr;
    }
    if (index == nullptr || !index->usable) {
        return ask_dict(dict, key, form, key_object, value);
    }
    return form == KeyForm::Lowercase ? probe<true>(*index, key, value) : probe<false>(*index, key, value);
}

void free_key_index(KeyIndex *&index) {
    if (index != nullptr) {
        PyMem_Free(index->slots);
        delete index;
        index = nullptr;
    }
}

}  // namespace skelvane::routing
