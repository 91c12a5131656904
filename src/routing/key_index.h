// Native lookup tables over the bytes-keyed dicts the router reads per request (a node's children,
// a tree's exact-path table, the router's trees), so that a lookup costs no Python object and no
// Python comparison.
#pragma once
#include "patterns.h"

namespace skelvane::routing {

struct KeyIndex;

// Registers the dict watcher that keeps the indexes honest; once per process, at import. Without
// one (every watcher slot taken) lookups simply use the dicts.
void start_watching_dicts();

enum class KeyForm { AsGiven, Lowercase };

// Looks `key` up in `dict` (exactly a dict) as `dict.get(key)` would, `key` first brought to
// ASCII lowercase for KeyForm::Lowercase: 1 with the value in `value`, 0 when absent, -1 with an
// exception set. `index` is the owner's table for this dict, built or rebuilt here on demand.
// `key_object`, when given, is `key` as an exact bytes object (used when the dict must be asked).
int index_lookup(KeyIndex *&index, PyObject *dict, Span key, KeyForm form, PyObject *key_object, Ref &value);

// Frees an owner's table.
void free_key_index(KeyIndex *&index);

}  // namespace skelvane::routing
