// ASGIContent and RSGIContent: the body of a request still held by the server, kept with the
// server object it is read from. Nothing is called on that object here.
#include "contents.h"

#include <cstddef>

namespace skelvane::model {

namespace {

PyTypeObject *ASGIContent_type = nullptr;
PyTypeObject *RSGIContent_type = nullptr;

// Both keep one server object after the Content fields; the body is unknown until read.
template <std::size_t Offset>
PyObject *keep_server_object(PyObject *self, PyObject *server_object) {
    set_content(self, Py_None, Py_None, -1);
    replace_field(*reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + Offset), server_object);
    Py_RETURN_NONE;
}

const Method<keep_server_object<offsetof(ASGIContentObject, receive)>, &ASGIContent_type> asgi_init_spec{"__init__",
                                                                                                         {{"receive"}}};
const Method<keep_server_object<offsetof(RSGIContentObject, protocol)>, &RSGIContent_type> rsgi_init_spec{
    "__init__", {{"protocol"}}};

const Field asgi_fields[] = {{"receive", offsetof(ASGIContentObject, receive), Kind::Any}};
const Field rsgi_fields[] = {{"protocol", offsetof(RSGIContentObject, protocol), Kind::Any}};

const ClassSpec asgi_content_class{
    .name = "ASGIContent",
    .doc = "The body of an ASGI request, to be read through the server's receive callable.",
    .basicsize = sizeof(ASGIContentObject),
    .fields = asgi_fields,
    .init = &asgi_init_spec,
    .native_methods = &ContentMethodList::table,
    .type = &ASGIContent_type,
    .base = &content_class,
};

const ClassSpec rsgi_content_class{
    .name = "RSGIContent",
    .doc = "The body of an RSGI request, to be read through the server's protocol object.",
    .basicsize = sizeof(RSGIContentObject),
    .fields = rsgi_fields,
    .init = &rsgi_init_spec,
    .native_methods = &ContentMethodList::table,
    .type = &RSGIContent_type,
    .base = &content_class,
};

}  // namespace

bool ready_asgi_content_class() { return ready_class<asgi_content_class>(); }
bool ready_rsgi_content_class() { return ready_class<rsgi_content_class>(); }

}  // namespace skelvane::model
