// Matching a path in one tree: the exact-path table first, then a depth-first walk of the nodes that
// prefers, at every level, the static child over the parameter child over the wildcard child, and
// backtracks across levels.
//
// The walk keeps its own stack of nodes instead of recursing, so neither a long path nor a deep
// tree reaches the native stack's limit. It reads the path segments as spans of the path bytes and
// keeps the captured values in a native list; the one params dict of the result is built at the
// end. A value is decoded when it is captured only if it holds a "%" (then `unquote`, Python code,
// must run in order); any other value is made into text only if it ends up in the result.
#include "bytes.h"
#include "dispatch.h"
#include "errors.h"
#include "key_index.h"
#include "module.h"
#include "patterns.h"
#include "routing.h"
#include "validators.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace skelvane::routing {

namespace {

const Constant match_name("match");
const Constant empty_text("");
const BytesConstant double_slash("//");
const BytesConstant slash("/");

// The positional keys of the first path segments, made once.
const Constant positional_keys[] = {
    {"_p_0"}, {"_p_1"}, {"_p_2"},  {"_p_3"},  {"_p_4"},  {"_p_5"},  {"_p_6"},  {"_p_7"},
    {"_p_8"}, {"_p_9"}, {"_p_10"}, {"_p_11"}, {"_p_12"}, {"_p_13"}, {"_p_14"}, {"_p_15"},
};

// "_p_" and the index of the path segment a parameter value came from.
Ref positional_key(Py_ssize_t index) {
    if (index < static_cast<Py_ssize_t>(std::size(positional_keys))) {
        return Ref::borrow(positional_keys[index]);
    }
    return Ref::steal(PyUnicode_FromFormat("_p_%zd", index));
}

bool is_ascii(Span text) {
    unsigned char high = 0;
    for (Py_ssize_t i = 0; i < text.size; ++i) {
        high |= static_cast<unsigned char>(text.data[i]);
    }
    return high < 0x80;
}

// The text of raw path bytes: UTF-8 with U+FFFD in place of invalid bytes. `traits` are those of
// the bytes the value comes from.
Ref decode_text(Span raw, const PathTraits &traits) {
    if (!traits.non_ascii || is_ascii(raw)) {
        Ref text = Ref::steal(PyUnicode_New(raw.size, 127));
        if (text) {
            copy_bytes(reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(text.get())), raw.data,
                       static_cast<std::size_t>(raw.size));
        }
        return text;
    }
    return Ref::steal(PyUnicode_DecodeUTF8(raw.data, raw.size, "replace"));
}

bool has_percent(Span raw, const PathTraits &traits) {
    return traits.percent && raw.size > 0 && std::memchr(raw.data, '%', static_cast<std::size_t>(raw.size));
}

// The text of a captured value: UTF-8 with U+FFFD for invalid bytes, passed to the module's
// `unquote` when it holds a "%".
Ref fast_unquote(Span raw, const PathTraits &traits) {
    Ref text = decode_text(raw, traits);
    if (!text || !has_percent(raw, traits)) {
        return text;
    }
    Ref result = call_unquote(text.get());
    if (result && !check_exact_or_none(result.get(), &PyUnicode_Type)) {
        return nullptr;
    }
    return result;
}

// A captured value. `text` holds it once decoded; a value without "%" keeps only its bytes until
// the result needs it, since decoding those runs no Python code.
struct Capture {
    Py_ssize_t position;  // the index of its path segment (the positional key)
    Span raw;
    Ref text;  // null until decoded
};

// Decodes a value that holds a "%" now, at its place in the walk.
bool decode(Capture &capture, const PathTraits &traits) {
    capture.text = fast_unquote(capture.raw, traits);
    return static_cast<bool>(capture.text);
}

Ref value_of(const Capture &capture, const PathTraits &traits) {
    if (capture.text) {
        return capture.text;
    }
    return decode_text(capture.raw, traits);
}

// The capture name of a wildcard, kept on the node that owns it.
Ref wildcard_key(RadixNodeObject *owner) {
    PyObject *name = owner->wildcard_name;
    return Ref::borrow(name != Py_None && PyUnicode_GET_LENGTH(name) > 0 ? name : tail_name.get());
}

Ref match_result(Ref route, Ref params) {
    Ref result = Ref::steal(PyTuple_New(2));
    if (result) {
        PyTuple_SET_ITEM(result.get(), 0, route.release());
        PyTuple_SET_ITEM(result.get(), 1, params.release());
    }
    return result;
}

