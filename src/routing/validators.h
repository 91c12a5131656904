// Parameter validators: the module's compiled patterns and a native verdict for the three made at import.
#pragma once
#include "patterns.h"

namespace skelvane::routing {

// Compiles _INT_RX, _FLOAT_RX and _UUID_RX with `re` and binds them in the module namespace.
bool compile_validators(PyObject *re);

// The verdict of `validator` on `segment` when it is one of the patterns compiled at import, whose
// behaviour is known exactly (compiled patterns cannot change, and only the truth of a match is
// used): 1 or 0. -1 for any other validator, whose `match` method must be called.
int known_validator_verdict(PyObject *validator, Span segment);

}  // namespace skelvane::routing
