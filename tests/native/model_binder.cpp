// A module for the tests only: binds the message model's classes, method tables and exported
// entries as the writers do, and calls them natively, with dispatch allowed.
#include "errors.h"
#include "model_api.h"
#include "module.h"

namespace skelvane::probe {

namespace {

using namespace skelvane::model;

// Written through the addresses in class_imports. The checks below compare against these types, so
// they must be bound before a function is called.
PyTypeObject *Message_type = nullptr;
PyTypeObject *Request_type = nullptr;
PyTypeObject *Response_type = nullptr;
PyTypeObject *Content_type = nullptr;
PyTypeObject *StreamedContent_type = nullptr;
PyTypeObject *ServerSentEvent_type = nullptr;
PyTypeObject *Cookie_type = nullptr;
PyTypeObject *URL_type = nullptr;

// These pointers give the call its prototype as well as its target: import_function receives the
// pointer itself, so the declared entry type and the published one have to agree.
AcquireRequestEntry *acquire_request = nullptr;
ReleaseRequestEntry *release_request = nullptr;
WriteCookieEntry *write_cookie_for_response = nullptr;
DatetimeToCookieFormatEntry *datetime_to_cookie_format = nullptr;
ParseCookieEntry *parse_cookie = nullptr;
ParseFormEntry *parse_www_form_urlencoded = nullptr;

// The tables are checked here; the calls below reach them through the instances.
const ClassImport class_imports[] = {
    kept_class("skelvane.contents", "Content", &Content_type, sizeof(ContentObject), kWithTable),
    kept_class("skelvane.contents", "StreamedContent", &StreamedContent_type, sizeof(StreamedContentObject),
               kWithTable),
    kept_class("skelvane.contents", "ServerSentEvent", &ServerSentEvent_type, sizeof(ServerSentEventObject),
               kWithTable),
    kept_class("skelvane.cookies", "Cookie", &Cookie_type, sizeof(CookieObject), kWithTable),
    kept_class("skelvane.url", "URL", &URL_type, sizeof(URLObject), kWithTable),
    kept_class("skelvane.messages", "Message", &Message_type, sizeof(MessageObject), kWithTable),
    kept_class("skelvane.messages", "Request", &Request_type, sizeof(RequestObject), kWithTable),
    kept_class("skelvane.messages", "Response", &Response_type, sizeof(ResponseObject), kWithTable),
};

const FunctionImport function_imports[] = {
    import_function("skelvane.contents", "parse_www_form_urlencoded", parse_www_form_urlencoded),
    import_function("skelvane.cookies", "datetime_to_cookie_format", datetime_to_cookie_format),
    import_function("skelvane.cookies", "write_cookie_for_response", write_cookie_for_response),
    import_function("skelvane.cookies", "parse_cookie", parse_cookie),
    import_function("skelvane.messages", "acquire_request", acquire_request),
    import_function("skelvane.messages", "release_request", release_request),
};

// What an entry without a result left: None, or its pending exception.
PyObject *none_unless_pending() { return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None); }
// Turns a native truth value into a Python one: 0 gives False, a positive value gives True, and a
// negative one means failure and becomes null, leaving the pending exception to propagate.
PyObject *truth(int value) { return value >= 0 ? PyBool_FromLong(value) : nullptr; }

// Returns the same object under its native type, without taking a new reference, or null with an
// exception set. T and `type` are not compared with each other, so each caller must pass the
// layout that belongs to the class.
template <typename T>
T *checked(PyObject *object, PyTypeObject *type) {
    if (!PyObject_TypeCheck(object, type)) {
        raise_cannot_convert(object, type);
        return nullptr;
    }
    return reinterpret_cast<T *>(object);
}

// message_slot(index, message, a=None, b=None): slot `index` (from 1) of the Message table.
PyObject *message_slot(PyObject *, PyObject **args) {
    int index = PyLong_AsInt(args[0]);
    auto *m = checked<MessageObject>(args[1], Message_type);
    // PyLong_AsInt returns -1 both for the number -1 and on failure, so the pending exception
    // tells them apart. A real -1 passes this test and ends in the default case as "no slot -1".
    if ((index == -1 && PyErr_Occurred()) || m == nullptr) {
        return nullptr;
    }
    // The table comes from the instance and not from the class bound above, so a Request or
    // Response is called through its own entries.
    const MessageMethods &t = *m->methods;
    PyObject *a = args[2];
    PyObject *b = args[3];
    // The entries report failure in three ways. Those returning an object hand back null, which is
    // passed on as it is. Those returning an int go through truth(). Those returning nothing go
    // through none_unless_pending(). The 0 that ends each call leaves dispatch allowed. The case
    // numbers are the interface to the tests, so a new slot must not shift the existing ones.
    switch (index) {
    case 1: return t.get_headers(m, a, 0);
    case 2: return t.get_first_header(m, a, 0);
    case 3: return t.get_single_header(m, a, 0);
    // With no return value, the pending exception is the only sign that the entry failed, so it
    // must be looked at right after the call.
    case 4: t.remove_header(m, a, 0); return none_unless_pending();
    case 5: return truth(t._has_header(m, a, 0));
    case 6: return truth(t.has_header(m, a, 0));
    case 7: t._add_header(m, a, b, 0); return none_unless_pending();
    case 8: t._add_header_if_missing(m, a, b, 0); return none_unless_pending();
    case 9: t.add_header(m, a, b, 0); return none_unless_pending();
    case 10: t.set_header(m, a, b, 0); return none_unless_pending();
    case 11: return t.content_type(m, 0);
    case 12: t.remove_headers(m, a, 0); return none_unless_pending();
    case 13: return t.get_headers_tuples(m, a, 0);
    case 14: t.init_prop(m, a, b, 0); return none_unless_pending();
    // The cast only changes the pointer's type: `a` reaches the entry as it was passed, with no
    // check here.
    case 15: return t.with_content(m, reinterpret_cast<ContentObject *>(a), 0);
    case 16: return truth(t.has_body(m, 0));
    case 17: return truth(t.declares_content_type(m, a, 0));
    case 18: return truth(t.declares_json(m, 0));
    case 19: return truth(t.declares_xml(m, 0));
    // Reached for numbers outside 1 to 19, so 0 and 20 both raise IndexError.
    default: PyErr_Format(PyExc_IndexError, "no slot %d", index); return nullptr;
    }
}

PyObject *get_parts(PyObject *, PyObject **args) {
    auto *content = checked<ContentObject>(args[0], Content_type);
    // When the check fails its exception is already set, so null alone is enough. The wrappers
    // below follow the same pattern.
    return content != nullptr ? content->methods->get_parts(content, 0) : nullptr;
}

PyObject *stream(PyObject *, PyObject **args) {
    auto *content = checked<StreamedContentObject>(args[0], StreamedContent_type);
    // The table pointer sits in the embedded ContentObject and is typed for the base, which does
    // not offer stream. The downcast relies on the StreamedContent check just made.
    return content != nullptr
               ? static_cast<const StreamedContentMethods *>(content->content.methods)->stream(content, 0)
               : nullptr;
}

PyObject *write_data(PyObject *, PyObject **args) {
    auto *event = checked<ServerSentEventObject>(args[0], ServerSentEvent_type);
    // A ServerSentEvent holds its table pointer directly, so no downcast is needed here.
    return event != nullptr ? event->methods->write_data(event, 0) : nullptr;
}

PyObject *clone(PyObject *, PyObject **args) {
    auto *cookie = checked<CookieObject>(args[0], Cookie_type);
    // The new object, or null with its exception, goes straight back to the caller.
    return cookie != nullptr ? cookie->methods->clone(cookie, 0) : nullptr;
}

PyObject *join(PyObject *, PyObject **args) {
    auto *url = checked<URLObject>(args[0], URL_type);
    // Only the first URL is checked here, as its table is read to make the call. The second is
    // passed on under a cast.
    return url != nullptr ? url->methods->join(url, reinterpret_cast<URLObject *>(args[1]), 0) : nullptr;
}

PyObject *call_write_cookie(PyObject *, PyObject **args) {
    // This entry takes no dispatch argument, unlike the others called here. The cookie is not
    // checked before the cast.
    return write_cookie_for_response(reinterpret_cast<CookieObject *>(args[0]));
}

PyObject *call_acquire_request(PyObject *, PyObject **args) {
    // The arguments keep the order of the `five` parameter list, so the two must change together.
    // The cast back to PyObject leaves a null result as null.
    return reinterpret_cast<PyObject *>(acquire_request(args[0], args[1], args[2], args[3], args[4], 0));
}

PyObject *call_release_request(PyObject *, PyObject **args) {
    auto *request = checked<RequestObject>(args[0], Request_type);
    if (request == nullptr) {
        return nullptr;
    }
    // The entry returns nothing, so an exception it raised is found by none_unless_pending().
    release_request(request, 0);
    return none_unless_pending();
}

PyObject *response_status(PyObject *, PyObject **args) {
    auto *response = checked<ResponseObject>(args[0], Response_type);
    // Reads the field straight from the native layout, with no method call, so the result is right
    // only if ResponseObject matches the class that created the instance.
    return response != nullptr ? PyLong_FromLong(response->status) : nullptr;
}

const Param slot_params[] = {{"index"}, {"message"}, {"a"}, {"b"}};
const Param one[] = {{"value"}};
const Param two[] = {{"value"}, {"other"}};
const Param five[] = {{"method"}, {"raw_path"}, {"raw_query"}, {"headers"}, {"scope"}};

// Takes arrays of exactly one parameter, so functions with more spell out their specs. The line is
// an argument because __LINE__ written in here would give the same number to each function.
constexpr FunctionSpec module_function(const char *name, Body body, const Param (&params)[1], int line) {
    return {.sig = signature(name, params), .body = body, .line = line, .binding = Binding::Module};
}

// The 2 is the number of required parameters: index and message must be given, while a and b may
// be left out.
const FunctionSpec message_slot_spec{.sig = signature("message_slot", slot_params, 2),
                                     .body = message_slot,
                                     .line = __LINE__,
                                     .binding = Binding::Module};
const FunctionSpec get_parts_spec = module_function("get_parts", get_parts, one, __LINE__);
const FunctionSpec stream_spec = module_function("stream", stream, one, __LINE__);
const FunctionSpec write_data_spec = module_function("write_data", write_data, one, __LINE__);
const FunctionSpec clone_spec = module_function("clone", clone, one, __LINE__);
const FunctionSpec join_spec{.sig = signature("join", two), .body = join, .line = __LINE__, .binding = Binding::Module};
// The Python name is that of the entry. The C++ wrapper needs another one, because the pointer to
// the entry already uses it in this namespace.
const FunctionSpec write_cookie_spec = module_function("write_cookie_for_response", call_write_cookie, one, __LINE__);
const FunctionSpec acquire_request_spec{.sig = signature("acquire_request", five),
                                        .body = call_acquire_request,
                                        .line = __LINE__,
                                        .binding = Binding::Module};
const FunctionSpec release_request_spec = module_function("release_request", call_release_request, one, __LINE__);
const FunctionSpec response_status_spec = module_function("response_status", response_status, one, __LINE__);

const FunctionSpec *const functions[] = {
    &message_slot_spec, &get_parts_spec,    &stream_spec,          &write_data_spec,      &clone_spec,
    &join_spec,         &write_cookie_spec, &acquire_request_spec, &release_request_spec, &response_status_spec,
};

const ModuleSpec spec = {
    .doc = "Binds the message model as the writers do and calls it natively (tests only).",
    .class_imports = class_imports,
    .function_imports = function_imports,
    .functions = functions,
};

}  // namespace

}  // namespace skelvane::probe

SKELVANE_MODULE(_probe_model_binder, skelvane::probe::spec)
