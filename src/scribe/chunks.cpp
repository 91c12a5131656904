// Bodies in pieces: the chunked transfer coding of a content's parts (write_chunks) and the
// fixed-size slices of a whole body (get_chunks).
#include "bytes.h"
#include "errors.h"
#include "scribe.h"

namespace skelvane::scribe {

namespace {

const BytesConstant last_chunk("0\r\n\r\n");

// A buffer view released with its holder.
struct BufferView {
    Py_buffer view{};
    bool held = false;
    ~BufferView() {
        if (held) {
            PyBuffer_Release(&view);
        }
    }
};

// The bytes of a part and their count: the part's own buffer. A part that is no bytes-like
// object fails as its len() does, or as appending it to bytes does.
bool part_bytes(PyObject *part, BufferView &buffer, Span &bytes) {
    if (PyBytes_CheckExact(part)) {
        bytes = bytes_span(part);
        return true;
    }
    if (PyObject_GetBuffer(part, &buffer.view, PyBUF_SIMPLE) == 0) {
        buffer.held = true;
        bytes = {static_cast<const char *>(buffer.view.buf), buffer.view.len};
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
        return false;
    }
    PyErr_Clear();
    if (PyObject_Size(part) >= 0) {
        PyErr_Format(PyExc_TypeError, "can't concat %.100s to bytes", Py_TYPE(part)->tp_name);
    }
    return false;
}

// One chunk: its size in bytes in lowercase hexadecimal, CR LF, the part, CR LF. An empty
// part makes no chunk (empty result, no exception): "0\r\n\r\n" would end the body.
Ref chunk_of(PyObject *part) {
    BufferView buffer;
    Span bytes;
    if (!part_bytes(part, buffer, bytes)) {
        return nullptr;
    }
    if (bytes.size == 0) {
        return none();
    }
    BytesBuilder out(2 * static_cast<Py_ssize_t>(sizeof(std::size_t)) + bytes.size + 4);
    if (!out.write_hex(static_cast<std::size_t>(bytes.size)) || !out.write("\r\n") || !out.write(bytes) ||
        !out.write("\r\n")) {
        return nullptr;
    }
    return Ref::steal(out.finish());
}

struct WriteChunksState {
    Ref content;
    Ref parts;  // the asynchronous iterator of content.get_parts()
    template <typename F>
    void each_ref(F f) {
        f(content);
        f(parts);
    }
};

enum WriteChunksPoint { kStart, kNextPart, kGotPart, kEnded };

Step write_chunks_step(Resumable &self, PyObject *sent) {
    WriteChunksState &s = self.state<WriteChunksState>();
    if (sent == nullptr && self.resume_point != kGotPart) {
        return Resumable::error(__LINE__);  // thrown in at a yield
    }
    switch (self.resume_point) {
    case kStart: {
        Ref parts = Ref::steal(PyObject_CallMethodNoArgs(s.content.get(), get_parts_name));
        s.parts = parts ? async_iterator(parts.get()) : nullptr;
        if (!s.parts) {
            return Resumable::error(__LINE__);
        }
        [[fallthrough]];
    }
    case kNextPart: {
        Ref next = next_awaitable(s.parts.get());
        return next ? self.await(kGotPart, std::move(next)) : Resumable::error(__LINE__);
    }
    case kGotPart: {
        if (sent == nullptr) {
            return async_iteration_ended() ? self.yield(kEnded, Ref::borrow(last_chunk)) : Resumable::error(__LINE__);
        }
        Ref chunk = chunk_of(sent);
        if (!chunk) {
            return Resumable::error(__LINE__);
        }
        if (chunk.get() == Py_None) {  // an empty part: on to the next one
            Ref next = next_awaitable(s.parts.get());
            return next ? self.await(kGotPart, std::move(next)) : Resumable::error(__LINE__);
        }
        return self.yield(kNextPart, std::move(chunk));
    }
    default: return Resumable::finish();
    }
}

const ResumableSpec write_chunks_body = make_resumable_spec<WriteChunksState>(
    ResumableKind::AsyncGenerator, "write_chunks", __LINE__, write_chunks_step, true);

struct GetChunksState {
    Ref data;
    Py_ssize_t offset = 0;
    template <typename F>
    void each_ref(F f) {
        f(data);
    }
};

enum GetChunksPoint { kSlicing, kLast, kDone };

Step get_chunks_step(Resumable &self, PyObject *) {
    GetChunksState &s = self.state<GetChunksState>();
    PyObject *data = s.data.get();
    if (self.resume_point == kSlicing) {
        if (data == Py_None) {
            raise_no_len(Py_None);
            return Resumable::error(__LINE__);
        }
        Py_ssize_t size = PyBytes_GET_SIZE(data);
        Py_ssize_t offset = s.offset;
        if (offset < size) {
            Py_ssize_t count = size - offset < kMaxResponseChunkSize ? size - offset : kMaxResponseChunkSize;
            s.offset = offset + count;
            // A slice of the whole object is the object itself, as slicing gives it.
            Ref slice = count == size ? Ref::borrow(data)
                                      : Ref::steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(data) + offset, count));
            return slice ? self.yield(kSlicing, std::move(slice)) : Resumable::error(__LINE__);
        }
        return self.yield(kLast, Ref::borrow(empty_bytes));
    }
    return Resumable::finish();
}

const ResumableSpec get_chunks_body = make_resumable_spec<GetChunksState>(ResumableKind::Generator, "get_chunks",
                                                                          __LINE__, get_chunks_step);

}  // namespace

PyObject *write_chunks(PyObject *http_content) {
    return new_resumable<WriteChunksState>(write_chunks_body, Ref::borrow(http_content));
}

PyObject *get_chunks(PyObject *data) { return new_resumable<GetChunksState>(get_chunks_body, Ref::borrow(data)); }

const ModuleFunction<write_chunks> write_chunks_spec{
    "write_chunks",
    {annotated({"http_content", Kind::Instance, &Content_type}, "Content")},
    {.resumable = &write_chunks_body,
     .returns = "AsyncIterator[bytes]",
     .doc = "\n    Writes chunks for transfer encoding. This method only works when using\n"
            "    `transfer-encoding: chunked`!\n    "}};
const ModuleFunction<get_chunks> get_chunks_spec{"get_chunks",
                                                 {annotated({"data", Kind::Bytes}, "bytes")},
                                                 {.resumable = &get_chunks_body, .returns = "Iterator[bytes]"}};

}  // namespace skelvane::scribe
