// The registry of module constants.
#include "constants.h"

#include <cstring>

namespace skelvane {

namespace {
Constant *registered = nullptr;  // a list threaded through the constants themselves
}

// A size of -1 means zero-terminated text to be measured; bytes pass their length, so they may
// contain zeros. The old list head is saved in next_ before the body replaces it.
Constant::Constant(const char *text, Type type, std::size_t size)
    : text_(text), size_(size == static_cast<std::size_t>(-1) ? std::strlen(text) : size), type_(type),
      next_(registered) {
    registered = this;
}

bool Constant::create_all() {
    for (Constant *c = registered; c != nullptr; c = c->next_) {
        // Skipping finished constants lets a repeated call continue after a failure.
        if (c->object_ != nullptr) {
            continue;
        }
        PyObject *obj;
        if (c->type_ == Type::Bytes) {
            obj = PyBytes_FromStringAndSize(c->text_, static_cast<Py_ssize_t>(c->size_));
        } else {
            obj = PyUnicode_InternFromString(c->text_);
        }
        // Strings and bytes cache their hash, so computing it here spares later lookups.
        if (obj == nullptr || PyObject_Hash(obj) == -1) {
            Py_XDECREF(obj);
            return false;
        }
        c->object_ = obj;
    }
    return true;
}

}  // namespace skelvane