// The segments of a request path: spans of the path bytes, which the caller keeps alive. A path
// without doubled or trailing slashes is its segments joined by single slashes, after at most
// one leading slash, so each segment is found from the end of the one before.
class PathSegments {
public:
    PathSegments(Span path, const PathTraits &traits) : path_(path), slash_map_(traits.slash_map), traits_(traits) {
        if (path.size < kMappedPathSize) {
            // The path may have lost a trailing slash; one stands just past its end, so that
            // every segment ends at a slash of the map.
            std::uint64_t end = std::uint64_t{1} << path.size;
            slash_map_ = (slash_map_ & (end - 1)) | end;
        }
    }

    const PathTraits &traits() const { return traits_; }
    // No path has more segments than this.
    Py_ssize_t capacity() const { return max_segments(path_.size); }

    // The first segment at or after byte `from`; false when the path ends there.
    bool segment_from(Py_ssize_t from, Span &segment) const {
        if (from >= path_.size) {
            return false;
        }
        Py_ssize_t size = path_.size < kMappedPathSize ? __builtin_ctzll(slash_map_ >> from)
                                                       : find_slash(path_.data + from, path_.size - from);
        segment = {path_.data + from, size};
        return true;
    }
    bool first(Span &segment) const { return segment_from(path_.starts_with('/') ? 1 : 0, segment); }
    bool next(Span current, Py_ssize_t, Span &segment) const {
        return segment_from(current.data + current.size + 1 - path_.data, segment);
    }

    Ref object_of(Span segment, Py_ssize_t) const {
        return Ref::steal(PyBytes_FromStringAndSize(segment.data, segment.size));
    }
    // The segments from `segment` on, joined by "/": the rest of the path itself.
    bool remainder(Span segment, Py_ssize_t, Span &out) {
        out = {segment.data, path_.data + path_.size - segment.data};
        return true;
    }

private:
    // The offset of the first slash in the `size` bytes at `at`, or `size`: eight bytes at a time,
    // the last eight overlapping what was seen (bytes of this path only are read).
    Py_ssize_t find_slash(const char *at, Py_ssize_t size) const {
        Py_ssize_t offset = 0;
        for (; offset + 8 <= size; offset += 8) {
            if (std::uint64_t slashes = slash_bytes(load_word<std::uint64_t>(at + offset))) {
                return offset + __builtin_ctzll(slashes) / 8;
            }
        }
        if (offset == size) {
            return size;
        }
        const char *last = at + size - 8;  // within the path: it has 64 bytes or more here
        unsigned seen = static_cast<unsigned>(at + offset - last);
        std::uint64_t slashes = slash_bytes(load_word<std::uint64_t>(last)) >> (8 * seen) << (8 * seen);
        return slashes != 0 ? (last - at) + __builtin_ctzll(slashes) / 8 : size;
    }

    // 0x80 in every byte of `word` that is a slash, 0 elsewhere (exact: no carry between bytes).
    static std::uint64_t slash_bytes(std::uint64_t word) {
        constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
        std::uint64_t zeroed = word ^ 0x2F2F2F2F2F2F2F2Full;
        return ~(((zeroed & low7) + low7) | zeroed | low7);
    }

    Span path_;
    std::uint64_t slash_map_;  // the slashes of paths shorter than 64 bytes, and one past their end
    PathTraits traits_;
};

// The segments of a list handed to _match_recursive, taken as they are at the call.
class ListSegments {
public:
    bool load(PyObject *segments) {
        if (segments == Py_None) {
            raise_no_len(Py_None);
            return false;
        }
        if (!check_exact_or_none(segments, &PyList_Type)) {
            return false;
        }
        items_ = Ref::steal(PyList_AsTuple(segments));
        joined_ = Ref::steal(PyList_New(0));
        if (!items_ || !joined_) {
            return false;
        }
        for (Py_ssize_t i = 0; i < count(); ++i) {
            PyObject *segment = item(i);
            if (!PyBytes_CheckExact(segment)) {
                if (segment == Py_None) {
                    raise_none_attribute("lower");
                } else {
                    raise_expected("bytes", segment);
                }
                return false;
            }
        }
        return true;
    }

    const PathTraits &traits() const { return traits_; }
    Py_ssize_t count() const { return PyTuple_GET_SIZE(items_.get()); }
    Py_ssize_t capacity() const { return count(); }

