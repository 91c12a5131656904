// The Message class: its fields, construction, the native method table, and what a message
// says about its content.
#include "bytes.h"
#include "constants.h"
#include "errors.h"
#include "imports.h"
#include "messages.h"

#include <cstddef>

namespace skelvane::model {

// Implements what a message can say about its body and content type, and describes the class to
// Python. The declares_ methods share one path: test_media_type asks message_content_type, which
// prefers the header over the content's own type, and the bare media type then goes to a test.
// Methods taking skip_dispatch first let an override answer, and run their native body only when
// there is none. A missing content is None, not null, and the code tests for that before casting
// to ContentObject.
PyTypeObject *Message_type = nullptr;
PyTypeObject *Content_type = nullptr;

namespace {

const BytesConstant content_type_name("content-type");
const BytesConstant application_json("application/json");
const BytesConstant application_xml("application/xml");
const BytesConstant text_xml("text/xml");

// Both fields are replaced, so calling __init__ again on a message discards its earlier headers
// and content.
PyObject *message_init(MessageObject *self, PyObject *headers, PyObject *content) {
    replace_field(self->_raw_headers, headers);
    replace_field(self->content, content);
    Py_RETURN_NONE;
}

// Content is limited to Content_type because the methods below cast self->content to ContentObject
// without looking at its type again.
const Method<message_init, &Message_type> init_spec{
    "__init__", {optional(headers_param), optional({"content", Kind::Instance, &Content_type})}};

// The media type of a content-type value: what comes before its parameters, without the
// blanks around it.
Span media_type(PyObject *content_type) {
    // "text/html ; charset=utf-8" is cut at the ';' and then trimmed to "text/html"; a value
    // starting with ';' gives an empty span. The span points into the bytes object, so the caller
    // must hold that object while using it.
    Span text = bytes_span(content_type);
    Py_ssize_t end = 0;
    while (end < text.size && text.data[end] != ';') {
        ++end;
    }
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    Py_ssize_t start = 0;
    while (start < end && blank(text.data[start])) {
        ++start;
    }
    while (end > start && blank(text.data[end - 1])) {
        --end;
    }
    return {text.data + start, end - start};
}

bool same_ignoring_case(Span a, Span b) {
    return a.size == b.size && equal_ignoring_case(a.data, b.data, static_cast<std::size_t>(a.size));
}

bool ends_with_ignoring_case(Span text, Span suffix) {
    // The size test comes first, as a shorter text would put the pointer before its start. For
    // "application/problem+json" and "+json" the comparison begins at offset 24 - 5 = 19.
    return text.size >= suffix.size && same_ignoring_case({text.data + text.size - suffix.size, suffix.size}, suffix);
}

// What the message's content type says, as `test` judges its media type: -1 on failure, 0
// when the message declares no content type, or one that is not bytes.
template <typename Test>
int test_media_type(MessageObject *self, Test test) {
    // Passing 0 lets an override of content_type decide here as well. `declared` holds the value
    // until the test has finished with its span.
    Ref declared = Ref::steal(message_content_type(self, 0));
    if (!declared) {
        return -1;
    }
    // An override may return something other than bytes, and None is the ordinary answer for no
    // type, so the check has to come before media_type reads the object.
    return PyBytes_Check(declared.get()) && test(media_type(declared.get())) ? 1 : 0;
}

}  // namespace

PyObject *message_content_type(MessageObject *self, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, content_type_spec)) {
        return *result;
    }
    Ref declared = Ref::steal(message_get_first_header(self, content_type_name, 0));
    if (!declared) {
        return fail(content_type_spec, __LINE__);
    }
    // A header wins even when the content has another type. Without a content, `declared` is None
    // at this point and is itself the answer.
    if (declared.get() != Py_None || self->content == Py_None) {
        return declared.release();
    }
    // The content is read only after the header lookup, which may have run other code; the caller
    // gets a reference of its own.
    return Py_NewRef(reinterpret_cast<ContentObject *>(self->content)->type);
}

bool message_init_prop(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch) {
    if (auto result = overridden<bool>(skip_dispatch, self, init_prop_spec, name, value)) {
        return *result;
    }
    if (name == Py_None) {
        raise_expected("str", name);
        return fail_flag(init_prop_spec, __LINE__);
    }
    auto *object = reinterpret_cast<PyObject *>(self);
    // The attribute is read and set through Python's own lookup, so properties and subclass
    // attributes take part, and an unknown name raises instead of being created.
    Ref current = Ref::steal(PyObject_GetAttr(object, name));
    if (!current) {
        return fail_flag(init_prop_spec, __LINE__);
    }
    // Only None counts as unset: a present 0, False or empty text is kept. True is returned
    // whether or not the value was set; false stands for an error.
    if (current.get() == Py_None && PyObject_SetAttr(object, name, value) < 0) {
        return fail_flag(init_prop_spec, __LINE__);
    }
    return true;
}

PyObject *message_with_content(MessageObject *self, ContentObject *content, int skip_dispatch) {
    if (auto result = overridden<PyObject *>(skip_dispatch, self, with_content_spec, content)) {
        return *result;
    }
    auto *value = reinterpret_cast<PyObject *>(content);
    // The check comes before the replacement, so a refused argument leaves the old content in
    // place. None is accepted and removes the content.
    if (!check_instance_or_none(value, Content_type)) {
        return fail(with_content_spec, __LINE__);
    }
    replace_field(self->content, value);
    return Py_NewRef(reinterpret_cast<PyObject *>(self));
}

