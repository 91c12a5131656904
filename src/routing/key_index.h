// Native lookup tables over the bytes-keyed dicts the router reads per request (a node's children,
// a tree's exact-path table, the router's trees), so that a lookup costs no Python object and no
// Python comparison.
#pragma once
#include "bytes.h"
#include "patterns.h"

#include <cstdint>

namespace skelvane::routing {

struct KeySlot {
    KeyDigest digest;
    const char *key;  // borrowed from the dict's bytes key; null for an empty slot
    Py_ssize_t size;
    PyObject *value;  // borrowed from the dict
};

// A table describes one dict object at one moment (see key_index.cpp).
struct KeyIndex {
    PyObject *dict = nullptr;  // the dict described (identity only, not owned)
    std::uint64_t generation = 0;
    // `generation` when the table is usable (every key is exactly bytes and `slots` holds them
    // all), else 0: one comparison tells that a table is both current and usable.
    std::uint64_t usable_generation = 0;
    // A few short keys are compared one by one in slots[0, count); more are hashed into a power of
    // two of slots (open addressing).
    bool linear = false;
    // Bit n is set when a key's size is n modulo 64: most keys that are absent are refused by
    // their size alone, before their bytes are read.
    std::uint64_t sizes = 0;
    std::size_t count = 0;
    std::size_t mask = 0;
    KeySlot *slots = nullptr;
};

inline constexpr std::size_t kLinearKeys = 4;

// Advanced by every change to a dict that a table was built from.
extern std::uint64_t watched_dicts_generation;

// Registers the dict watcher that keeps the indexes honest; once per process, at import. Without
// one (every watcher slot taken) lookups simply use the dicts.
void start_watching_dicts();

enum class KeyForm { AsGiven, Lowercase };

namespace key_index_impl {

template <bool Lower>
inline bool same_key(const KeySlot &entry, const KeyDigest &digest, Span key) {
    std::size_t size = static_cast<std::size_t>(key.size);
    return entry.size == key.size && entry.digest.head == digest.head && entry.digest.tail == digest.tail &&
           (size <= kWordKeySize ||
            (Lower ? lowercase_equals(key.data, entry.key, size) : same_bytes(key.data, entry.key, size)));
}

// The entry of a key given by its digest (the hash is not read in a linear table); the key's
// bytes are read only when it is longer than 16 bytes.
template <bool Lower>
[[gnu::always_inline]] inline int find(const KeyIndex &index, const KeyDigest &digest, Span key, PyObject *&value) {
    if (index.linear) {
        for (std::size_t i = 0; i < index.count; ++i) {
            if (same_key<Lower>(index.slots[i], digest, key)) {
                value = index.slots[i].value;
                return 1;
            }
        }
        return 0;
    }
    for (std::size_t slot = digest.hash & index.mask;; slot = (slot + 1) & index.mask) {
        const KeySlot &entry = index.slots[slot];
        if (entry.key == nullptr) {
            return 0;
        }
        if (entry.digest.hash == digest.hash && same_key<Lower>(entry, digest, key)) {
            value = entry.value;
            return 1;
        }
    }
}

inline bool may_hold_size(const KeyIndex &index, std::size_t size) { return (index.sizes >> (size % 64)) & 1; }

template <bool Lower>
inline int probe(const KeyIndex &index, Span key, PyObject *&value) {
    std::size_t size = static_cast<std::size_t>(key.size);
    if (!may_hold_size(index, size)) {
        return 0;
    }
    if (index.linear) {
        if (size > kWordKeySize) {
            return 0;  // every key of a linear table is shorter
        }
        return find<Lower>(index, digest_of<Lower, false>(key.data, size), key, value);
    }
    return find<Lower>(index, digest_of<Lower>(key.data, size), key, value);
}

// The lookup when the table is missing, stale or unusable.
int lookup_slowly(KeyIndex *&index, PyObject *dict, Span key, KeyForm form, PyObject *key_object, Ref &value);

}  // namespace key_index_impl

// The owner's table when it describes `dict` as it is now, else null.
inline const KeyIndex *ready_index(const KeyIndex *index, PyObject *dict) {
    bool ready = index != nullptr && index->dict == dict && index->usable_generation == watched_dicts_generation;
    return ready ? index : nullptr;
}

// Looks `key` up in a ready table: 1 with the value, borrowed from the dict, in `value`; 0 when
// absent. No Python code runs.
inline int probe_index(const KeyIndex &table, Span key, KeyForm form, PyObject *&value) {
    return form == KeyForm::Lowercase ? key_index_impl::probe<true>(table, key, value)
                                      : key_index_impl::probe<false>(table, key, value);
}

// The same for a key of up to 16 bytes known by its size and the head and tail words of its
// digest (no bytes are read).
inline int probe_words(const KeyIndex &table, Py_ssize_t size, std::uint64_t head, std::uint64_t tail,
                       PyObject *&value) {
    auto bytes = static_cast<std::size_t>(size);
    if (!key_index_impl::may_hold_size(table, bytes)) {
        return 0;
    }
    KeyDigest digest{table.linear ? 0 : short_key_hash(bytes, head, tail), head, tail};
    return key_index_impl::find<false>(table, digest, {nullptr, size}, value);
}

// Looks `key` up in `dict` (exactly a dict) as `dict.get(key)` would, `key` first brought to
// ASCII lowercase for KeyForm::Lowercase: 1 with the value in `value`, 0 when absent, -1 with an
// exception set. `index` is the owner's table for this dict, built or rebuilt on demand.
// `key_object`, when given, is `key` as an exact bytes object (used when the dict must be asked).
inline int index_lookup(KeyIndex *&index, PyObject *dict, Span key, KeyForm form, PyObject *key_object, Ref &value) {
    if (const KeyIndex *table = ready_index(index, dict)) {
        PyObject *found = nullptr;
        int status = probe_index(*table, key, form, found);
        value = Ref::borrow(found);
        return status;
    }
    if (PyDict_GET_SIZE(dict) == 0) {
        return 0;  // no table is made for an empty dict
    }
    return key_index_impl::lookup_slowly(index, dict, key, form, key_object, value);
}

// Frees an owner's table.
void free_key_index(KeyIndex *&index);

}  // namespace skelvane::routing
