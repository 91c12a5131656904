// RSGI responses: the header pairs converted to the text the server takes, and the body in one
// protocol call, or streamed chunk by chunk to the transport the protocol opens. The server
// frames the body itself: a content-length or transfer-encoding the response holds is left
// out (it could only disagree with the body sent), and the protocol gets a header list of its
// own for every response.
#include "errors.h"
#include "module.h"
#include "scribe.h"

namespace skelvane::scribe {

namespace {

const Constant content_type_text("content-type");
const Constant response_empty_name("response_empty");
const Constant response_bytes_name("response_bytes");
const Constant response_str_name("response_str");
const Constant response_stream_name("response_stream");
const Constant send_bytes_name("send_bytes");
const Constant send_str_name("send_str");
const Constant stream_name("stream");
const Constant send_rsgi_stream_name("_send_rsgi_stream");

// A header name or value (or content type) as the server takes it: a well-known bytes text is
// the table's shared str (when a table is given), other bytes (a bytes subclass's content
// too) are decoded Latin-1, a str stays as it is, and anything else is converted with str().
Ref header_text(PyObject *item, PyObject *table) {
    if (PyBytes_CheckExact(item)) {
        PyObject *known = nullptr;
        int found = table != nullptr ? PyDict_GetItemRef(table, item, &known) : 0;
        if (found != 0) {
            return Ref::steal(known);
        }
        return Ref::steal(PyUnicode_DecodeLatin1(PyBytes_AS_STRING(item), PyBytes_GET_SIZE(item), nullptr));
    }
    if (PyUnicode_CheckExact(item)) {
        return Ref::borrow(item);
    }
    if (PyBytes_Check(item)) {
        return Ref::steal(PyUnicode_DecodeLatin1(PyBytes_AS_STRING(item), PyBytes_GET_SIZE(item), nullptr));
    }
    return Ref::steal(PyObject_Str(item));
}

// The shared ("content-type", text) pair of a common content type: exact bytes are matched
// natively (no hashing or comparing through the interpreter), anything else is looked up in
// the table, where only its equality with one of the bytes keys could find it. 1 with the
// pair in `pair`, 0, or -1 on failure (an unhashable type).
int common_type_pair(PyObject *type, Ref &pair) {
    if (PyBytes_CheckExact(type)) {
        pair = Ref::borrow(common_content_type_pair(bytes_span(type)));
        return pair ? 1 : 0;
    }
    PyObject *found = nullptr;
    int result = PyDict_GetItemRef(tables.static_headers_by_ct_bytes, type, &found);
    pair = Ref::steal(found);
    return result;
}

// The content type as text: a common one is the shared text of its pair, whatever the type's
// own type (the table has been asked).
Ref content_type_of(PyObject *type) {
    Ref pair;
    int common = common_type_pair(type, pair);
    if (common != 0) {
        return common > 0 ? Ref::borrow(PyTuple_GET_ITEM(pair.get(), 1)) : nullptr;
    }
    return header_text(type, nullptr);
}

Ref one_pair_list(PyObject *pair) {
    Ref list = Ref::steal(PyList_New(1));
    if (list) {
        PyList_SET_ITEM(list.get(), 0, Py_NewRef(pair));
    }
    return list;
}

// What a header name is to the writer, told by the text the server receives, regardless of
// ASCII case: the content type, a framing header (content-length, transfer-encoding) or any
// other.
enum class NameRole { Other, ContentType, Framing };

NameRole role_of(PyObject *name_text) {
    if (PyUnicode_KIND(name_text) != PyUnicode_1BYTE_KIND) {
        return NameRole::Other;
    }
    const char *chars = reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(name_text));
    auto named = [&]<std::size_t N>(const char (&lowercase)[N], NameRole role) {
        return lowercase_equals(chars, lowercase, N - 1) ? role : NameRole::Other;
    };
    switch (PyUnicode_GET_LENGTH(name_text)) {
    case sizeof "content-type" - 1: return named("content-type", NameRole::ContentType);
    case sizeof "content-length" - 1: return named("content-length", NameRole::Framing);
    case sizeof "transfer-encoding" - 1: return named("transfer-encoding", NameRole::Framing);
    default: return NameRole::Other;
    }
}

bool append_pair(PyObject *headers, PyObject *name, PyObject *value) {
    Ref pair = Ref::steal(PyTuple_Pack(2, name, value));
    return pair && PyList_Append(headers, pair.get()) == 0;
}

// ("content-type", the text of the content's type), checked, appended.
bool append_content_type(PyObject *headers, PyObject *type) {
    Ref text = content_type_of(type);
    return text && check_value_text(content_type_text, text.get()) &&
           append_pair(headers, content_type_text, text.get());
}

// The outbound header list, a new one for every response: the converted pairs, each checked,
// without the framing headers, and a content-type pair last unless one is among them (none
// for a status that carries no body). A response without headers of its own and with a common
// content type gets a new list of the prebuilt pair: the pair is shared, the list is not.
Ref outbound_headers(PyObject *raw_headers, PyObject *content, bool no_body) {
    // Held: hashing or comparing foreign objects may run code that replaces the field.
    Ref type = Ref::borrow(content != Py_None && !no_body ? as_content(content)->type : Py_None);
    if (raw_headers == Py_None || PyList_GET_SIZE(raw_headers) == 0) {
        Ref pair;
        int common = type.get() != Py_None ? common_type_pair(type.get(), pair) : 0;
        if (common != 0) {
            return common > 0 ? one_pair_list(pair.get()) : nullptr;
        }
        Ref headers = Ref::steal(PyList_New(0));
        return headers && (type.get() == Py_None || append_content_type(headers.get(), type.get())) ? headers : nullptr;
    }
    Ref headers = Ref::steal(PyList_New(0));
    if (!headers) {
        return nullptr;
    }
    Ref held = Ref::borrow(raw_headers);
    bool has_content_type = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(raw_headers); ++i) {
        Ref name;
        Ref value;
        bool read = pair_items(Ref::borrow(PyList_GET_ITEM(raw_headers, i)).get(), name, value);
        Ref name_text = read ? header_text(name.get(), tables.known_outbound_header_name_str) : nullptr;
        Ref value_text = name_text ? header_text(value.get(), tables.known_outbound_header_val_str) : nullptr;
        if (!value_text || !check_header_text(name_text.get(), value_text.get())) {
            return nullptr;
        }
        NameRole role = role_of(name_text.get());
        if (role == NameRole::Framing) {
            continue;
        }
        has_content_type |= role == NameRole::ContentType;
        if (!append_pair(headers.get(), name_text.get(), value_text.get())) {
            return nullptr;
        }
    }
    if (!has_content_type && type.get() != Py_None && !append_content_type(headers.get(), type.get())) {
        return nullptr;
    }
    return headers;
}

