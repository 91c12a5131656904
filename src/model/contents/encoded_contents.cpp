// TextContent, HTMLContent, JSONContent and FormContent: whole bodies encoded from a text,
// JSON data or form fields, with the matching content type.
#include "contents.h"

#include "constants.h"
#include "errors.h"

namespace skelvane::model {

// Turns one constructor argument into a finished bytes body with a fixed content type. Each init
// function encodes its argument through utf8_of(), json_bytes() or the bound urlencode, then hands
// the bytes to set_whole_body(), with an empty Ref standing for an encoding that failed. The
// classes add no fields to Content and differ only in name, doc, constructor and type pointer. The
// two bound functions are null until the module's imports are done, so JSON and form bodies cannot
// be built before that.
PyObject *bound_encode_json = nullptr;
PyObject *bound_urlencode = nullptr;

// ServerSentEvent's write_data() calls this too and decodes the bytes back to text. An exception
// from the encoder passes through as a null result.
PyObject *json_bytes(PyObject *data) {
    Ref encoded = Ref::steal(PyObject_CallOneArg(bound_encode_json, data));
    // The encoder that was bound gives bytes; checked all the same, as the body's length is
    // read from it in place.
    if (encoded && !PyBytes_CheckExact(encoded.get())) {
        // A bytes subclass is refused here as well, since the check is for the exact type.
        raise_expected("bytes", encoded.get());
        return nullptr;
    }
    return encoded.release();
}

namespace {

PyTypeObject *TextContent_type = nullptr;
PyTypeObject *HTMLContent_type = nullptr;
PyTypeObject *JSONContent_type = nullptr;
PyTypeObject *FormContent_type = nullptr;

// The charset named here has to agree with utf8_of(), which encodes both kinds of text.
const BytesConstant text_plain("text/plain; charset=utf-8");
const BytesConstant text_html("text/html; charset=utf-8");
const BytesConstant application_json("application/json");
const BytesConstant form_urlencoded("application/x-www-form-urlencoded");
// The UTF-8 bytes of a text.
Ref utf8_of(PyObject *text) {
    // None is reported ahead of the type check, which it would also fail, so that it gets an error
    // of its own.
    if (text == Py_None) {
        raise_none_attribute("encode");
        return nullptr;
    }
    if (!PyUnicode_Check(text)) {
        raise_expected("str", text);
        return nullptr;
    }
    // Encoding is strict: a lone surrogate such as U+D800 has no UTF-8 form, so it raises and
    // gives a null result. One character may take several bytes: "é" becomes C3 A9.
    return Ref::steal(PyUnicode_AsUTF8String(text));
}

PyObject *text_init(PyObject *self, PyObject **args) {
    return set_whole_body(self, text_plain, utf8_of(args[0])) ? Py_NewRef(Py_None) : nullptr;
}

PyObject *html_init(PyObject *self, PyObject **args) {
    return set_whole_body(self, text_html, utf8_of(args[0])) ? Py_NewRef(Py_None) : nullptr;
}

// There is no check for None, which is valid data: msgspec encodes it as the four bytes null.
PyObject *json_init(PyObject *self, PyObject **args) {
    return set_whole_body(self, application_json, Ref::steal(json_bytes(args[0]))) ? Py_NewRef(Py_None) : nullptr;
}

// Fields {"a": "1 2", "b": "é"} become the text a=1+2&b=%C3%A9, then its bytes. The test of text
// comes first because utf8_of() inspects its argument and cannot take a null.
PyObject *form_init(PyObject *self, PyObject **args) {
    Ref text = Ref::steal(PyObject_CallOneArg(bound_urlencode, args[0]));
    return text && set_whole_body(self, form_urlencoded, utf8_of(text.get())) ? Py_NewRef(Py_None) : nullptr;
}

const Param text_param[] = {{"text", Kind::Str}};
const Param html_param[] = {{"html", Kind::Str}};
const Param data_param[] = {{"data"}};

// The specs hold the address of the type pointer, not its value, which is still null when they are
// built.
const FunctionSpec text_init_spec{.sig = signature("__init__", text_param), .body = text_init, .line = __LINE__,
                                  .self_type = &TextContent_type};
const FunctionSpec html_init_spec{.sig = signature("__init__", html_param), .body = html_init, .line = __LINE__,
                                  .self_type = &HTMLContent_type};
const FunctionSpec json_init_spec{.sig = signature("__init__", data_param), .body = json_init, .line = __LINE__,
                                  .self_type = &JSONContent_type};
const FunctionSpec form_init_spec{.sig = signature("__init__", data_param), .body = form_init, .line = __LINE__,
                                  .self_type = &FormContent_type};

// A Content with nothing of its own but its constructor.
constexpr ClassSpec encoded_content(const char *name, const char *doc, const FunctionSpec &init,
                                    PyTypeObject **type) {
    // With the base's size and no fields, an instance has room for the Content fields alone; a
    // class with a field of its own needs a spec written out in full.
    return {.name = name, .doc = doc, .basicsize = sizeof(ContentObject), .fields = {}, .init = &init,
            .native_methods = &content_methods, .type = type, .base = &content_class};
}

// The type pointer given here must be the one in the init spec's self_type, or the constructor
// would be tied to another class.
const ClassSpec text_content_class = encoded_content(
    "TextContent", "A text body, sent as UTF-8 text/plain.", text_init_spec, &TextContent_type);
const ClassSpec html_content_class = encoded_content(
    "HTMLContent", "An HTML body, sent as UTF-8 text/html.", html_init_spec, &HTMLContent_type);
const ClassSpec json_content_class = encoded_content(
    "JSONContent", "A body of JSON data, encoded compactly by msgspec.", json_init_spec, &JSONContent_type);
const ClassSpec form_content_class = encoded_content(
    "FormContent", "Form fields, sent URL-encoded.", form_init_spec, &FormContent_type);

}  // namespace

bool ready_text_content_class() { return ready_class<text_content_class>(); }
bool ready_html_content_class() { return ready_class<html_content_class>(); }
bool ready_json_content_class() { return ready_class<json_content_class>(); }
bool ready_form_content_class() { return ready_class<form_content_class>(); }

}  // namespace skelvane::model
