// Byte handling shared by the modules and the helper library: spans, word loads, ASCII letter
// case a word at a time, one digest of short keys, stack-first storage and the output builder
// of bytes objects.
#pragma once
#include "python.h"
#include "ref.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace skelvane {

// --- spans and words -----------------------------------------------------------------------

// A run of bytes inside an object that outlives it.
struct Span {
    const char *data;
    Py_ssize_t size;

    bool starts_with(char c) const { return size > 0 && data[0] == c; }
    bool ends_with(char c) const { return size > 0 && data[size - 1] == c; }
};

inline Span bytes_span(PyObject *bytes) { return {PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes)}; }

// Unaligned access through memcpy: compiles to a plain load or store and is defined for any address.
template <class Word>
inline Word load_word(const char *p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

template <class Word>
inline void store_word(char *p, Word word) {
    std::memcpy(p, &word, sizeof word);
}

// Up to eight bytes as one word, reading nothing beyond them: the first and last four (which
// overlap below eight), or the first, middle and last byte below four. Equal sizes and equal
// words mean equal bytes for sizes up to eight.
inline std::uint64_t short_word(const char *data, std::size_t size) {
    if (size >= 8) {
        return load_word<std::uint64_t>(data);
    }
    if (size >= 4) {
        return load_word<std::uint32_t>(data) | static_cast<std::uint64_t>(load_word<std::uint32_t>(data + size - 4))
                                                    << 32;
    }
    if (size == 0) {
        return 0;
    }
    auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])); };
    return byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16;
}

inline bool same_bytes(const char *a, const char *b, std::size_t size) {
    if (size >= 8) {
        for (std::size_t i = 0; i + 8 < size; i += 8) {
            if (load_word<std::uint64_t>(a + i) != load_word<std::uint64_t>(b + i)) {
                return false;
            }
        }
        return load_word<std::uint64_t>(a + size - 8) == load_word<std::uint64_t>(b + size - 8);
    }
    return short_word(a, size) == short_word(b, size);
}

// memcpy for short runs, inline: whole words, the last one overlapping.
inline void copy_bytes(char *out, const char *in, std::size_t size) {
    auto copy_ends = [&]<typename Word>(Word) {
        Word head;
        Word tail;
        std::memcpy(&head, in, sizeof head);
        std::memcpy(&tail, in + size - sizeof tail, sizeof tail);
        std::memcpy(out, &head, sizeof head);
        std::memcpy(out + size - sizeof tail, &tail, sizeof tail);
    };
    if (size > 16) {
        std::memcpy(out, in, size);
    } else if (size >= 8) {
        copy_ends(std::uint64_t{});
    } else if (size >= 4) {
        copy_ends(std::uint32_t{});
    } else if (size > 0) {
        out[0] = in[0];
        out[size / 2] = in[size / 2];
        out[size - 1] = in[size - 1];
    }
}

// --- ASCII letter case -------------------------------------------------------------------------

constexpr bool is_ascii_upper(char c) { return static_cast<unsigned char>(c - 'A') < 26; }
constexpr bool is_ascii_lower(char c) { return static_cast<unsigned char>(c - 'a') < 26; }
constexpr char to_ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c + 32) : c; }
constexpr char to_ascii_upper(char c) { return is_ascii_lower(c) ? static_cast<char>(c - 32) : c; }

// 0x80 in every byte of `word` that lies in First-Last (letters of one case), 0x00 in every
// other. The additions work on each byte's low seven bits, so no carry reaches the next byte,
// and a byte with its high bit set (0x80-0xFF) is dropped by `~word`. The result does not
// depend on the byte order of `Word`.
template <char First, char Last, class Word>
constexpr Word letter_mask(Word word) {
    constexpr Word ones = static_cast<Word>(~Word{0}) / 0xFF;
    constexpr Word high_bits = ones * 0x80;
    const Word low_bits = word & ~high_bits;
    const Word at_least_first = low_bits + ones * (0x80 - First);
    const Word beyond_last = low_bits + ones * (0x80 - Last - 1);
    return at_least_first & ~beyond_last & ~word & high_bits;
}

template <class Word>
constexpr Word upper_mask(Word word) {
    return letter_mask<'A', 'Z'>(word);
}

template <class Word>
constexpr Word lower_mask(Word word) {
    return letter_mask<'a', 'z'>(word);
}

// 0x80 >> 2 is 0x20, the distance from a capital to its small letter.
template <class Word>
constexpr Word to_lower_word(Word word) {
    return word | (upper_mask(word) >> 2);
}

template <class Word>
constexpr Word to_upper_word(Word word) {
    return word & ~(lower_mask(word) >> 2);
}

// Copies `len` bytes from `src` to `dst` in ASCII lowercase (bytes outside A-Z unchanged), a
// word at a time.
inline void lowercase_ascii(const char *src, char *dst, std::size_t len) {
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        store_word(dst + i, to_lower_word(load_word<std::uint64_t>(src + i)));
    }
    for (; i < len; ++i) {
        dst[i] = to_ascii_lower(src[i]);
    }
}

