// What the message-model modules share beyond the frame: the non-None defaults their
// constructors show.
#pragma once
#include "python.h"

namespace skelvane::model {

// -1, the default of the native integer parameters where a negative value means "absent"
// (retry, max_age, data_length). Set by ready_defaults(), which the module lists before the
// classes whose function objects show it as a default.
inline PyObject *minus_one = nullptr;

inline bool ready_defaults() {
    minus_one = PyLong_FromLong(-1);  // a cached small integer, kept for the process
    return minus_one != nullptr;
}

// False, the default of truth-valued parameters.
inline PyObject *const false_default = Py_False;

}  // namespace skelvane::model
