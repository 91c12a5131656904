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

const ResumableSpec parts_body = make_resumable_spec<PartsState>(ResumableKind::AsyncGenerator, "get_parts", __LINE__,
                                                                 yield_body);

}  // namespace

PyObject *content_get_parts(ContentObject *self, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, content_get_parts_spec)) {
        return *result;
    }
    PyObject *parts = new_resumable<PartsState>(parts_body, Ref::borrow(reinterpret_cast<PyObject *>(self)));
    return parts != nullptr ? parts : fail(content_get_parts_spec, __LINE__);
}

const Method<content_get_parts, &Content_type> content_get_parts_spec{
    "get_parts",
    {.resumable = &parts_body,
     .doc = "The body as one part, as an asynchronous generator (none when the body is None)."}};

namespace {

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

PyObject *content_init(PyObject *self, PyObject *content_type, PyObject *data) {
    Py_ssize_t length = byte_count(data);
    if (length < 0) {
        return nullptr;
    }
    set_content(self, content_type, data, length);
    Py_RETURN_NONE;
}

const Method<content_init, &Content_type> init_spec{"__init__",
                                                    {{"content_type", Kind::Bytes}, annotated({"data"}, "_Body")}};

const Field fields[] = {
    // Normally the bytes content type; the writers also take a str, so any object is kept.
    annotated_field({"type", offsetof(ContentObject, type), Kind::Any}, "bytes | None"),
    annotated_field({"body", offsetof(ContentObject, body), Kind::Any}, "_Body | None"),
    {"length", offsetof(ContentObject, length), Kind::Int64},
};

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

const ClassSpec content_class{
    .name = "Content",
    .doc = "A message body: its content type, the whole body and its length (negative: unknown).",
    .basicsize = sizeof(ContentObject),
    .fields = fields,
    .init = &init_spec,
    .methods = ContentMethodList::python_methods<>,
    .slots = slots,
    .native_methods = &ContentMethodList::table,
    .type = &Content_type,
};

bool ready_content_class() { return ready_class<content_class>(); }

}  // namespace skelvane::model
