// The text of a repr: "<ClassName part part ...>". It is built from field values without
// running any of their code (no __repr__, __str__ or __format__ of theirs), so a repr shows
// something for any value a field can hold, also in a subclass or after a wrong assignment.
#pragma once
#include "python.h"

#include <cstdint>

namespace skelvane {

class ReprText {
public:
    // Starts the text with "<" and the name of the object's class (a subclass shows its own).
    explicit ReprText(PyObject *self);
    ~ReprText();
    ReprText(const ReprText &) = delete;
    ReprText &operator=(const ReprText &) = delete;

    // " " and an ASCII literal.
    void add(const char *literal);
    // " ", the label (e.g. "path=", may be empty) and the value: the characters of a str or
    // bytes (a subclass's too) with control characters and bytes past ASCII escaped and a long
    // text cut short, the digits of an int, or the name of any other type in parentheses.
    void add_value(const char *label, PyObject *value);
    void add_number(const char *label, std::int64_t number, const char *unit = "");

    // The finished text with ">" (a new reference), or null with an exception set (memory).
    PyObject *finish();

private:
    void write_ascii(const char *text);
    void write_text(PyObject *value);
    PyUnicodeWriter *writer_;
    bool failed_ = false;
};

}  // namespace skelvane