// Whether a-z occurs in the `size` bytes at `data`.
inline bool has_small_letter(const char *data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        if (lower_mask(load_word<std::uint64_t>(data + i)) != 0) {
            return true;
        }
    }
    return lower_mask(short_word(data + i, size - i)) != 0;
}

// True when `data` brought to ASCII lowercase equals `lowercase` (already lowercase, not
// folded), both `len` bytes long. Compares whole words; the last word overlaps its predecessor rather than falling back
// to single bytes, and nothing past `len` is read.
inline bool lowercase_equals(const char *data, const char *lowercase, std::size_t len) {
    if (len >= 8) {
        for (std::size_t i = 0; i + 8 < len; i += 8) {
            if (to_lower_word(load_word<std::uint64_t>(data + i)) != load_word<std::uint64_t>(lowercase + i)) {
                return false;
            }
        }
        const std::size_t last = len - 8;
        return to_lower_word(load_word<std::uint64_t>(data + last)) == load_word<std::uint64_t>(lowercase + last);
    }
    return to_lower_word(short_word(data, len)) == short_word(lowercase, len);
}

// True when `a` and `b`, both `len` bytes long, are equal once both are brought to ASCII
// lowercase (both folded).
inline bool equal_ignoring_case(const char *a, const char *b, std::size_t len) {
    if (len >= 8) {
        for (std::size_t i = 0; i + 8 < len; i += 8) {
            if (to_lower_word(load_word<std::uint64_t>(a + i)) != to_lower_word(load_word<std::uint64_t>(b + i))) {
                return false;
            }
        }
        const std::size_t last = len - 8;
        return to_lower_word(load_word<std::uint64_t>(a + last)) == to_lower_word(load_word<std::uint64_t>(b + last));
    }
    return to_lower_word(short_word(a, len)) == to_lower_word(short_word(b, len));
}

// --- HTTP field syntax ---------------------------------------------------------------------------

// tchar of RFC 9110: the characters of a token (a field name, a cookie name).
constexpr bool is_token_char(unsigned char c) {
    constexpr char kSymbols[] = "!#$%&'*+-.^_`|~";
    if ((c >= '0' && c <= '9') || is_ascii_lower(static_cast<char>(c)) || is_ascii_upper(static_cast<char>(c))) {
        return true;
    }
    for (char symbol : kSymbols) {
        if (symbol != '\0' && c == static_cast<unsigned char>(symbol)) {
            return true;
        }
    }
    return false;
}

inline constexpr struct TokenChars {
    bool table[256];
    constexpr TokenChars() : table() {
        for (int c = 0; c < 256; ++c) {
            table[c] = is_token_char(static_cast<unsigned char>(c));
        }
    }
} kTokenChars;

// One or more token characters.
inline bool is_token(Span text) {
    bool token = text.size > 0;
    for (Py_ssize_t i = 0; i < text.size; ++i) {
        token &= kTokenChars.table[static_cast<unsigned char>(text.data[i])];
    }
    return token;
}

// 0x80 in every byte of `word` that is a control character a field value must not hold: C0
// (0x00-0x1F) but HTAB, and DEL (0x7F). Bytes 0x80-0xFF (obs-text) are not controls here.
template <class Word>
constexpr Word control_mask(Word word) {
    return (letter_mask<'\x00', '\x1F'>(word) & ~letter_mask<'\t', '\t'>(word)) | letter_mask<'\x7F', '\x7F'>(word);
}

constexpr bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Whether `text` holds such a control character (CR, LF and NUL among them): a word at a time,
// the last word overlapping its predecessor, and nothing read beyond the text.
inline bool holds_control(Span text) {
    std::size_t size = static_cast<std::size_t>(text.size);
    if (size < 8) {
        bool found = false;
        for (std::size_t i = 0; i < size; ++i) {
            found |= is_control(static_cast<unsigned char>(text.data[i]));
        }
        return found;
    }
    for (std::size_t i = 0; i + 8 < size; i += 8) {
        if (control_mask(load_word<std::uint64_t>(text.data + i)) != 0) {
            return true;
        }
    }
    return control_mask(load_word<std::uint64_t>(text.data + size - 8)) != 0;
}

// --- the digest of a key -----------------------------------------------------------------------

// A key as tables compare it: two words that, for keys of up to 16 bytes, hold every byte (so
// such keys compare without touching their bytes), and a hash of all bytes.
struct KeyDigest {
    std::uint64_t hash;
    std::uint64_t head;
    std::uint64_t tail;
};

inline constexpr std::size_t kWordKeySize = 16;  // keys up to this size are held whole in their digest

inline std::uint64_t mix(std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
    return hash ^ (hash >> 31);
}