// target.<method>(arguments...), looked up now.
template <typename... Args>
Ref call_method(PyObject *target, PyObject *method, Args... args) {
    PyObject *argv[] = {target, args...};
    return Ref::steal(
        PyObject_VectorcallMethod(method, argv, (1 + sizeof...(Args)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// What send_rsgi_response_sync does once the headers are converted.
Ref send_whole_or_stream(ResponseObject *response, int status_code, PyObject *protocol, PyObject *headers,
                         PyObject *content) {
    Ref status = Ref::steal(PyLong_FromLong(status_code));
    if (!status) {
        return nullptr;
    }
    if (content == Py_None || carries_no_body(status_code)) {
        return call_method(protocol, response_empty_name, status.get(), headers) ? none() : nullptr;
    }
    Ref body = Ref::borrow(as_content(content)->body);
    if (body.get() == Py_None) {
        if (PyObject_TypeCheck(content, StreamedContent_type)) {
            Ref stream = module_global(send_rsgi_stream_name);
            PyObject *args[] = {reinterpret_cast<PyObject *>(response), protocol, headers, content};
            return stream ? Ref::steal(PyObject_Vectorcall(stream.get(), args, 4, nullptr)) : nullptr;
        }
        return call_method(protocol, response_empty_name, status.get(), headers) ? none() : nullptr;
    }
    Ref sent;
    if (PyUnicode_CheckExact(body.get())) {
        sent = call_method(protocol, response_str_name, status.get(), headers, body.get());
    } else if (Ref bytes = exact_bytes_of(body.get())) {
        sent = call_method(protocol, response_bytes_name, status.get(), headers, bytes.get());
    } else if (Ref text = PyErr_Occurred() ? nullptr : Ref::steal(PyObject_Str(body.get()))) {
        sent = call_method(protocol, response_str_name, status.get(), headers, text.get());
    }
    return sent ? none() : nullptr;
}

}  // namespace

Ref exact_bytes_of(PyObject *object) {
    if (PyBytes_CheckExact(object)) {
        return Ref::borrow(object);
    }
    if (PyBytes_Check(object) || PyByteArray_Check(object) || PyMemoryView_Check(object)) {
        return Ref::steal(PyBytes_FromObject(object));
    }
    return nullptr;
}

PyObject *send_rsgi_response_sync(ResponseObject *response, PyObject *protocol, int) {
    const FunctionSpec &self = send_rsgi_response_sync_spec;
    if (reinterpret_cast<PyObject *>(response) == Py_None) {
        raise_none_attribute("_raw_headers");
        return fail(self, __LINE__);
    }
    Ref hold = Ref::borrow(reinterpret_cast<PyObject *>(response));
    Ref raw_headers = Ref::borrow(response->message._raw_headers);
    Ref content;
    if (!check_exact_or_none(raw_headers.get(), &PyList_Type) || !read_content(&response->message, content)) {
        return fail(self, __LINE__);
    }
    int status = response->status;  // read once: the status sent decides whether a body follows
    Ref headers = outbound_headers(raw_headers.get(), content.get(), carries_no_body(status));
    Ref result = headers ? send_whole_or_stream(response, status, protocol, headers.get(), content.get()) : nullptr;
    return result ? result.release() : fail(self, __LINE__);
}

namespace {

struct StreamState {
    Ref response;
    Ref protocol;
    Ref headers;
    Ref content;
    Ref transport;
    Ref chunks;  // the asynchronous iterator of content.stream()
    template <typename F>
    void each_ref(F f) {
        f(response);
        f(protocol);
        f(headers);
        f(content);
        f(transport);
        f(chunks);
    }
};

enum StreamPoint { kStart, kOpened, kChunkArrived, kChunkSent, kDone };

Step next_chunk(Resumable &self) {
    Ref next = next_awaitable(self.state<StreamState>().chunks.get());
    return next ? self.await(kChunkArrived, std::move(next)) : Resumable::error(__LINE__);
}

// The stream is open: iterate content.stream().
Step start_streaming(Resumable &self, Ref transport) {
    StreamState &s = self.state<StreamState>();
    s.transport = std::move(transport);
    Ref stream = Ref::steal(PyObject_CallMethodNoArgs(s.content.get(), stream_name));
    s.chunks = stream ? async_iterator(stream.get()) : nullptr;
    return s.chunks ? next_chunk(self) : Resumable::error(__LINE__);
}

// A chunk to the transport: bytes-like ones through send_bytes, the rest as text.
Step send_chunk(Resumable &self, PyObject *chunk) {
    PyObject *transport = self.state<StreamState>().transport.get();
    int truth = PyObject_IsTrue(chunk);
    if (truth <= 0) {
        return truth < 0 ? Resumable::error(__LINE__) : next_chunk(self);
    }
    Ref sent;
    if (PyUnicode_CheckExact(chunk)) {
        sent = call_method(transport, send_str_name, chunk);
    } else if (Ref bytes = exact_bytes_of(chunk)) {
        sent = call_method(transport, send_bytes_name, bytes.get());
    } else if (Ref text = PyErr_Occurred() ? nullptr : Ref::steal(PyObject_Str(chunk))) {
        sent = call_method(transport, send_str_name, text.get());
    }
    return sent ? self.await(kChunkSent, std::move(sent)) : Resumable::error(__LINE__);
}

Step stream_step(Resumable &self, PyObject *sent) {
    StreamState &s = self.state<StreamState>();
    if (sent == nullptr && self.resume_point != kChunkArrived) {
        return Resumable::error(__LINE__);
    }
    switch (self.resume_point) {
    case kStart: {
        if (s.response.get() == Py_None) {
            raise_none_attribute("status");
            return Resumable::error(__LINE__);
        }
        Ref status = Ref::steal(PyLong_FromLong(reinterpret_cast<ResponseObject *>(s.response.get())->status));
        Ref transport = status ? call_method(s.protocol.get(), response_stream_name, status.get(), s.headers.get())
                               : nullptr;
        if (!transport) {
            return Resumable::error(__LINE__);
        }
        // The protocol may give the transport itself, or an awaitable of it.
        if (is_awaitable(transport.get())) {
            return self.await(kOpened, std::move(transport));
        }
        return start_streaming(self, std::move(transport));
    }
    case kOpened: return start_streaming(self, Ref::borrow(sent));
    case kChunkArrived:
        if (sent == nullptr) {
            return async_iteration_ended() ? Resumable::finish() : Resumable::error(__LINE__);
        }
        return send_chunk(self, sent);
    case kChunkSent: return next_chunk(self);
    default: return Resumable::finish();
    }
}

const ResumableSpec stream_body = make_resumable_spec<StreamState>(ResumableKind::Coroutine, "_send_rsgi_stream",
                                                                   __LINE__, stream_step, true);

struct SendState {
    Ref response;
    Ref protocol;
    template <typename F>
    void each_ref(F f) {
        f(response);
        f(protocol);
    }
};

// Sends at once what can go whole; awaits the stream only for a streamed body.
Step send_step(Resumable &self, PyObject *) {
    if (self.resume_point != 0) {
        return Resumable::finish();
    }
    SendState &s = self.state<SendState>();
    Ref stream = Ref::steal(
        send_rsgi_response_sync(reinterpret_cast<ResponseObject *>(s.response.get()), s.protocol.get(), 0));
    if (!stream) {
        return Resumable::error(__LINE__);
    }
    return stream.get() == Py_None ? Resumable::finish() : self.await(1, std::move(stream));
}

const ResumableSpec send_body = make_resumable_spec<SendState>(ResumableKind::Coroutine, "send_rsgi_response", __LINE__,
                                                               send_step);

}  // namespace

PyObject *send_rsgi_stream(PyObject *response, PyObject *protocol, PyObject *headers, PyObject *content) {
    return new_resumable<StreamState>(stream_body, Ref::borrow(response), Ref::borrow(protocol), Ref::borrow(headers),
                                      Ref::borrow(content));
}

PyObject *send_rsgi_response(PyObject *response, PyObject *protocol) {
    return new_resumable<SendState>(send_body, Ref::borrow(response), Ref::borrow(protocol));
}

const ModuleFunction<send_rsgi_response_sync> send_rsgi_response_sync_spec{
    "send_rsgi_response_sync", {response_param, {"protocol"}}, {.returns = "Coroutine[Any, Any, None] | None"}};
const ModuleFunction<send_rsgi_stream> send_rsgi_stream_spec{
    "_send_rsgi_stream",
    {{"response", Kind::Instance, &Response_type},
     {"protocol"},
     annotated({"headers", Kind::List}, "list[tuple[str, str]] | None"),
     annotated({"content", Kind::Instance, &StreamedContent_type}, "StreamedContent")},
    {.resumable = &stream_body}};
const ModuleFunction<send_rsgi_response> send_rsgi_response_spec{
    "send_rsgi_response", {response_param, {"protocol"}}, {.resumable = &send_body}};

}  // namespace skelvane::scribe
