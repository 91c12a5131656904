// Ref: the owning reference. Every new reference the native code receives lives in one.
#pragma once
#include "python.h"

#include <utility>

namespace skelvane {

class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(const Ref &other) noexcept : obj_(Py_XNewRef(other.obj_)) {}
    Ref(Ref &&other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    ~Ref() { Py_XDECREF(obj_); }

    // Takes over a new reference (possibly null, as returned by a failing API call).
    [[nodiscard]] static Ref steal(PyObject *obj) noexcept { return Ref(obj); }
    // Takes a reference of its own to a borrowed object.
    [[nodiscard]] static Ref borrow(PyObject *obj) noexcept { return Ref(Py_XNewRef(obj)); }

    // The new value is referenced before the old one is released: the release may run
    // arbitrary code, which must not see a dangling field.
    Ref &operator=(const Ref &other) noexcept {
        PyObject *old = obj_;
        obj_ = Py_XNewRef(other.obj_);
        Py_XDECREF(old);
        return *this;
    }
    Ref &operator=(Ref &&other) noexcept {
        if (this != &other) {
            PyObject *old = obj_;
            obj_ = other.obj_;
            other.obj_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }

    PyObject *get() const noexcept { return obj_; }
    PyObject *operator->() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

    // Hands the reference back to C (a result returned to the interpreter).
    [[nodiscard]] PyObject *release() noexcept { return std::exchange(obj_, nullptr); }
    void reset() noexcept { Py_CLEAR(obj_); }

private:
    explicit Ref(PyObject *obj) noexcept : obj_(obj) {}
    PyObject *obj_ = nullptr;
};

// A new reference to None, a common result.
inline Ref none() noexcept { return Ref::borrow(Py_None); }

// obj.<name> when it exists: 1 with the value in `out`; 0, `out` empty, when there is no such
// attribute (only AttributeError is absorbed); -1 on failure.
inline int optional_attribute(PyObject *obj, PyObject *name, Ref &out) {
    PyObject *value = nullptr;
    int found = PyObject_GetOptionalAttr(obj, name, &value);
    out = Ref::steal(value);
    return found;
}

inline int optional_attribute(PyObject *obj, const char *name, Ref &out) {
    PyObject *value = nullptr;
    int found = PyObject_GetOptionalAttrString(obj, name, &value);
    out = Ref::steal(value);
    return found;
}

// dict[key] when it is there: 1 with the value in `out`; 0, `out` empty, when the key is
// missing (no KeyError set); -1 on failure.
inline int dict_item(PyObject *dict, PyObject *key, Ref &out) {
    PyObject *value = nullptr;
    int found = PyDict_GetItemRef(dict, key, &value);
    out = Ref::steal(value);
    return found;
}

// Replaces an owned struct field: the new value is in place before the old one goes.
inline void replace_field(PyObject *&field, PyObject *value) noexcept {
    PyObject *old = field;
    field = Py_XNewRef(value);
    Py_XDECREF(old);
}

}  // namespace skelvane