    bool at(Py_ssize_t index, Span &segment) const {
        if (index >= count()) {
            return false;
        }
        segment = bytes_span(item(index));
        return true;
    }
    bool next(Span, Py_ssize_t index, Span &segment) const { return at(index, segment); }

    Ref object_of(Span, Py_ssize_t index) const { return Ref::borrow(item(index)); }
    bool remainder(Span segment, Py_ssize_t index, Span &out) {
        if (index == count() - 1) {
            out = segment;
            return true;
        }
        Ref rest = Ref::steal(PyTuple_GetSlice(items_.get(), index, count()));
        Ref joined = rest ? Ref::steal(PyBytes_Join(slash, rest.get())) : nullptr;
        if (!joined || PyList_Append(joined_.get(), joined.get()) < 0) {
            return false;
        }
        out = bytes_span(joined.get());  // kept alive by joined_
        return true;
    }

private:
    PyObject *item(Py_ssize_t index) const { return PyTuple_GET_ITEM(items_.get(), index); }

    PathTraits traits_{false, true, true, 0};  // nothing is known of the items
    Ref items_;
    Ref joined_;
};

// One walk from a start node: the node being tried, with the path segment it is matched against
// and the alternative it is at, and below it a stack of the nodes on the way down to it.
//
// Until the walk first calls Python code, nothing can change the tree, so the walk borrows its
// nodes from it. Before the first call (a validator, `unquote`, a lookup that compares foreign
// keys), which may change or drop any part of the tree, the walk takes a reference to the node it
// is at and to every node on the stack, and from then on to every node it goes down to; it gives
// them back as it leaves them and when it ends.
template <typename Segments>
class Walker {
public:
    // `initial` is the params dict a native caller of _match_recursive starts with (null: none).
    Walker(Segments &segments, Py_ssize_t start, PyObject *initial)
        : segments_(segments), initial_(Ref::borrow(initial)),
          depth_(static_cast<std::size_t>(segments.capacity() - start + 1)) {}

    ~Walker() {
        if (pinned_) {
            for (Level &level : stack_) {
                Py_DECREF(level.node);
            }
            Py_XDECREF(at_.node);
        }
    }

    // (route, params) or None from `start` at the segment `index` (`segment`, or the end of the
    // path when `at_end`); null with an exception set.
    Ref run(PyObject *start, Py_ssize_t index, bool at_end, Span segment) {
        // Room for the deepest walk up front: the stacks never move what they hold.
        if (!stack_.reserve(depth_) || !captures_.reserve(depth_)) {
            return nullptr;
        }
        if (!is_node(start)) {
            raise_not_a_node(start, at_end ? "is_leaf" : "children");
            return nullptr;
        }
        if (at_end) {
            return end_of_path(start);
        }
        at_ = {start, segment, index, 0, Stage::Static};
        for (;;) {
            RadixNodeObject *node = as_node(at_.node);
            PyObject *child = nullptr;
            int found = 0;
            if (at_.stage == Stage::Static) {
                at_.stage = Stage::Param;
                found = static_child(node, at_.segment, child);
            }
            if (found == 0 && at_.stage == Stage::Param) {
                at_.stage = Stage::Wildcard;
                found = param_child(node, at_.segment, at_.index, child);
            }
            if (found < 0) {
                return nullptr;
            }
            if (found > 0) {
                Span next_segment;
                bool more = segments_.next(at_.segment, at_.index + 1, next_segment);
                if (!is_node(child)) {
                    raise_not_a_node(child, more ? "children" : "is_leaf");
                    return nullptr;
                }
                if (more) {
                    if (!descend(child, next_segment)) {
                        return nullptr;
                    }
                    continue;
                }
                // The end of the path: the child answers at once.
                Ref result = end_of_path(child);
                if (!result || result.get() != Py_None) {
                    return result;
                }
                captures_.truncate(at_.captures);
                continue;
            }
            Ref result = wildcard(node, at_.segment, at_.index);
            if (!result || result.get() != Py_None || stack_.empty()) {
                return result;
            }
            ascend();
        }
    }

private:
    enum class Stage : unsigned char { Static, Param, Wildcard };

    struct Level {
        PyObject *node;        // borrowed until the walk pins, owned after
        Span segment;          // the path segment this node is matched against
        Py_ssize_t index;      // its position among the segments
        std::size_t captures;  // captures held when the walk reached this node
        Stage stage;           // the next alternative to try
    };

