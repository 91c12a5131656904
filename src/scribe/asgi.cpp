// send_asgi_response: a Response to an ASGI server's `send`, as an http.response.start message
// and the body in one or more http.response.body messages.
#include "errors.h"
#include "module.h"
#include "scribe.h"

namespace skelvane::scribe {

namespace {

const Constant type_key("type");
const Constant status_key("status");
const Constant headers_key("headers");
const Constant body_key("body");
const Constant more_body_key("more_body");
const Constant start_type("http.response.start");
const Constant body_type("http.response.body");
const Constant get_chunks_name("get_chunks");

// A new message dict of the given items, in order.
Ref message(std::initializer_list<std::pair<PyObject *, PyObject *>> items) {
    Ref dict = Ref::steal(PyDict_New());
    for (auto [key, value] : items) {
        if (!dict || PyDict_SetItem(dict.get(), key, value) < 0) {
            return nullptr;
        }
    }
    return dict;
}

// The response's own header list, passed as it is once every field in it is checked; an
// empty list when it has none (a status without body gets no content headers).
Ref start_message(ResponseObject *response, int status_code) {
    Ref headers = Ref::borrow(response->message._raw_headers);
    if (!check_asgi_headers(headers.get())) {
        return nullptr;
    }
    if (headers.get() == Py_None) {
        headers = Ref::steal(PyList_New(0));
        if (!headers) {
            return nullptr;
        }
    }
    Ref status = Ref::steal(PyLong_FromLong(status_code));
    return status ? message({{type_key, start_type}, {status_key, status.get()}, {headers_key, headers.get()}})
                  : nullptr;
}

Ref no_body_message() { return message({{type_key, body_type}, {body_key, empty_bytes}}); }

Ref body_message(PyObject *body, bool more_body) {
    return message({{type_key, body_type}, {body_key, body}, {more_body_key, more_body ? Py_True : Py_False}});
}

// A piece of a streamed or sliced body: exactly bytes, or None.
bool check_piece(PyObject *piece) { return check_exact_or_none(piece, &PyBytes_Type); }

bool is_empty_piece(PyObject *piece) { return piece == Py_None || PyBytes_GET_SIZE(piece) == 0; }

struct SendState {
    Ref response;
    Ref send;
    Ref content;
    Ref pieces;  // the asynchronous iterator of the parts, or the iterator of the slices
    bool no_body = false;  // the status carries no body, whatever the content
    template <typename F>
    void each_ref(F f) {
        f(response);
        f(send);
        f(content);
        f(pieces);
    }
};

enum SendPoint { kStart, kStartSent, kPartArrived, kPartSent, kSliceSent, kDone };

// Resumes at `point` once `send(message)` has been awaited.
Step send_then(Resumable &self, int point, Ref message) {
    SendState &s = self.state<SendState>();
    Ref awaitable = message ? Ref::steal(PyObject_CallOneArg(s.send.get(), message.get())) : nullptr;
    return awaitable ? self.await(point, std::move(awaitable)) : Resumable::error(__LINE__);
}

Step next_part(Resumable &self) {
    Ref next = next_awaitable(self.state<SendState>().pieces.get());
    return next ? self.await(kPartArrived, std::move(next)) : Resumable::error(__LINE__);
}

// After the last piece: the empty body that tells the server the response is complete.
Step closing(Resumable &self) { return send_then(self, kDone, body_message(empty_bytes, false)); }

Step next_slice(Resumable &self) {
    SendState &s = self.state<SendState>();
    while (Ref piece = Ref::steal(PyIter_Next(s.pieces.get()))) {
        if (!check_piece(piece.get())) {
            return Resumable::error(__LINE__);
        }
        if (!is_empty_piece(piece.get())) {
            return send_then(self, kSliceSent, body_message(piece.get(), true));
        }
    }
    return PyErr_Occurred() ? Resumable::error(__LINE__) : closing(self);
}

// The body, once the start message is out: none, streamed part by part, sliced, or whole.
Step send_body(Resumable &self) {
    SendState &s = self.state<SendState>();
    PyObject *content = s.content.get();
    int present = !s.no_body && content != Py_None ? PyObject_IsTrue(content) : 0;
    if (present <= 0) {
        return present < 0 ? Resumable::error(__LINE__) : send_then(self, kDone, no_body_message());
    }
    ContentObject *body = as_content(content);
    if (body->length < 0 || PyObject_TypeCheck(content, StreamedContent_type)) {
        Ref parts = Ref::steal(PyObject_CallMethodNoArgs(content, get_parts_name));
        s.pieces = parts ? async_iterator(parts.get()) : nullptr;
        return s.pieces ? next_part(self) : Resumable::error(__LINE__);
    }
    if (body->length > private_max_response_chunk_size) {
        Ref get_chunks = module_global(get_chunks_name);
        Ref slices = get_chunks ? Ref::steal(PyObject_CallOneArg(get_chunks.get(), Ref::borrow(body->body).get()))
                                : nullptr;
        s.pieces = slices ? Ref::steal(PyObject_GetIter(slices.get())) : nullptr;
        return s.pieces ? next_slice(self) : Resumable::error(__LINE__);
    }
    // A whole body of None goes out as an empty one: None is no ASGI body.
    Ref whole = body->body != Py_None ? Ref::borrow(body->body) : Ref::borrow(empty_bytes);
    return send_then(self, kDone, body_message(whole.get(), false));
}

Step send_step(Resumable &self, PyObject *sent) {
    SendState &s = self.state<SendState>();
    if (sent == nullptr && self.resume_point != kPartArrived) {
        return Resumable::error(__LINE__);  // raised by send, or thrown in while waiting on it
    }
    switch (self.resume_point) {
    case kStart: {
        if (s.response.get() == Py_None) {
            raise_none_attribute("content");
            return Resumable::error(__LINE__);
        }
        auto *response = reinterpret_cast<ResponseObject *>(s.response.get());
        if (!read_content(&response->message, s.content) || !set_headers_for_response_content(response, 0)) {
            return Resumable::error(__LINE__);
        }
        int status = response->status;  // read once: the status sent decides whether a body follows
        s.no_body = carries_no_body(status);
        return send_then(self, kStartSent, start_message(response, status));
    }
    case kStartSent: return send_body(self);
    case kPartArrived:
        if (sent == nullptr) {
            return async_iteration_ended() ? closing(self) : Resumable::error(__LINE__);
        }
        if (!check_piece(sent)) {
            return Resumable::error(__LINE__);
        }
        // An empty piece is not sent: "more_body" False would end the response there.
        return is_empty_piece(sent) ? next_part(self) : send_then(self, kPartSent, body_message(sent, true));
    case kPartSent: return next_part(self);
    case kSliceSent: return next_slice(self);
    default: return Resumable::finish();
    }
}

const ResumableSpec send_body_spec = make_resumable_spec<SendState>(ResumableKind::Coroutine, "send_asgi_response",
                                                                    __LINE__, send_step, true);

}  // namespace

PyObject *send_asgi_response(PyObject *response, PyObject *send) {
    return new_resumable<SendState>(send_body_spec, Ref::borrow(response), Ref::borrow(send));
}

const ModuleFunction<send_asgi_response> send_asgi_response_spec{
    "send_asgi_response", {response_param, {"send"}}, {.resumable = &send_body_spec}};

}  // namespace skelvane::scribe
