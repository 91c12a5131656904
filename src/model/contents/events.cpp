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

// Declared ahead because of a circle: the write functions name their specs, and the specs point to
// wrappers that call those functions.
extern const FunctionSpec write_data_spec, text_write_data_spec;

ServerSentEventObject *as_event(PyObject *self) { return reinterpret_cast<ServerSentEventObject *>(self); }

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

// The 1 skips the search for an override. Without it, an override that calls super().write_data()
// would be found again from here and recurse without end.
PyObject *py_json_write_data(PyObject *self, PyObject **) { return json_write_data(as_event(self), 1); }
PyObject *py_text_write_data(PyObject *self, PyObject **) { return text_write_data(as_event(self), 1); }

const FunctionSpec write_data_spec{.sig = signature("write_data"), .body = py_json_write_data, .line = __LINE__,
                                   .doc = "The data payload: the compact JSON text of data.",
                                   .self_type = &ServerSentEvent_type};
const FunctionSpec text_write_data_spec{.sig = signature("write_data"), .body = py_text_write_data,
                                        .line = __LINE__, .doc = "The data payload: data as text.",
                                        .self_type = &TextServerSentEvent_type};

// The order fixes the indexes in event_init(): retry is args[3] and comment args[4], although the
// field table lists comment first.
const Param init_params[] = {
    {"data"},
    {"event", Kind::Str},
    {"id", Kind::Str},
    {"retry", Kind::Any, nullptr, &minus_one},
    {"comment", Kind::Str},
};

PyObject *event_init(PyObject *self, PyObject **args) {
    // Converted before anything is stored, so a bad retry leaves the event unchanged. As -1 is
    // both the default and the error result, only a pending exception tells them apart; 2147483648
    // does not fit a 32-bit int and raises OverflowError.
    int retry = PyLong_AsInt(args[3]);
    if (retry == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    ServerSentEventObject *event = as_event(self);
    // Python code may call __init__ again on the same object, so a slot can already hold a value.
    replace_field(event->data, args[0]);
    replace_field(event->event, args[1]);
    replace_field(event->id, args[2]);
    replace_field(event->comment, args[4]);
    event->retry = retry;
    Py_RETURN_NONE;
}

const FunctionSpec init_spec{.sig = signature("__init__", init_params, 1), .body = event_init, .line = __LINE__,
                             .self_type = &ServerSentEvent_type};
// The parameters and body are shared, but self_type names one class, so each class needs its own
// spec.
const FunctionSpec text_init_spec{.sig = signature("__init__", init_params, 1), .body = event_init,
                                  .line = __LINE__, .self_type = &TextServerSentEvent_type};

const Field fields[] = {
    {"data", offsetof(ServerSentEventObject, data), FieldKind::Object},
    {"event", offsetof(ServerSentEventObject, event), FieldKind::Str},
    {"id", offsetof(ServerSentEventObject, id), FieldKind::Str},
    {"comment", offsetof(ServerSentEventObject, comment), FieldKind::Str},
    {"retry", offsetof(ServerSentEventObject, retry), FieldKind::Int},
};

const FunctionSpec *const methods[] = {&write_data_spec};
const FunctionSpec *const text_methods[] = {&text_write_data_spec};

const ServerSentEventMethods event_methods = {.write_data = json_write_data};
const ServerSentEventMethods text_event_methods = {.write_data = text_write_data};

const ClassSpec server_sent_event_class{
    .name = "ServerSentEvent",
    .doc = "One server-sent event: data (written as JSON text by write_data()), event, id, retry and comment.",
    .basicsize = sizeof(ServerSentEventObject),
    .fields = fields,
    .init = &init_spec,
    .methods = methods,
    .native_methods = &event_methods,
    .type = &ServerSentEvent_type,
};

// It adds no fields and keeps the base's size, which is why as_event() and event_init() serve both
// classes.
const ClassSpec text_server_sent_event_class{
    .name = "TextServerSentEvent",
    .doc = "A server-sent event whose data payload is the text of data itself.",
    .basicsize = sizeof(ServerSentEventObject),
    .fields = {},
    .init = &text_init_spec,
    .methods = text_methods,
    .native_methods = &text_event_methods,
    .type = &TextServerSentEvent_type,
    .base = &server_sent_event_class,
};

}  // namespace

bool ready_server_sent_event_class() { return ready_class<server_sent_event_class>(); }
bool ready_text_server_sent_event_class() { return ready_class<text_server_sent_event_class>(); }

}  // namespace skelvane::model
