// TextContent, HTMLContent, JSONContent and FormContent: whole bodies encoded from a text,
// JSON data or form fields, with the matching content type.
#include "contents.h"

#include "constants.h"
#include "errors.h"

namespace skelvane::model {

PyObject *bound_encode_json = nullptr;
PyObject *bound_urlencode = nullptr;

// Returns a new reference the caller must own. When the encoder raises, the empty reference passes
// the check below and is released as null with the exception still set.
PyObject *json_bytes(PyObject *data) {
    Ref encoded = Ref::steal(PyObject_CallOneArg(bound_encode_json, data));
    // The encoder that was bound gives bytes; checked all the same, as the body's length is
    // read from it in place.
    if (encoded && !PyBytes_CheckExact(encoded.get())) {
        raise_expected("bytes", encoded.get());
        return nullptr;
    }
    return encoded.release();
}

namespace {

// These start as null, yet the method and class specs below can refer to them, since they take the
// address of the variable and not its value.
PyTypeObject *TextContent_type = nullptr;
PyTypeObject *HTMLContent_type = nullptr;
PyTypeObject *JSONContent_type = nullptr;
PyTypeObject *FormContent_type = nullptr;

const BytesConstant text_plain("text/plain; charset=utf-8");
const BytesConstant text_html("text/html; charset=utf-8");
const BytesConstant application_json("application/json");
const BytesConstant form_urlencoded("application/x-www-form-urlencoded");
// The UTF-8 bytes of a text.
Ref utf8_of(PyObject *text) {
    // None gets the AttributeError that calling encode on it would give, while other objects that
    // are not text get a TypeError-style refusal below.
    if (text == Py_None) {
        raise_none_attribute("encode");
        return nullptr;
    }
    if (!PyUnicode_Check(text)) {
        raise_expected("str", text);
        return nullptr;
    }
    // The body length is later taken from these bytes, not from the characters: "é" is one
    // character but counts as 2. A text with a lone surrogate cannot be encoded and yields null
    // with an exception.
    return Ref::steal(PyUnicode_AsUTF8String(text));
}

PyObject *text_init(PyObject *self, PyObject *text) {
    // No separate check for a failed encoding is needed: set_whole_body returns false for a null
    // body before touching any field, and the constructor then returns null.
    return set_whole_body(self, text_plain, utf8_of(text)) ? Py_NewRef(Py_None) : nullptr;
}

PyObject *html_init(PyObject *self, PyObject *html) {
    return set_whole_body(self, text_html, utf8_of(html)) ? Py_NewRef(Py_None) : nullptr;
}

PyObject *json_init(PyObject *self, PyObject *data) {
    // For {"a": 1} the compact encoding is {"a":1}, so the length is set to 7.
    return set_whole_body(self, application_json, Ref::steal(json_bytes(data))) ? Py_NewRef(Py_None) : nullptr;
}

PyObject *form_init(PyObject *self, PyObject *data) {
    Ref text = Ref::steal(PyObject_CallOneArg(bound_urlencode, data));
    // The test of text must come first, as utf8_of examines the object it is given and cannot take
    // null. For {"a": "b c"}, urlencode gives a=b+c, a body of 5 bytes.
    return text && set_whole_body(self, form_urlencoded, utf8_of(text.get())) ? Py_NewRef(Py_None) : nullptr;
}

const Method<text_init, &TextContent_type> text_init_spec{"__init__", {annotated({"text", Kind::Str}, "str")}};
const Method<html_init, &HTMLContent_type> html_init_spec{"__init__", {annotated({"html", Kind::Str}, "str")}};
const Method<json_init, &JSONContent_type> json_init_spec{"__init__", {{"data"}}};
const Method<form_init, &FormContent_type> form_init_spec{
    "__init__", {annotated({"data"}, "Mapping[Any, Any] | Sequence[tuple[Any, Any]]")}};

// A Content with nothing of its own but its constructor.
constexpr ClassSpec encoded_content(const char *name, const char *doc, const FunctionSpec &init, PyTypeObject **type) {
    // The instance layout is that of Content and no fields are added; the shared method table
    // serves get_parts. The address of init is stored, so the spec passed in must outlive the
    // class spec, as the namespace-level constants here do.
    return {.name = name,
            .doc = doc,
            .basicsize = sizeof(ContentObject),
            .fields = {},
            .init = &init,
            .native_methods = &ContentMethodList::table,
            .type = type,
            .base = &content_class};
}

const ClassSpec text_content_class = encoded_content("TextContent", "A text body, sent as UTF-8 text/plain.",
                                                     text_init_spec, &TextContent_type);
const ClassSpec html_content_class = encoded_content("HTMLContent", "An HTML body, sent as UTF-8 text/html.",
                                                     html_init_spec, &HTMLContent_type);
const ClassSpec json_content_class = encoded_content(
    "JSONContent", "A body of JSON data, encoded compactly by msgspec.", json_init_spec, &JSONContent_type);
const ClassSpec form_content_class = encoded_content("FormContent", "Form fields, sent URL-encoded.", form_init_spec,
                                                     &FormContent_type);

}  // namespace

bool ready_text_content_class() { return ready_class<text_content_class>(); }
bool ready_html_content_class() { return ready_class<html_content_class>(); }
bool ready_json_content_class() { return ready_class<json_content_class>(); }
bool ready_form_content_class() { return ready_class<form_content_class>(); }

}  // namespace skelvane::model
