// The static children of a node, found without making a bytes object of the path segment.
#pragma once
#include "patterns.h"
#include "routing_api.h"

namespace skelvane::routing {

// Registers the dict watcher that keeps the child indexes honest; once per process, at import.
// Without one (every watcher slot taken) lookups simply use the dicts.
void start_watching_children();

// Finds the child stored in `node->children` (a dict) under `segment` in ASCII lowercase, as the
// test `segment.lower() in children` followed by `children[segment.lower()]` would: 1 with the
// child in `child`, 0 when there is none, -1 with an exception set.
int find_static_child(RadixNodeObject *node, Span segment, Ref &child);

// Frees the index of a node that is going away.
void free_child_index(PyObject *node);

}  // namespace skelvane::routing
