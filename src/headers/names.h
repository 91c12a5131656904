// Header names: the canonical lowercase form, the shared objects of well-known names and the
// name test every lookup uses.
#pragma once
#include "bytes.h"
#include "constants.h"
#include "errors.h"
#include "python.h"
#include "ref.h"

namespace skelvane::headers {

extern const Constant lower_name;  // "lower": what a name that is not bytes is lowercased by

// The ASCII-lowercase form of `name` (bytes or None): `name` itself when nothing changes.
Ref simd_lower_bytes(PyObject *name);

// The insertion form: the library's shared object when it knows the name, else the
// lowercase form. None stays None. `name` is exactly bytes or None.
Ref intern_header_name_bytes(PyObject *name);

// The insertion form of a name from a caller that was not type-checked (TypeError unless
// exactly bytes or None).
Ref insertion_form(PyObject *name);

// The lookup form of a key (the insertion form of its lowercase form) and the name test
// against it. For a stored name that is exactly bytes, the three tests of the name test (the
// same object, equal bytes, equal bytes once lowered) come down to one: the name and the key
// are equal once both are brought to lowercase. A stored name of another length is refused by
// its length alone; the first one of the key's length has the key's first and last eight bytes
// folded to lowercase, once. The lookup form itself (the library's shared object or a
// lowercase copy) is made only when a stored name of another type needs the real object.
class LookupKey {
public:
    // Keys must be exactly bytes or None: false with TypeError otherwise.
    bool init(PyObject *key) {
        if (!check_exact_or_none(key, &PyBytes_Type)) {
            return false;
        }
        key_ = key;
        if (key != Py_None) {
            size_ = PyBytes_GET_SIZE(key);
        }
        return true;
    }

    // The length a bytes name must have to match: -1 for the key None, which no bytes name matches.
    Py_ssize_t size() const { return size_; }

    // Whether a stored name that is exactly bytes, of the key's size, matches.
    bool same_name(PyObject *name) {
        if (name == key_) {
            return true;
        }
        const char *data = PyBytes_AS_STRING(name);
        auto size = static_cast<std::size_t>(size_);
        if (size > kWordKeySize) {
            return equal_ignoring_case(data, PyBytes_AS_STRING(key_), size);
        }
        if (!folded_ready_) {
            folded_ = digest_of<true, false>(PyBytes_AS_STRING(key_), size);
            folded_ready_ = true;
        }
        KeyDigest folded = digest_of<true, false>(data, size);
        return folded.head == folded_.head && folded.tail == folded_.tail;
    }

    // Whether any stored name matches: identity, equality, then equality of name.lower().
    // 1, 0, or -1 with an exception set (a foreign name's methods may have run).
    int matches(PyObject *name) {
        if (PyBytes_CheckExact(name) && key_ != Py_None) {
            return PyBytes_GET_SIZE(name) == size_ && same_name(name);
        }
        return general_match(name);
    }

    // The lookup form as an object (made on demand); null with an exception set.
    PyObject *object();

    // Whether a name test has run code of a stored object (a foreign name's __eq__ or lower).
    bool ran_code() const { return ran_code_; }

private:
    int general_match(PyObject *name);

    PyObject *key_ = nullptr;  // borrowed: the caller's key
    Py_ssize_t size_ = -1;
    KeyDigest folded_{};  // head and tail of a short key in lowercase, once a name of its size is met
    bool folded_ready_ = false;
    Ref form_;  // the lookup form, once made
    bool ran_code_ = false;
};

}  // namespace skelvane::headers
