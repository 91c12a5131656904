// A fixed list of texts behind a perfect hash built at compile time, answering with shared bytes made on first use.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "bytes.h"

namespace skelvane::core {

enum class Match { exact, ignoring_case };

// Stops the compilation of a table that cannot be built: a call to this function is no constant expression, so the
// compiler reports it, with its message, where the table is built.
inline void invalid_table(const char *why) { static_cast<void>(why); }

// Length and six bytes (two at each end, two inside) packed into one integer; `len` must be at least 2. Ignoring case,
// each byte is folded with | 0x20, which joins the two cases of a letter (and a few non-letters with one another,
// which only costs a failed comparison).
template <Match mode>
constexpr std::uint64_t probe_key(const char *text, std::size_t len) {
    const auto at = [text](std::size_t i) -> std::uint64_t {
        const auto byte = static_cast<unsigned char>(text[i]);
        return mode == Match::ignoring_case ? (byte | 0x20u) : byte;
    };
    return len ^
           (at(0) << 8 | at(1) << 16 | at(len / 3) << 24 | at(len / 2) << 32 | at(len - 2) << 40 | at(len - 1) << 48);
}

// A lookup costs a length check, one multiplication, one slot and one comparison with the single candidate; no
// allocation and no Python object is touched until the answer is known.
template <Match mode, std::size_t count>
class KnownBytes {
    static_assert(count > 0 && count < 256, "a slot holds an entry index + 1 in one byte");

public:
    consteval explicit KnownBytes(const std::array<std::string_view, count> &texts) : texts_(texts) {
        check_texts();
        choose_multiplier();
    }

    // Borrowed reference to the shared object of the entry matching `data`, or null. Never leaves an exception set.
    PyObject *find(const char *data, std::size_t len) {
        if (len < min_len_ || len > max_len_) {
            return nullptr;
        }
        const std::uint8_t entry = slots_[slot_of(probe_key<mode>(data, len))];
        if (entry == 0) {
            return nullptr;
        }
        const std::size_t index = entry - 1;
        const std::string_view text = texts_[index];
        if (text.size() != len || !same_text(data, text.data(), len)) {
            return nullptr;
        }
        PyObject *object = objects_[index];
        return object != nullptr ? object : create_object(index);
    }

private:
    // Between N²/8 and N²/4 slots: a random multiplier is then collision-free with odds of about e^-4 or better, so
    // the search below ends after a few dozen tries.
    static constexpr unsigned slot_bits = std::max(4u, static_cast<unsigned>(std::bit_width(count *count / 8)));

    static bool same_text(const char *data, const char *text, std::size_t len) {
        if constexpr (mode == Match::ignoring_case) {
            return lowercase_equals(data, text, len);
        } else {
            return std::memcmp(data, text, len) == 0;
        }
    }

    constexpr std::size_t slot_of(std::uint64_t key) const {
        return static_cast<std::size_t>((key * multiplier_) >> (64 - slot_bits));
    }

    // Made at first use with the interpreter lock held, then kept for the life of the process. A failed allocation
    // is not reported: the caller simply goes on with its own bytes.
    [[gnu::noinline]] PyObject *create_object(std::size_t index) {
        const std::string_view text = texts_[index];
        PyObject *object = PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
        if (object == nullptr) {
            PyErr_Clear();
        }
        objects_[index] = object;
        return object;
    }

    consteval void check_texts() {
        min_len_ = texts_[0].size();
        max_len_ = texts_[0].size();
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view text = texts_[i];
            if (text.size() < 2) {
                invalid_table("a text shorter than two bytes cannot be probed");
            }
            if (mode == Match::ignoring_case && std::ranges::any_of(text, is_ascii_upper)) {
                invalid_table("texts matched ignoring case are listed in lowercase");
            }
            min_len_ = std::min(min_len_, text.size());
            max_len_ = std::max(max_len_, text.size());
            for (std::size_t j = 0; j < i; ++j) {
                if (probe_key<mode>(text.data(), text.size()) == probe_key<mode>(texts_[j].data(), texts_[j].size())) {
                    invalid_table("two texts share a probe key: a duplicate, or alike at every probed position");
                }
            }
        }
    }

    // Tries odd multipliers from a fixed pseudo-random sequence (splitmix64) until every text has a slot of its own.
    consteval void choose_multiplier() {
        std::uint64_t state = 0;
        for (int attempt = 0; attempt < 100000; ++attempt) {
            state += 0x9E3779B97F4A7C15u;
            std::uint64_t mixed = state;
            mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
            mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
            multiplier_ = (mixed ^ (mixed >> 31)) | 1;
            if (fill_slots()) {
                return;
            }
        }
        invalid_table("no collision-free multiplier found: enlarge the slot table");
    }

    consteval bool fill_slots() {
        slots_.fill(0);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t &slot = slots_[slot_of(probe_key<mode>(texts_[i].data(), texts_[i].size()))];
            if (slot != 0) {
                return false;
            }
            slot = static_cast<std::uint8_t>(i + 1);
        }
        return true;
    }

    std::array<std::string_view, count> texts_;
    std::array<std::uint8_t, std::size_t{1} << slot_bits> slots_{};  // entry index + 1; 0 for no entry
    std::array<PyObject *, count> objects_{};  // owned, never released; null until first use
    std::uint64_t multiplier_ = 0;
    std::size_t min_len_ = 0;
    std::size_t max_len_ = 0;
};

}  // namespace skelvane::core
