// skelvane.messages: Message and its Request and Response (shared declarations of its files).
#pragma once
#include "classes.h"
#include "dispatch.h"
#include "function.h"
#include "model_api.h"
#include "model_support.h"
#include "ref.h"

namespace skelvane::model {

extern PyTypeObject *Message_type;
extern PyTypeObject *Request_type;
extern PyTypeObject *Response_type;
extern PyTypeObject *Content_type;  // skelvane.contents.Content, bound at import

extern const ClassSpec message_class;  // the base whose layout and table Request and Response extend

bool ready_message_class();

// What reprs of messages say of the content: its type and length, nothing without one.
void describe_message_content(ReprText &text, MessageObject *message);
bool ready_request_class();
bool ready_response_class();

inline MessageObject *as_message(PyObject *self) { return reinterpret_cast<MessageObject *>(self); }

// The native entries of the method table, in slot order; `skip_dispatch` as in the table.
// Entries without a result report failure by false, truth-valued ones by -1.
PyObject *message_get_headers(MessageObject *self, PyObject *name, int skip_dispatch);
PyObject *message_get_first_header(MessageObject *self, PyObject *name, int skip_dispatch);
PyObject *message_get_single_header(MessageObject *self, PyObject *name, int skip_dispatch);
bool message_remove_header(MessageObject *self, PyObject *name, int skip_dispatch);
int message__has_header(MessageObject *self, PyObject *name, int skip_dispatch);
int message_has_header(MessageObject *self, PyObject *name, int skip_dispatch);
bool message__add_header(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch);
bool message__add_header_if_missing(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch);
bool message_add_header(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch);
bool message_set_header(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch);
PyObject *message_content_type(MessageObject *self, int skip_dispatch);
bool message_remove_headers(MessageObject *self, PyObject *names, int skip_dispatch);
PyObject *message_get_headers_tuples(MessageObject *self, PyObject *name, int skip_dispatch);
bool message_init_prop(MessageObject *self, PyObject *name, PyObject *value, int skip_dispatch);
PyObject *message_with_content(MessageObject *self, ContentObject *content, int skip_dispatch);
int message_has_body(MessageObject *self, int skip_dispatch);
int message_declares_content_type(MessageObject *self, PyObject *type, int skip_dispatch);
int message_declares_json(MessageObject *self, int skip_dispatch);
int message_declares_xml(MessageObject *self, int skip_dispatch);

// The raw header list that Message, Request, Response and acquire_request take.
inline constexpr Param headers_param = annotated({"headers", Kind::List}, "list[_Pair] | None");

// The Python-visible methods; the table of the class lists them in its order.
extern const Method<message_get_headers, &Message_type> get_headers_spec;
extern const Method<message_get_first_header, &Message_type> get_first_header_spec;
extern const Method<message_get_single_header, &Message_type> get_single_header_spec;
extern const Method<message_remove_header, &Message_type> remove_header_spec;
extern const Method<message__has_header, &Message_type> private_has_header_spec;
extern const Method<message_has_header, &Message_type> has_header_spec;
extern const Method<message__add_header, &Message_type> private_add_header_spec;
extern const Method<message__add_header_if_missing, &Message_type> private_add_header_if_missing_spec;
extern const Method<message_add_header, &Message_type> add_header_spec;
extern const Method<message_set_header, &Message_type> set_header_spec;
extern const Method<message_content_type, &Message_type> content_type_spec;
extern const Method<message_remove_headers, &Message_type> remove_headers_spec;
extern const Method<message_get_headers_tuples, &Message_type> get_headers_tuples_spec;
extern const Method<message_init_prop, &Message_type> init_prop_spec;
extern const Method<message_with_content, &Message_type> with_content_spec;
extern const Method<message_has_body, &Message_type> has_body_spec;
extern const Method<message_declares_content_type, &Message_type> declares_content_type_spec;
extern const Method<message_declares_json, &Message_type> declares_json_spec;
extern const Method<message_declares_xml, &Message_type> declares_xml_spec;

// The table Message, Request and Response publish.
using MessageMethodList = MethodList<
    MessageMethods, get_headers_spec, get_first_header_spec, get_single_header_spec, remove_header_spec,
    private_has_header_spec, has_header_spec, private_add_header_spec, private_add_header_if_missing_spec,
    add_header_spec, set_header_spec, content_type_spec, remove_headers_spec, get_headers_tuples_spec, init_prop_spec,
    with_content_spec, has_body_spec, declares_content_type_spec, declares_json_spec, declares_xml_spec>;

// acquire_request and release_request, exported and Python-visible.
RequestObject *acquire_request(PyObject *method, PyObject *raw_path, PyObject *raw_query, PyObject *headers,
                               PyObject *scope, int skip_dispatch);
void release_request(RequestObject *request, int skip_dispatch);
extern const ModuleFunction<acquire_request> acquire_request_spec;
extern const ModuleFunction<release_request> release_request_spec;

}  // namespace skelvane::model