    // False (MemoryError set) when the stack could not grow.
    bool descend(PyObject *child, Span segment) {
        if (stack_.emplace(at_) == nullptr) {
            return false;
        }
        if (pinned_) {
            Py_INCREF(child);
        }
        at_ = {child, segment, at_.index + 1, captures_.size(), Stage::Static};
        return true;
    }

    // Back to the parent, with the captures it had when the walk reached it.
    void ascend() {
        if (pinned_) {
            Py_DECREF(at_.node);
        }
        at_ = stack_.back();
        stack_.pop();
        captures_.truncate(at_.captures);
    }

    // Called before the walk runs Python code.
    void pin() {
        if (!pinned_) {
            for (Level &level : stack_) {
                Py_INCREF(level.node);
            }
            Py_XINCREF(at_.node);
            pinned_ = true;
        }
    }

    int static_child(RadixNodeObject *node, Span segment, PyObject *&child) {
        PyObject *children = node->children;
        if (children == Py_None) {
            raise_none_not_iterable();
            return -1;
        }
        if (const KeyIndex *table = ready_index(node->child_index, children)) {
            return probe_index(*table, segment, KeyForm::Lowercase, child);
        }
        if (PyDict_GET_SIZE(children) == 0) {
            return 0;
        }
        pin();  // the dict may have to be asked, and foreign keys compare through Python code
        Ref found;
        int status = index_lookup(node->child_index, children, segment, KeyForm::Lowercase, nullptr, found);
        child = found.get();  // the stack holds its nodes now, and this one is pushed or dropped at once
        held_ = std::move(found);
        return status;
    }

    int param_child(RadixNodeObject *node, Span segment, Py_ssize_t index, PyObject *&child) {
        PyObject *param = node->param_child;
        if (param == Py_None) {
            return 0;
        }
        PyObject *validator = as_node(param)->param_validator;
        if (validator != Py_None) {
            int accepted = known_validator_verdict(validator, segment);
            if (accepted < 0) {
                // Beware: the validator may change or drop any node; what the walk uses is held.
                pin();
                held_ = Ref::borrow(param);
                Ref held_validator = Ref::borrow(validator);
                Ref raw = segments_.object_of(segment, index);
                Ref answer = raw ? Ref::steal(PyObject_CallMethodOneArg(validator, match_name, raw.get())) : nullptr;
                accepted = answer ? PyObject_IsTrue(answer.get()) : -1;
                if (accepted < 0) {
                    return -1;
                }
            }
            if (!accepted) {
                return 0;
            }
        }
        Capture *capture = captures_.emplace(index, segment);
        if (capture == nullptr) {
            return -1;
        }
        if (has_percent(segment, segments_.traits())) {
            pin();
            held_ = Ref::borrow(param);
            if (!decode(*capture, segments_.traits())) {
                return -1;
            }
        }
        child = param;
        return 1;
    }

    Ref end_of_path(PyObject *end_node) {
        Ref held_node = Ref::borrow(end_node);
        RadixNodeObject *node = as_node(end_node);
        if (node->is_leaf && node->route != Py_None) {
            Ref route = Ref::borrow(node->route);
            Ref names = Ref::borrow(node->param_names);
            Py_ssize_t entries = count_entries();
            if (entries < 0) {
                return nullptr;
            }
            Ref params;
            if (names.get() != Py_None && entries > 0 && PyList_GET_SIZE(names.get()) == entries) {
                params = pair_names(names, nullptr);
            } else if (entries == 0) {
                params = none();
            } else if (captures_.empty()) {
                params = initial_;  // nothing captured: the caller's dict itself
            } else {
                params = params_dict(nullptr, nullptr);
            }
            return params ? match_result(std::move(route), std::move(params)) : nullptr;
        }
        if (node->wildcard_child == Py_None) {
            return none();
        }
        PyObject *route = as_node(node->wildcard_child)->route;
        if (route == Py_None || node->wildcard_suffix != Py_None) {
            return none();
        }
        Ref held_route = Ref::borrow(route);
        Capture empty{-1, {"", 0}, Ref::borrow(empty_text)};
        Ref params = params_dict(wildcard_key(node).get(), &empty);
        return params ? match_result(std::move(held_route), std::move(params)) : nullptr;
    }

