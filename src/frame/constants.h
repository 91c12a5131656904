// Module constants: every text and bytes literal an operation uses, created once at import,
// identifiers interned, all pre-hashed.
#pragma once
#include "python.h"

#include <cstddef>

namespace skelvane {

class Constant {
public:
    enum class Type { Text, Bytes };

    // Declared at namespace scope; registers itself for creation at import.
    Constant(const char *text, Type type = Type::Text, std::size_t size = static_cast<std::size_t>(-1));
    Constant(const Constant &) = delete;
    Constant &operator=(const Constant &) = delete;

    PyObject *get() const noexcept { return object_; }  // borrowed, lives for the process
    operator PyObject *() const noexcept { return object_; }
    const char *text() const noexcept { return text_; }

    // Creates every registered constant; false with an exception set on failure.
    static bool create_all();

private:
    const char *text_;
    std::size_t size_;
    Type type_;
    PyObject *object_ = nullptr;
    Constant *next_;
};

// A bytes literal, e.g. `const BytesConstant slash("/");`.
class BytesConstant : public Constant {
public:
    template <std::size_t N>
    explicit BytesConstant(const char (&text)[N]) : Constant(text, Type::Bytes, N - 1) {}
};

}  // namespace skelvane
