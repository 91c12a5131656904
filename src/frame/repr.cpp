// The text of a repr, built without running any code of the values it shows.
#include "repr.h"

#include "ref.h"

#include <cinttypes>
#include <cstdio>

namespace skelvane {

namespace {

// A long path or name is cut short: a repr identifies, it does not dump.
constexpr Py_ssize_t kMaxShown = 100;

}  // namespace

ReprText::ReprText(PyObject *self) : writer_(PyUnicodeWriter_Create(0)) {
    // failed_ latches the first failure: each later write tests it before touching the writer, so
    // calls can be chained and only finish() reports the error.
    failed_ = writer_ == nullptr;
    write_ascii("<");
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    failed_ = failed_ || !name || PyUnicodeWriter_WriteStr(writer_, name.get()) < 0;
}

// Discards only a writer that finish() has not already consumed.
ReprText::~ReprText() {
    if (writer_ != nullptr) {
        PyUnicodeWriter_Discard(writer_);
    }
}

void ReprText::write_ascii(const char *text) { failed_ = failed_ || PyUnicodeWriter_WriteASCII(writer_, text, -1) < 0; }

void ReprText::add(const char *literal) {
    write_ascii(" ");
    write_ascii(literal);
}

// The characters of a str or bytes, each printable one as it is and the others escaped.
void ReprText::write_text(PyObject *value) {
    bool is_bytes = PyBytes_Check(value);
    Py_ssize_t size = is_bytes ? PyBytes_GET_SIZE(value) : PyUnicode_GET_LENGTH(value);
    Py_ssize_t shown = size > kMaxShown ? kMaxShown : size;
    for (Py_ssize_t i = 0; i < shown && !failed_; ++i) {
        // Through unsigned char a byte such as 0xe9 becomes 233, not a negative number that would
        // turn into a huge code point.
        Py_UCS4 c = is_bytes ? static_cast<unsigned char>(PyBytes_AS_STRING(value)[i]) : PyUnicode_READ_CHAR(value, i);
        bool plain = c >= 0x20 && c < 0x7f;
        if (!plain && !is_bytes && c >= 0xa0) {
            plain = Py_UNICODE_ISPRINTABLE(c);
        }
        if (plain) {
            failed_ = PyUnicodeWriter_WriteChar(writer_, c) < 0;
            continue;
        }
        char escaped[12];
        if (c < 0x100) {
            std::snprintf(escaped, sizeof escaped, "\\x%02" PRIx32, static_cast<std::uint32_t>(c));
        } else if (c < 0x10000) {
            std::snprintf(escaped, sizeof escaped, "\\u%04" PRIx32, static_cast<std::uint32_t>(c));
        } else {
            std::snprintf(escaped, sizeof escaped, "\\U%08" PRIx32, static_cast<std::uint32_t>(c));
        }
        write_ascii(escaped);
    }
    if (shown < size) {
        write_ascii("...");
    }
}

void ReprText::add_value(const char *label, PyObject *value) {
    add(label);
    if (failed_) {
        return;
    }
    if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        write_text(value);
        return;
    }
    // Exact ints only: True shows as "(bool)". An int beyond 64 bits sets overflow without raising
    // and falls through to "(int)".
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow == 0) {
            char digits[24];
            std::snprintf(digits, sizeof digits, "%lld", number);
            write_ascii(digits);
            return;
        }
    }
    write_ascii(value == Py_None ? "None" : "(");
    if (value != Py_None) {
        Ref name = Ref::steal(PyType_GetName(Py_TYPE(value)));
        failed_ = failed_ || !name || PyUnicodeWriter_WriteStr(writer_, name.get()) < 0;
        write_ascii(")");
    }
}

void ReprText::add_number(const char *label, std::int64_t number, const char *unit) {
    // A 64-bit number takes up to 20 characters, so label and unit fit whole while they have at
    // most 27 together; snprintf cuts anything longer.
    char text[48];
    std::snprintf(text, sizeof text, "%s%" PRId64 "%s", label, number, unit);
    add(text);
}

PyObject *ReprText::finish() {
    write_ascii(">");
    if (failed_) {
        return nullptr;
    }
    // Finishing destroys the writer even when it fails, so the pointer is dropped to keep the
    // destructor from discarding it again.
    PyObject *text = PyUnicodeWriter_Finish(writer_);
    writer_ = nullptr;
    return text;
}

}  // namespace skelvane