    Ref wildcard(RadixNodeObject *node, Span segment, Py_ssize_t index) {
        if (node->wildcard_child == Py_None) {
            return none();
        }
        Ref held_node = Ref::borrow(as_object(node));
        Ref wildcard = Ref::borrow(node->wildcard_child);
        RadixNodeObject *end = as_node(wildcard.get());
        if (end->route == Py_None) {
            return none();
        }
        Span rest;
        if (!segments_.remainder(segment, index, rest)) {
            return nullptr;
        }
        PyObject *suffix = node->wildcard_suffix;
        if (suffix != Py_None) {
            Py_ssize_t size = PyBytes_GET_SIZE(suffix);
            if (size > rest.size || !lowercase_equals(rest.data + rest.size - size, PyBytes_AS_STRING(suffix),
                                                      static_cast<std::size_t>(size))) {
                return none();
            }
            rest.size -= size;
        }
        Capture remainder{-1, rest};
        if (has_percent(rest, segments_.traits())) {
            pin();
            if (!decode(remainder, segments_.traits())) {
                return nullptr;
            }
        }
        Ref names = Ref::borrow(end->param_names);
        Py_ssize_t entries = count_entries();
        if (entries < 0) {
            return nullptr;
        }
        Ref params;
        if (names.get() != Py_None && PyList_GET_SIZE(names.get()) > 0 && PyList_GET_SIZE(names.get()) == entries + 1) {
            params = pair_names(names, &remainder);
        } else {
            params = params_dict(wildcard_key(node).get(), &remainder);
        }
        return params ? match_result(Ref::borrow(end->route), std::move(params)) : nullptr;
    }

    // How many entries the params dict has: one per capture, plus a native caller's own.
    Py_ssize_t count_entries() {
        if (!initial_) {
            return static_cast<Py_ssize_t>(captures_.size());
        }
        Ref params = params_dict(nullptr, nullptr);
        return params ? PyDict_GET_SIZE(params.get()) : -1;
    }

    // The params dict: the caller's entries, the captures under their positional keys in order,
    // then `extra` under `extra_key` when given.
    Ref params_dict(PyObject *extra_key, const Capture *extra) {
        if (initial_) {
            pin();  // the caller's keys may compare through Python code
        }
        Ref params = Ref::steal(initial_ ? PyDict_Copy(initial_.get()) : PyDict_New());
        if (!params) {
            return nullptr;
        }
        for (const Capture &capture : captures_) {
            Ref key = positional_key(capture.position);
            Ref value = value_of(capture, segments_.traits());
            if (!key || !value || PyDict_SetItem(params.get(), key.get(), value.get()) < 0) {
                return nullptr;
            }
        }
        if (extra_key != nullptr) {
            Ref hold_key = Ref::borrow(extra_key);
            Ref value = value_of(*extra, segments_.traits());
            if (!value || PyDict_SetItem(params.get(), extra_key, value.get()) < 0) {
                return nullptr;
            }
        }
        return params;
    }

    // dict(zip(names, values)): the values of the params dict in order, then `extra` when given.
    Ref pair_names(const Ref &names, const Capture *extra) {
        Ref values;  // a native caller's entries come first: the values of the whole dict
        Py_ssize_t count = static_cast<Py_ssize_t>(captures_.size());
        if (initial_) {
            Ref params = params_dict(nullptr, nullptr);
            values = params ? Ref::steal(PyDict_Values(params.get())) : nullptr;
            if (!values) {
                return nullptr;
            }
            count = PyList_GET_SIZE(values.get());
        }
        Py_ssize_t total = count + (extra != nullptr ? 1 : 0);
        Ref paired = Ref::steal(PyDict_New());
        if (!paired) {
            return nullptr;
        }
        // The length is read at every step: hashing a name may run Python code that changes the list.
        for (Py_ssize_t i = 0; i < total && i < PyList_GET_SIZE(names.get()); ++i) {
            PyObject *name = PyList_GET_ITEM(names.get(), i);
            // Beware: a name of another type than str hashes through Python code, which may drop it.
            Ref held_name = PyUnicode_CheckExact(name) ? Ref() : Ref::borrow(name);
            Ref value = i == count ? value_of(*extra, segments_.traits())
                        : values   ? Ref::borrow(PyList_GET_ITEM(values.get(), i))
                                   : value_of(captures_[static_cast<std::size_t>(i)], segments_.traits());
            if (!value || PyDict_SetItem(paired.get(), name, value.get()) < 0) {
                return nullptr;
            }
        }
        return paired;
    }

    Segments &segments_;
    Ref initial_;
    std::size_t depth_;
    Level at_{};
    StackVector<Level, 24> stack_;
    StackVector<Capture, 24> captures_;
    bool pinned_ = false;
    Ref held_;  // a child found while pinned, until the walk goes down to it
};

