// The out-of-line half of the bytes output builder.
#include "bytes.h"

namespace skelvane {

// Enlarges the builder's bytes object when a write needs more room, formats numbers into it and
// hands it out trimmed to the bytes written. Numbers are laid out backwards in a local array, then
// go through the ordinary write().
bool BytesBuilder::grow(Py_ssize_t room) {
    Py_ssize_t used = size();
    Py_ssize_t capacity = buffer_ ? PyBytes_GET_SIZE(buffer_.get()) : 0;
    Py_ssize_t wanted = used + room;
    if (wanted < used) {
        PyErr_NoMemory();
        return false;
    }
    Py_ssize_t grown = capacity + capacity / 2;
    // Growing by at least half keeps repeated small writes cheap: a full buffer of 100 bytes asked
    // for 10 more becomes 150, not 110.
    Py_ssize_t size = wanted > grown ? wanted : grown;
    if (!buffer_) {
        buffer_ = Ref::steal(PyBytes_FromStringAndSize(nullptr, size));
        if (!buffer_) {
            return false;
        }
    } else {
        PyObject *resized = buffer_.release();
        if (_PyBytes_Resize(&resized, size) < 0) {
            return false;  // the bytes object is freed
        }
        buffer_ = Ref::steal(resized);
    }
    // Resizing may move the object, so both pointers are derived again from the offset saved in
    // `used`.
    char *data = PyBytes_AS_STRING(buffer_.get());
    at_ = data + used;
    end_ = data + size;
    return true;
}

bool BytesBuilder::write_decimal(long long number) {
    char digits[24];
    char *start = digits + sizeof digits;
    // Negating as unsigned also works for the smallest long long, whose magnitude has no signed
    // counterpart.
    unsigned long long magnitude = number < 0 ? 0ull - static_cast<unsigned long long>(number)
                                              : static_cast<unsigned long long>(number);
    // Runs at least once, so zero gives "0".
    do {
        *--start = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) {
        *--start = '-';
    }
    return write(start, digits + sizeof digits - start);
}

bool BytesBuilder::write_hex(std::size_t number) {
    char digits[2 * sizeof number];
    char *start = digits + sizeof digits;
    do {
        *--start = "0123456789abcdef"[number & 0xF];
        number >>= 4;
    } while (number != 0);
    return write(start, digits + sizeof digits - start);
}

PyObject *BytesBuilder::finish() {
    Py_ssize_t used = size();
    if (!buffer_) {
        return PyBytes_FromStringAndSize(nullptr, 0);
    }
    PyObject *result = buffer_.release();
    // Unused room is cut off here.
    if (used != PyBytes_GET_SIZE(result) && _PyBytes_Resize(&result, used) < 0) {
        return nullptr;
    }
    at_ = end_ = nullptr;
    return result;
}

}  // namespace skelvane
