// Child indexes: per node, a native hash table over the keys of its `children` dict.
//
// A table describes one dict object at one moment. Every dict a table is built from is watched:
// any change to any watched dict (an item added, replaced or removed, a clear, the dict freed)
// advances one process-wide generation, and a table of an older generation, or of another dict
// than the node holds now, is rebuilt before use. The table borrows the dict's keys and values,
// which stay alive while the dict is unchanged. A dict with a key that is not exactly bytes could
// compare equal in ways bytes content does not tell, so its lookups go to the dict itself.
#include "child_index.h"

#include "ascii_case.h"

#include <cstdint>
#include <new>

namespace skelvane::routing {

struct ChildSlot {
    std::uint64_t hash;
    const char *key;  // borrowed from the dict's bytes key; null for an empty slot
    Py_ssize_t size;
    PyObject *child;  // borrowed from the dict
};

struct ChildIndex {
    PyObject *dict = nullptr;  // the dict described (identity only, not owned)
    std::uint64_t generation = 0;
    bool usable = false;  // every key is exactly bytes and `slots` holds them all
    std::size_t mask = 0;
    ChildSlot *slots = nullptr;  // a power of two of them, open addressing
};

namespace {

int watcher = -1;
std::uint64_t generation = 1;

int on_children_changed(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *) {
    ++generation;
    return 0;
}

std::uint64_t mix(std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
    return hash ^ (hash >> 31);
}

// A hash of `size` bytes that reads nothing beyond them; with `Lower`, of their ASCII lowercase
// form. Keys are hashed as they are and segments lowercased, so a segment meets the key it
// equals once lowercased.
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

// Describes `children` anew; false when memory ran out (the dict is then used directly).
bool rebuild(ChildIndex &index, PyObject *children) {
    index.dict = children;
    index.generation = generation;
    index.usable = false;
    if (watcher < 0 || PyDict_Watch(watcher, children) < 0) {
        PyErr_Clear();
        return true;
    }
    std::size_t capacity = 4;
    while (capacity < 2 * static_cast<std::size_t>(PyDict_GET_SIZE(children))) {
        capacity *= 2;
    }
    if (capacity != index.mask + 1 || index.slots == nullptr) {
        PyMem_Free(index.slots);
        index.slots = static_cast<ChildSlot *>(PyMem_Calloc(capacity, sizeof(ChildSlot)));
        if (index.slots == nullptr) {
            index.mask = 0;
            return false;
        }
        index.mask = capacity - 1;
    } else {
        for (std::size_t i = 0; i < capacity; ++i) {
            index.slots[i] = ChildSlot{};
        }
    }
    // Nothing here runs Python code, so the dict cannot change while it is read.
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    while (PyDict_Next(children, &position, &key, &value)) {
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

int lookup_in_dict(PyObject *children, Span segment, Ref &child) {
    Ref key = lowercase_bytes(segment);
    if (!key) {
        return -1;
    }
    // Beware: keys of other types compare through Python code, which may change the dict.
    Ref hold = Ref::borrow(children);
    PyObject *found = nullptr;
    int status = PyDict_GetItemRef(children, key.get(), &found);
    child = Ref::steal(found);
    return status;
}

}  // namespace

void start_watching_children() {
    watcher = PyDict_AddWatcher(on_children_changed);
    if (watcher < 0) {
        PyErr_Clear();
    }
}

int find_static_child(RadixNodeObject *node, Span segment, Ref &child) {
    PyObject *children = node->children;
    if (PyDict_GET_SIZE(children) == 0) {
        return 0;
    }
    ChildIndex *index = node->child_index;
    if (index == nullptr) {
        index = node->child_index = new (std::nothrow) ChildIndex;
    }
    if (index != nullptr && (index->dict != children || index->generation != generation) &&
        !rebuild(*index, children)) {
        index->dict = nullptr;
    }
    if (index == nullptr || !index->usable) {
        return lookup_in_dict(children, segment, child);
    }
    std::size_t size = static_cast<std::size_t>(segment.size);
    std::uint64_t hash = hash_bytes<true>(segment.data, size);
    for (std::size_t slot = hash & index->mask;; slot = (slot + 1) & index->mask) {
        const ChildSlot &entry = index->slots[slot];
        if (entry.key == nullptr) {
            return 0;
        }
        if (entry.hash == hash && entry.size == segment.size &&
            core::equals_ignoring_case(segment.data, entry.key, size)) {
            child = Ref::borrow(entry.child);
            return 1;
        }
    }
}

void free_child_index(PyObject *node) {
    ChildIndex *index = reinterpret_cast<RadixNodeObject *>(node)->child_index;
    if (index != nullptr) {
        PyMem_Free(index->slots);
        delete index;
        reinterpret_cast<RadixNodeObject *>(node)->child_index = nullptr;
    }
}

}  // namespace skelvane::routing