// The hash of a key of up to 16 bytes from its size, head and tail; longer keys mix in their
// middle words too.
inline std::uint64_t short_key_hash(std::size_t size, std::uint64_t head, std::uint64_t tail) {
    return mix(mix(size * 0x9E3779B97F4A7C15ull, head), tail);
}

// The digest of `size` bytes, reading nothing beyond them; with `Lower`, of their ASCII
// lowercase form. For equal sizes up to 16, equal head and tail mean equal bytes. The hash is
// left out when `Hashed` is false.
template <bool Lower = false, bool Hashed = true>
inline KeyDigest digest_of(const char *data, std::size_t size) {
    auto fold = [](std::uint64_t word) { return Lower ? to_lower_word(word) : word; };
    std::uint64_t head = fold(short_word(data, size));
    std::uint64_t tail = size > 8 ? fold(load_word<std::uint64_t>(data + size - 8)) : 0;
    if (!Hashed) {
        return {0, head, tail};
    }
    std::uint64_t hash = short_key_hash(size, head, tail);
    for (std::size_t i = 8; i + 8 < size; i += 8) {
        hash = mix(hash, fold(load_word<std::uint64_t>(data + i)));
    }
    return {hash, head, tail};
}

// --- stack-first storage -------------------------------------------------------------------------

// A vector kept in place up to `Inline` items, else in one block of the interpreter's memory.
// Growing moves the items: a caller that holds references to them reserves the greatest size
// first (reserve() then never moves them again).
template <typename T, std::size_t Inline>
class StackVector {
public:
    StackVector() = default;
    ~StackVector() {
        truncate(0);
        if (items_ != inline_items()) {
            PyMem_Free(items_);
        }
    }
    StackVector(const StackVector &) = delete;
    StackVector &operator=(const StackVector &) = delete;

    // Room for `capacity` items; false (MemoryError set) when the block could not be had.
    bool reserve(std::size_t capacity) { return capacity <= capacity_ || grow(capacity); }

    // Appends, growing when full; null (MemoryError set) when the block could not be had.
    template <typename... Args>
    T *emplace(Args &&...args) {
        if (size_ == capacity_ && !grow(capacity_ * 2)) {
            return nullptr;
        }
        return new (items_ + size_++) T{std::forward<Args>(args)...};
    }
    void pop() { items_[--size_].~T(); }
    void truncate(std::size_t size) {
        while (size_ > size) {
            pop();
        }
    }

    T &operator[](std::size_t index) { return items_[index]; }
    const T &operator[](std::size_t index) const { return items_[index]; }
    T &back() { return items_[size_ - 1]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *begin() { return items_; }
    T *end() { return items_ + size_; }

private:
    T *inline_items() { return std::launder(reinterpret_cast<T *>(storage_)); }

    [[gnu::noinline]] bool grow(std::size_t capacity) {
        auto *moved = static_cast<T *>(PyMem_Malloc(capacity * sizeof(T)));
        if (moved == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        for (std::size_t i = 0; i < size_; ++i) {
            new (moved + i) T(std::move(items_[i]));
            items_[i].~T();
        }
        if (items_ != inline_items()) {
            PyMem_Free(items_);
        }
        items_ = moved;
        capacity_ = capacity;
        return true;
    }

    alignas(T) unsigned char storage_[Inline * sizeof(T)];
    T *items_ = inline_items();
    std::size_t size_ = 0;
    std::size_t capacity_ = Inline;
};

// --- the output builder --------------------------------------------------------------------------

// Writes a new bytes object in place: sized first (the expected size given up front, or
// reserve()), then written once; a write beyond the room grows it out of line. Every write
// returns false (MemoryError set) when memory runs out; the bytes object is freed unless
// finish() hands it out.
class BytesBuilder {
public:
    explicit BytesBuilder(Py_ssize_t expected = 0) { reserve(expected); }

    bool reserve(Py_ssize_t room) { return end_ - at_ >= room || grow(room); }

    bool write(const char *data, Py_ssize_t size) {
        if (end_ - at_ < size && !grow(size)) {
            return false;
        }
        std::memcpy(at_, data, static_cast<std::size_t>(size));
        at_ += size;
        return true;
    }
    template <std::size_t N>
    bool write(const char (&text)[N]) {
        return write(text, N - 1);
    }
    bool write(Span span) { return write(span.data, span.size); }
    bool write_bytes(PyObject *bytes) { return write(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes)); }
    bool write_char(char c) { return write(&c, 1); }
    // A number in decimal (a sign when negative) or lowercase hexadecimal, without leading zeros.
    bool write_decimal(long long number);
    bool write_hex(std::size_t number);

    Py_ssize_t size() const { return buffer_ ? at_ - PyBytes_AS_STRING(buffer_.get()) : 0; }

    // The bytes written, as a new bytes object of exactly that size; null on failure.
    PyObject *finish();

private:
    [[gnu::noinline]] bool grow(Py_ssize_t room);

    Ref buffer_;
    char *at_ = nullptr;
    char *end_ = nullptr;
};

}  // namespace skelvane
