// What the message-model modules share beyond the frame: the dispatch flag of entries whose
// classes extend one another, and the non-None defaults their constructors show.
#pragma once
#include "python.h"

namespace skelvane::model {

// The dispatch flag an entry passes on for `self`. The frame looks for an override on any
// instance that is not of the method's own class; the module's own classes are immutable
// types (a Python subclass never is one), so an instance of Request calling a Message
// method, or of TextContent calling a Content method, skips the lookup as well.
template <typename T>
inline int skip_unless_subclassed(int skip_dispatch, T *self) {
    return skip_dispatch || (Py_TYPE(reinterpret_cast<PyObject *>(self))->tp_flags & Py_TPFLAGS_IMMUTABLETYPE) != 0;
}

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
