// ServerSentEvent and TextServerSentEvent: one event of an event stream, whose data payload
// is written by write_data(): compact JSON text, or the text itself.
#include "contents.h"

#include "errors.h"

#include <cstddef>

namespace skelvane::model {

namespace {

// Keeps the parts of an event in one object layout and turns its data into payload text on
// request. Both classes share the constructor body and the fields and differ in write_data(): one
// encodes data as JSON through json_bytes(), the other takes its str(). Native callers reach
// write_data() through the method tables, Python callers through the py_ wrappers, which skip the
// search for an override. The payload is computed at each call and not stored, so a later change
// of data shows in the next one.
PyTypeObject *ServerSentEvent_type = nullptr;
PyTypeObject *TextServerSentEvent_type = nullptr;

PyObject *json_write_data(ServerSentEventObject *self, int skip_dispatch);
PyObject *text_write_data(ServerSentEventObject *self, int skip_dispatch);
extern const Method<json_write_data, &ServerSentEvent_type> write_data_spec;
extern const Method<text_write_data, &TextServerSentEvent_type> text_write_data_spec;

PyObject *json_write_data(ServerSentEventObject *self, int skip_dispatch) {
    // An override's result is returned as it is, even a null one, without passing through fail().
    if (auto result = overridden<PyObject *>(skip_dispatch, self, write_data_spec)) {
        return *result;
    }
    Ref data = Ref::borrow(self->data);
    // The data {"a": 1} becomes the bytes {"a":1} and then a str of the same seven characters. If
    // the encoding fails, the decoding is skipped and the encoder's exception stands.
    Ref encoded = Ref::steal(json_bytes(data.get()));
    PyObject *text = encoded ? PyUnicode_FromEncodedObject(encoded.get(), "utf-8", nullptr) : nullptr;
    return text != nullptr ? text : fail(write_data_spec, __LINE__);
}

PyObject *text_write_data(ServerSentEventObject *self, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, text_write_data_spec)) {
        return *result;
    }
    // A reference is held during the call: str() can run a __str__ written in Python, which could
    // assign self.data and drop the last one.
    Ref data = Ref::borrow(self->data);
    // An exact str comes back as itself, and None becomes the text "None".
    PyObject *text = PyObject_Str(data.get());
    return text != nullptr ? text : fail(text_write_data_spec, __LINE__);
}

const Method<json_write_data, &ServerSentEvent_type> write_data_spec{
    "write_data", {.returns = "str", .doc = "The data payload: the compact JSON text of data."}};
const Method<text_write_data, &TextServerSentEvent_type> text_write_data_spec{
    "write_data", {.returns = "str", .doc = "The data payload: data as text."}};

PyObject *event_init(ServerSentEventObject *event, PyObject *data, PyObject *event_name, PyObject *id,
                     PyObject *retry_number, PyObject *comment) {
    int retry = PyLong_AsInt(retry_number);
    if (retry == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    replace_field(event->data, data);
    replace_field(event->event, event_name);
    replace_field(event->id, id);
    replace_field(event->comment, comment);
    event->retry = retry;
    Py_RETURN_NONE;
}

const Param init_params[] = {
    {"data"},
    optional({"event", Kind::Str}),
    optional({"id", Kind::Str}),
    optional(annotated({"retry"}, "int"), &minus_one),
    optional({"comment", Kind::Str}),
};
const Method<event_init, &ServerSentEvent_type> init_spec{"__init__", init_params};
const Method<event_init, &TextServerSentEvent_type> text_init_spec{"__init__", init_params};

const Field fields[] = {
    {"data", offsetof(ServerSentEventObject, data), Kind::Any},
    {"event", offsetof(ServerSentEventObject, event), Kind::Str},
    {"id", offsetof(ServerSentEventObject, id), Kind::Str},
    {"comment", offsetof(ServerSentEventObject, comment), Kind::Str},
    {"retry", offsetof(ServerSentEventObject, retry), Kind::Int},
};

using Methods = MethodList<ServerSentEventMethods, write_data_spec>;
using TextMethods = MethodList<ServerSentEventMethods, text_write_data_spec>;

const ClassSpec server_sent_event_class{
    .name = "ServerSentEvent",
    .doc = "One server-sent event: data (written as JSON text by write_data()), event, id, retry and comment.",
    .basicsize = sizeof(ServerSentEventObject),
    .fields = fields,
    .init = &init_spec,
    .methods = Methods::python_methods<>,
    .native_methods = &Methods::table,
    .type = &ServerSentEvent_type,
};

const ClassSpec text_server_sent_event_class{
    .name = "TextServerSentEvent",
    .doc = "A server-sent event whose data payload is the text of data itself.",
    .basicsize = sizeof(ServerSentEventObject),
    .fields = {},
    .init = &text_init_spec,
    .methods = TextMethods::python_methods<>,
    .native_methods = &TextMethods::table,
    .type = &TextServerSentEvent_type,
    .base = &server_sent_event_class,
};

}  // namespace

bool ready_server_sent_event_class() { return ready_class<server_sent_event_class>(); }
bool ready_text_server_sent_event_class() { return ready_class<text_server_sent_event_class>(); }

}  // namespace skelvane::model
