// The Content class: a body with its content type and length, and get_parts(), which yields
// the body once.
#include "contents.h"

#include "errors.h"

#include <cstddef>

namespace skelvane::model {

PyTypeObject *Content_type = nullptr;

void set_content(PyObject *self, PyObject *type, PyObject *body, std::int64_t length) {
    replace_field(as_content(self)->type, type);
    replace_field(as_content(self)->body, body);
    as_content(self)->length = length;
}

bool set_whole_body(PyObject *self, PyObject *type, Ref body) {
    if (!body) {
        return false;
    }
    set_content(self, type, body.get(), PyBytes_GET_SIZE(body.get()));
    return true;
}

namespace {

extern const FunctionSpec get_parts_spec;

struct PartsState {
    Ref content;
    template <typename F>
    void each_ref(F f) {
        f(content);
    }
};

// async def get_parts(self): if self.body is not None: yield self.body
Step yield_body(Resumable &self, PyObject *) {
    if (self.resume_point != 0) {
        return Resumable::finish();
    }
    Ref body = Ref::borrow(as_content(self.state<PartsState>().content.get())->body);
    return body.get() == Py_None ? Resumable::finish() : self.yield(1, std::move(body));
}

const ResumableSpec parts_body =
    make_resumable_spec<PartsState>(ResumableKind::AsyncGenerator, "get_parts", __LINE__, yield_body);

PyObject *content_get_parts(ContentObject *self, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, get_parts_spec)) {
        return *result;
    }
    PyObject *parts = new_resumable<PartsState>(parts_body, Ref::borrow(reinterpret_cast<PyObject *>(self)));
    return parts != nullptr ? parts : fail(get_parts_spec, __LINE__);
}

PyObject *py_get_parts(PyObject *self, PyObject **) { return content_get_parts(as_content(self), 1); }

const FunctionSpec get_parts_spec{
    .sig = signature("get_parts"), .body = py_get_parts, .line = __LINE__,
    .doc = "The body as one part, as an asynchronous generator (none when the body is None).",
    .self_type = &Content_type, .resumable = &parts_body};

const Param init_params[] = {{"content_type", Kind::Bytes}, {"data"}};

// The byte count of a bytes-like body (bytes, bytearray, memoryview, subclasses too), the
// length its content-length header gives; -1 with TypeError for anything else: the length of
// a text counts characters, not the bytes that would be sent.
Py_ssize_t byte_count(PyObject *data) {
    if (PyBytes_Check(data)) {
        return PyBytes_GET_SIZE(data);
    }
    if (PyByteArray_Check(data)) {
        return PyByteArray_GET_SIZE(data);
    }
    if (PyMemoryView_Check(data)) {
        Py_buffer view;  // asked for, not read in place: a released view refuses
        if (PyObject_GetBuffer(data, &view, PyBUF_FULL_RO) < 0) {
            return -1;
        }
        Py_ssize_t count = view.len;
        PyBuffer_Release(&view);
        return count;
    }
    raise_argument_type("data", "bytes, bytearray or memoryview", data);
    return -1;
}

PyObject *content_init(PyObject *self, PyObject **args) {
    Py_ssize_t length = byte_count(args[1]);
    if (length < 0) {
        return nullptr;
    }
    set_content(self, args[0], args[1], length);
    Py_RETURN_NONE;
}

const FunctionSpec init_spec{.sig = signature("__init__", init_params), .body = content_init, .line = __LINE__,
                             .self_type = &Content_type};

const Field fields[] = {
    // Normally the bytes content type; the writers also take a str, so any object is kept.
    {"type", offsetof(ContentObject, type), FieldKind::Object},
    {"body", offsetof(ContentObject, body), FieldKind::Object},
    {"length", offsetof(ContentObject, length), FieldKind::Int64},
};

const FunctionSpec *const methods[] = {&get_parts_spec};

// <JSONContent application/json 17 bytes>
PyObject *content_repr(PyObject *self) {
    ReprText text(self);
    describe_content(text, as_content(self));
    return text.finish();
}

const PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void *>(content_repr)},
    {0, nullptr},
};

}  // namespace

const ContentMethods content_methods = {.get_parts = content_get_parts};

const ClassSpec content_class{
    .name = "Content",
    .doc = "A message body: its content type, the whole body and its length (negative: unknown).",
    .basicsize = sizeof(ContentObject),
    .fields = fields,
    .init = &init_spec,
    .methods = methods,
    .slots = slots,
    .native_methods = &content_methods,
    .type = &Content_type,
};

bool ready_content_class() { return ready_class<content_class>(); }

}  // namespace skelvane::model