// The root answers the empty path and b"/" by its own route, else by a wildcard's empty remainder.
Ref match_root(RadixTreeObject *self) {
    if (!is_node(self->root)) {
        raise_not_a_node(self->root, "route");
        return nullptr;
    }
    Ref root = Ref::borrow(self->root);
    RadixNodeObject *node = as_node(root.get());
    if (node->route != Py_None) {
        return match_result(Ref::borrow(node->route), none());
    }
    if (node->wildcard_child == Py_None || as_node(node->wildcard_child)->route == Py_None) {
        return none();
    }
    Ref route = Ref::borrow(as_node(node->wildcard_child)->route);
    Ref params = Ref::steal(PyDict_New());
    if (!params || PyDict_SetItem(params.get(), wildcard_key(node).get(), empty_text) < 0) {
        return nullptr;
    }
    return match_result(std::move(route), std::move(params));
}

// The route stored under `path` in the exact-path table, if any and not None. `path_object` is
// the path as a bytes object when there is one.
int lookup_static(RadixTreeObject *self, Span path, PyObject *path_object, Ref &route) {
    if (self->static_routes == Py_None) {
        raise_none_attribute("get");
        return -1;
    }
    int status = index_lookup(self->static_index, self->static_routes, path, KeyForm::AsGiven, path_object, route);
    return status < 0 ? -1 : (status > 0 && route.get() != Py_None);
}

[[gnu::cold]] void raise_bad_path(PyObject *path) {
    if (path == Py_None) {
        PySequence_Contains(path, double_slash);  // the interpreter's own message
    } else {
        raise_expected("bytes", path);
    }
}

Ref match_path(RadixTreeObject *self, PyObject *path) {
    if (!PyBytes_CheckExact(path)) {
        raise_bad_path(path);
        return nullptr;
    }
    Ref hold_path = Ref::borrow(path);
    Span whole = bytes_span(path);
    PathTraits traits = scan_path(whole);
    if (traits.double_slash) {
        return none();
    }
    Ref route;
    int found = lookup_static(self, whole, path, route);
    if (found != 0) {
        return found < 0 ? nullptr : match_result(std::move(route), none());
    }
    Span trimmed = whole;
    if (trimmed.size > 1 && trimmed.ends_with('/')) {
        --trimmed.size;  // at most one trailing slash is left after the doubled-slash test
        found = lookup_static(self, trimmed, nullptr, route);
        if (found != 0) {
            return found < 0 ? nullptr : match_result(std::move(route), none());
        }
    }
    if (trimmed.size == 0 || (trimmed.size == 1 && trimmed.data[0] == '/')) {
        return match_root(self);
    }
    PathSegments segments(trimmed, traits);
    Span first;
    bool at_end = !segments.first(first);
    Walker<PathSegments> walker(segments, 0, nullptr);
    return walker.run(self->root, 0, at_end, first);
}

}  // namespace

Ref call_unquote(PyObject *text) {
    Ref unquote = module_global(unquote_name);  // held: the call may rebind the module attribute
    return unquote ? Ref::steal(PyObject_CallOneArg(unquote.get(), text)) : nullptr;
}

PyObject *tree_match(RadixTreeObject *self, PyObject *path, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, match_spec, path)) {
        return *result;
    }
    Ref result = match_path(self, path);
    return result ? result.release() : fail(match_spec, __LINE__);
}

PyObject *tree_match_recursive(RadixTreeObject *, RadixNodeObject *current, PyObject *segments, Py_ssize_t index,
                               PyObject *params) {
    ListSegments list;
    if (!list.load(segments)) {
        return fail(tree_class, "_match_recursive", __LINE__);
    }
    if (index < 0 || index > list.count()) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return fail(tree_class, "_match_recursive", __LINE__);
    }
    if (params != nullptr && !check_exact_or_none(params, &PyDict_Type)) {
        return fail(tree_class, "_match_recursive", __LINE__);
    }
    bool has_entries = params != nullptr && params != Py_None && PyDict_GET_SIZE(params) > 0;
    Span first;
    bool at_end = !list.at(index, first);
    Walker<ListSegments> walker(list, index, has_entries ? params : nullptr);
    Ref result = walker.run(current != nullptr ? as_object(current) : Py_None, index, at_end, first);
    return result ? result.release() : fail(tree_class, "_match_recursive", __LINE__);
}

}  // namespace skelvane::routing
