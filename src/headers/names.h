// Header names: the canonical lowercase form, the shared objects of well-known names and the
// name test every lookup uses.
#pragma once
#include "python.h"
#include "ref.h"

namespace skelvane::headers {

// The ASCII-lowercase form of `name` (bytes or None): `name` itself when nothing changes.
Ref simd_lower_bytes(PyObject *name);

// The insertion form: the library's shared object when it knows the name, else the
// lowercase form. None stays None. `name` is exactly bytes or None.
Ref intern_header_name_bytes(PyObject *name);

// The insertion form of a name from a caller that was not type-checked (TypeError unless
// exactly bytes or None).
Ref insertion_form(PyObject *name);

// The lookup form of a key (the insertion form of its lowercase form) and the name test
// against it. Reaching it costs no allocation: a well-known name is the library's shared
// object, a lowercase one is the key itself, and one with capitals is compared folding
// both sides; the lowercase copy is made only when a stored name of a foreign type needs
// the real object.
class LookupKey {
public:
    // Keys must be exactly bytes or None: false with TypeError otherwise.
    bool init(PyObject *key);

    // Whether a stored name matches: identity, equality, then equality of name.lower().
    // 1, 0, or -1 with an exception set (a foreign name's methods may have run).
    int matches(PyObject *name) {
        if (PyBytes_CheckExact(name) && key_is_bytes_) {
            return matches_bytes(name);
        }
        return general_match(name);
    }

    // The test for a stored name that is exactly bytes, when the key is bytes too. Most
    // stored names differ from the key in length: decided without a call.
    bool matches_bytes(PyObject *name) const {
        return name == key_ || (PyBytes_GET_SIZE(name) == PyBytes_GET_SIZE(key_) && same_letters(name));
    }

    bool is_bytes() const { return key_is_bytes_; }

    // The lookup form as an object (made on demand).
    PyObject *object();

    // Whether a name test has run code of a stored object (a foreign name's __eq__ or lower).
    bool ran_code() const { return ran_code_; }

private:
    bool same_letters(PyObject *name) const;
    int general_match(PyObject *name);

    PyObject *key_ = nullptr;  // borrowed: the caller's key or the library's shared object
    bool key_is_bytes_ = false;
    bool lowercase_ = true;  // false: key_ has capitals and stands for its lowercase copy
    bool ran_code_ = false;
    Ref lowered_;
};

}  // namespace skelvane::headers
