// skelvane.contents: the contents of messages, form parts and server-sent events (shared
// declarations of its files).
#pragma once
#include "classes.h"
#include "dispatch.h"
#include "function.h"
#include "model_api.h"
#include "model_support.h"
#include "ref.h"
#include "resumable.h"

#include <cstdint>

namespace skelvane::model {

extern PyTypeObject *Content_type;
extern PyTypeObject *StreamedContent_type;
extern PyTypeObject *FormPart_type;
extern const ContentMethods content_methods;
extern const ClassSpec content_class;  // the base of every other content class

inline ContentObject *as_content(PyObject *self) { return reinterpret_cast<ContentObject *>(self); }

// Sets the three fields every content has.
void set_content(PyObject *self, PyObject *type, PyObject *body, std::int64_t length);
// Sets them for a whole body: `body` a bytes object (a new reference, or null on failure).
bool set_whole_body(PyObject *self, PyObject *type, Ref body);

// The compact JSON encoding of `data`, as UTF-8 bytes (a new reference, or null on failure).
PyObject *json_bytes(PyObject *data);

// msgspec's JSON encoder and the urllib.parse and os functions, bound at import.
extern PyObject *bound_encode_json;
extern PyObject *bound_parse_qs;
extern PyObject *bound_urlencode;
extern PyObject *bound_urandom;

bool ready_content_class();
bool ready_streamed_content_class();
bool ready_asgi_content_class();
bool ready_rsgi_content_class();
bool ready_text_content_class();
bool ready_html_content_class();
bool ready_json_content_class();
bool ready_form_content_class();
bool ready_form_part_class();
bool ready_file_buffer_class();
bool ready_streamed_form_part_class();
bool ready_server_sent_event_class();
bool ready_text_server_sent_event_class();
bool ready_multipart_form_data_class();

// parse_www_form_urlencoded, exported and Python-visible.
PyObject *parse_www_form_urlencoded(PyObject *body);
extern const FunctionSpec parse_www_form_urlencoded_spec;

}  // namespace skelvane::model