int message_has_body(MessageObject *self, int skip_dispatch) {
    if (auto result = overridden<int>(skip_dispatch, self, has_body_spec)) {
        return *result;
    }
    // The None test must stay first, because None is not a ContentObject and has no length to
    // read.
    return self->content != Py_None && reinterpret_cast<ContentObject *>(self->content)->length != 0;
}

int message_declares_content_type(MessageObject *self, PyObject *type, int skip_dispatch) {
    if (auto result = overridden<int>(skip_dispatch, self, declares_content_type_spec, type)) {
        return *result;
    }
    // Only exact bytes pass, so an instance of a bytes subclass is refused. None is let through
    // and answered with 0 below, without looking up the content type.
    if (type != Py_None && !PyBytes_CheckExact(type)) {
        raise_expected("bytes", type);
        fail(declares_content_type_spec, __LINE__);
        return -1;
    }
    // Beware: finding the content type may run code; the type asked about is held.
    Ref wanted = Ref::borrow(type);
    // Only the message's side is cut at ';' and trimmed. Asking for b"text/html; charset=utf-8"
    // therefore never matches, while b"TEXT/HTML" matches a declared "text/html; charset=utf-8".
    int declared = type == Py_None ? 0 : test_media_type(self, [&](Span media) {
        return same_ignoring_case(media, bytes_span(wanted.get()));
    });
    if (declared < 0) {
        fail(declares_content_type_spec, __LINE__);
    }
    return declared;
}

int message_declares_json(MessageObject *self, int skip_dispatch) {
    if (auto result = overridden<int>(skip_dispatch, self, declares_json_spec)) {
        return *result;
    }
    // The suffix length is written by hand and must agree with the literal, here and in
    // message_declares_xml.
    int declared = test_media_type(self, [](Span media) {
        return same_ignoring_case(media, bytes_span(application_json)) || ends_with_ignoring_case(media, {"+json", 5});
    });
    if (declared < 0) {
        fail(declares_json_spec, __LINE__);
    }
    return declared;
}

int message_declares_xml(MessageObject *self, int skip_dispatch) {
    if (auto result = overridden<int>(skip_dispatch, self, declares_xml_spec)) {
        return *result;
    }
    // "image/svg+xml" passes by its suffix; the two full names need tests of their own because
    // they have '/' before "xml", not '+'.
    int declared = test_media_type(self, [](Span media) {
        return same_ignoring_case(media, bytes_span(application_xml)) ||
               same_ignoring_case(media, bytes_span(text_xml)) || ends_with_ignoring_case(media, {"+xml", 4});
    });
    // The exception is already set by the lookup; fail is called for this method too, and -1 goes
    // on to the caller.
    if (declared < 0) {
        fail(declares_xml_spec, __LINE__);
    }
    return declared;
}

// Each of these specs ties a native function to its Python name and signature. The same object is
// passed to overridden and fail in that function, so the pairs must be kept in step.
const Method<message_content_type, &Message_type> content_type_spec{
    "content_type",
    {.returns = "bytes | None",
     .doc = "The value of the first content-type header, else the type of the content, else None."}};
const Method<message_init_prop, &Message_type> init_prop_spec{
    "init_prop", {{"name", Kind::Str}, {"value"}}, {.doc = "Sets the attribute called name to value when it is None."}};
const Method<message_with_content, &Message_type> with_content_spec{
    "with_content",
    {{"content", Kind::Instance, &Content_type}},
    {.returns = "Self", .doc = "Sets the content and returns the message."}};
const Method<message_has_body, &Message_type> has_body_spec{
    "has_body", {.doc = "Whether the message has a content whose length is not zero."}};
const Method<message_declares_content_type, &Message_type> declares_content_type_spec{
    "declares_content_type",
    {{"type", Kind::Bytes}},
    {.doc = "Whether the media type of the message's content type is type (any case)."}};
const Method<message_declares_json, &Message_type> declares_json_spec{
    "declares_json", {.doc = "Whether the message's content type is application/json or a +json type."}};
const Method<message_declares_xml, &Message_type> declares_xml_spec{
    "declares_xml", {.doc = "Whether the message's content type is application/xml, text/xml or a +xml type."}};

namespace {

// The offsets tie these names to the struct's members. The content entry names Content_type, in
// line with the casts made above.
const Field fields[] = {
    annotated_field({"_raw_headers", offsetof(MessageObject, _raw_headers), Kind::List}, "list[_Pair] | None"),
    {"content", offsetof(MessageObject, content), Kind::Instance, true, &Content_type},
};

// <Message application/json 17 bytes>, or <Message> without a content.
PyObject *message_repr(PyObject *self) {
    ReprText text(self);
    describe_message_content(text, as_message(self));
    return text.finish();
}

// The zero entry ends the list, as CPython finds the end of a slot array by it.
const PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void *>(message_repr)},
    {0, nullptr},
};

}  // namespace

// The type pointer is given by address, like those in the specs, because Message_type is still
// null when these constants are set up.
const ClassSpec message_class{
    .name = "Message",
    .doc = "An HTTP message: its raw header list of (name, value) pairs and its content.",
    .basicsize = sizeof(MessageObject),
    .fields = fields,
    .init = &init_spec,
    .methods = MessageMethodList::python_methods<>,
    .slots = slots,
    .native_methods = &MessageMethodList::table,
    .type = &Message_type,
};

void describe_message_content(ReprText &text, MessageObject *message) {
    // Nothing is written for a message without content, which leaves the bare <Message>.
    if (message->content != Py_None) {
        describe_content(text, reinterpret_cast<ContentObject *>(message->content));
    }
}

bool ready_message_class() { return ready_class<message_class>(); }

}  // namespace skelvane::model
