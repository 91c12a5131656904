// The StreamedContent class: a body that comes in chunks from its data provider, passed
// through unchanged by get_parts() and stream().
#include "contents.h"

#include "errors.h"

#include <cstddef>

namespace skelvane::model {

// Wraps a provider callable and relays the chunks it yields. Each call of get_parts() or stream()
// makes a new asynchronous generator, and both run relay_chunks(), a state machine that awaits a
// chunk, yields it and asks for the next. The provider is called when the generator is first
// advanced, so its errors appear during iteration, not at the call. Native callers come through
// streamed_methods and may be sent to a Python override; the py_ wrappers go straight to the
// relay.
PyTypeObject *StreamedContent_type = nullptr;

namespace {

PyObject *streamed_get_parts(ContentObject *content, int skip_dispatch);
PyObject *streamed_stream(StreamedContentObject *self, int skip_dispatch);
extern const Method<streamed_get_parts, &StreamedContent_type> get_parts_spec;
extern const Method<streamed_stream, &StreamedContent_type> stream_spec;

StreamedContentObject *as_streamed(PyObject *self) { return reinterpret_cast<StreamedContentObject *>(self); }

// Holds what must survive a suspension, as the locals of relay_chunks() are gone after each await
// or yield. A Ref added here must be passed on in each_ref() too.
struct RelayState {
    // Set by relay(); it keeps the content alive for as long as the generator may still need its
    // provider.
    Ref content;
    Ref chunks;  // the provider's asynchronous iterator, once the body started
    template <typename F>
    void each_ref(F f) {
        f(content);
        f(chunks);
    }
};

// async def get_parts(self):  (and stream)
//     async for chunk in self.data_provider():
//         yield chunk
Step relay_chunks(Resumable &self, PyObject *sent) {
    RelayState &state = self.state<RelayState>();
    enum { kStart, kNext, kGot };
    // For a provider of two chunks the steps are kStart and kNext, kGot (yields the first), kNext,
    // kGot (yields the second), kNext, then kGot with a null sent, which finishes.
    switch (self.resume_point) {
    case kStart: {
        // A reference is held because the call can run Python code that replaces data_provider.
        Ref provider = Ref::borrow(as_streamed(state.content.get())->data_provider);
        Ref iterable = Ref::steal(PyObject_CallNoArgs(provider.get()));
        state.chunks = iterable ? async_iterator(iterable.get()) : nullptr;
        if (!state.chunks) {
            return Resumable::error(__LINE__);
        }
        // Falling through takes the first step on to the check of sent, so the first resume must
        // come with a value that is not null.
        [[fallthrough]];
    }
    case kNext:
        if (sent == nullptr) {
            return Resumable::error(__LINE__);  // thrown in at the yield
        }
        if (Ref next = next_awaitable(state.chunks.get())) {
            // Suspends here; the next step enters at kGot with the chunk in sent, or null if the
            // await raised.
            return self.await(kGot, std::move(next));
        }
        return Resumable::error(__LINE__);
    default:
        if (sent == nullptr) {
            // A null sent covers both the normal end of the iteration and a real failure, and only
            // the former may finish the generator quietly.
            return async_iteration_ended() ? Resumable::finish() : Resumable::error(__LINE__);
        }
        // sent is not owned by this step, so the yield gets a reference of its own. The chunk is
        // neither copied nor checked, and an empty one is passed on too.
        return self.yield(kNext, Ref::borrow(sent));
    }
}

const ResumableSpec get_parts_body = make_resumable_spec<RelayState>(ResumableKind::AsyncGenerator, "get_parts",
                                                                     __LINE__, relay_chunks, true);
const ResumableSpec stream_body = make_resumable_spec<RelayState>(ResumableKind::AsyncGenerator, "stream", __LINE__,
                                                                  relay_chunks, true);

PyObject *relay(const ResumableSpec &body, const FunctionSpec &method, StreamedContentObject *self) {
    PyObject *chunks = new_resumable<RelayState>(body, Ref::borrow(reinterpret_cast<PyObject *>(self)));
    return chunks != nullptr ? chunks : fail(method, __LINE__);
}

// Takes a ContentObject because it fills a slot of the base's method table; the cast holds as only
// StreamedContent's table contains it.
PyObject *streamed_get_parts(ContentObject *content, int skip_dispatch) {
    auto *self = reinterpret_cast<StreamedContentObject *>(content);
    if (auto result = overridden<PyObject *>(skip_dispatch, self, get_parts_spec)) {
        return *result;
    }
    return relay(get_parts_body, get_parts_spec, self);
}

PyObject *streamed_stream(StreamedContentObject *self, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, stream_spec)) {
        return *result;
    }
    return relay(stream_body, stream_spec, self);
}

const Method<streamed_get_parts, &StreamedContent_type> get_parts_spec{
    "get_parts", {.resumable = &get_parts_body, .doc = "The chunks of data_provider(), as an asynchronous generator."}};
const Method<streamed_stream, &StreamedContent_type> stream_spec{
    "stream", {.resumable = &stream_body, .doc = "The chunks of data_provider(), as an asynchronous generator."}};

PyObject *streamed_init(PyObject *self, PyObject *content_type, PyObject *data_provider, PyObject *data_length) {
    // Refused now: called only once the response has started, it could fail only then.
    if (!PyCallable_Check(data_provider)) {
        raise_argument_type("data_provider", "callable", data_provider);
        return nullptr;
    }
    long long length = PyLong_AsLongLong(data_length);
    if (length == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    set_content(self, content_type, Py_None, length);
    replace_field(as_streamed(self)->data_provider, data_provider);
    Py_RETURN_NONE;
}

const Method<streamed_init, &StreamedContent_type> init_spec{"__init__",
                                                             {{"content_type", Kind::Bytes},
                                                              annotated({"data_provider"}, "_Provider"),
                                                              optional(annotated({"data_length"}, "int"), &minus_one)}};

const Field fields[] = {
    annotated_field({"data_provider", offsetof(StreamedContentObject, data_provider), Kind::Any}, "_Provider"),
};

using Methods = MethodList<StreamedContentMethods, get_parts_spec, stream_spec>;

const ClassSpec streamed_content_class{
    .name = "StreamedContent",
    .doc = "A body that comes in chunks from data_provider(), an asynchronous generator function.",
    .basicsize = sizeof(StreamedContentObject),
    .fields = fields,
    .init = &init_spec,
    .methods = Methods::python_methods<>,
    .native_methods = &Methods::table,
    .type = &StreamedContent_type,
    .base = &content_class,
};

}  // namespace

bool ready_streamed_content_class() { return ready_class<streamed_content_class>(); }

}  // namespace skelvane::model
