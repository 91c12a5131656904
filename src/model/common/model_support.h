// What the message-model modules share beyond the frame: the non-None defaults their
// constructors show, and how a repr describes a content.
#pragma once
#include "model_api.h"
#include "python.h"
#include "repr.h"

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

// A content as reprs show it: its content type, when it has one, and its length.
inline void describe_content(ReprText &text, const ContentObject *content) {
    if (content->type != Py_None) {
        text.add_value("", content->type);
    }
    if (content->length >= 0) {
        text.add_number("", content->length, " bytes");
    } else {
        text.add("length unknown");
    }
}

}  // namespace skelvane::model
