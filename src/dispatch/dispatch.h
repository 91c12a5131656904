// skelvane.dispatch: the native step of the application layer. One request goes from the
// server's scope to the handler and from its result to the writers here; the application
// class (skelvane.app.App, a subclass of Dispatcher) keeps its routes in the fields below and
// answers the uncommon cases (no route, a failed handler, HEAD, streams, lifespan) in Python,
// through the methods named in dispatcher.cpp.
#pragma once
#include "classes.h"
#include "constants.h"
#include "model_api.h"
#include "python.h"
#include "ref.h"
#include "resumable.h"
#include "scribe_api.h"

namespace skelvane::dispatch {

// The storage of the application layer's Request; its behaviour is Python's.
struct RequestBaseObject {
    PyObject_HEAD
    PyObject *method;  // what the server gave
    PyObject *raw_path;
    PyObject *_source;  // where the body comes from: ASGI's receive, the RSGI protocol
    PyObject *_origin;  // the server's scope
    PyObject *_max_body_size;
    PyObject *_path;  // the attributes worked out on first use, None until then
    PyObject *_query;
    PyObject *_headers;
    PyObject *_cookies;
    PyObject *_body;
};

// A route: the handler and how the router's values reach it, worked out at registration.
struct RouteObject {
    PyObject_HEAD
    PyObject *handler;
    PyObject *pattern;     // bytes or None
    PyObject *names;       // tuple or None: the parameter names, in the pattern's order
    PyObject *converters;  // tuple or None: per name, what makes its value (None: the str itself)
    int is_async;          // the handler's result is awaited
    int positional;        // the one value goes by position (the handler binds it so)
    int in_order;          // the values are the router's in order, not under their names
};

// The application: what the native step reads of it per request.
struct DispatcherObject {
    PyObject_HEAD
    PyObject *_trees;  // dict or None: method -> RadixTree of Routes
    PyObject *max_body_size;
    PyObject *_encode_json;   // the JSON encoder of dict and list results
    PyObject *_asgi_request;  // the Request classes made under each protocol
    PyObject *_rsgi_request;
};

extern PyTypeObject *RequestBase_type;
extern PyTypeObject *Route_type;
extern PyTypeObject *Dispatcher_type;

// Bound at import from the sibling modules.
extern PyTypeObject *RadixTree_type;
extern PyTypeObject *Response_type;
extern PyTypeObject *Content_type;
extern PyTypeObject *StreamedContent_type;
extern PyTypeObject *MessageAborted_type;
extern scribe::SendRsgiResponseSyncEntry *send_rsgi_response_sync;
// scribe's send_asgi_response and _rsgi_raw_path, which it publishes as Python functions only.
extern PyObject *send_asgi_response;
extern PyObject *rsgi_raw_path;

bool ready_request_base_class();
bool ready_route_class();
bool ready_dispatcher_class();

// A new request of `cls` (a subclass of RequestBase), its lazy attributes None.
Ref new_request(PyObject *cls, PyObject *method, PyObject *raw_path, PyObject *source, PyObject *origin,
                PyObject *max_body_size);

// What calling a route's handler gave.
enum class Called {
    Result,     // `result` holds what the handler returned (to be awaited when the route is async)
    Unmatched,  // a value its type cannot hold: the path matches no route
    Failed,     // the pending exception
};
Called call_route(RouteObject *route, PyObject *request, PyObject *params, Ref &result);

// Where a request stands once its handler has been called, or could not be.
struct Dispatched {
    enum Kind {
        Respond,  // `value` is the response: no route (404, 405), or a value its type cannot hold
        Await,    // `value` is the async handler's awaitable
        Answer,   // `value` is what the plain handler returned
        Failed,   // the handler failed: its exception is pending
        Error,    // the request could not be routed: the exception is pending
    };
    Kind kind;
    Ref value;
};

// The steps both protocols share; each returns null (or false) with the exception pending.
namespace steps {

// The request made (an instance of `request_class`), routed, and its handler called; the
// request and the route are kept in the caller's state.
Dispatched dispatch(DispatcherObject *app, PyObject *request_class, PyObject *method, PyObject *raw_path,
                    PyObject *source, PyObject *scope, Ref &request, Ref &route);

// The response for what the handler gave back: a dict or list as JSON, a Response as it is,
// anything else through the application's _to_response.
Ref response_for(DispatcherObject *app, PyObject *result);
// Whether what the application answered is a Response (TypeError if not).
bool is_response(PyObject *response);
// app.<name>(args...)
template <typename... Args>
Ref call_app(DispatcherObject *app, PyObject *name, Args... args) {
    PyObject *stack[] = {reinterpret_cast<PyObject *>(app), args...};
    return Ref::steal(
        PyObject_VectorcallMethod(name, stack, (1 + sizeof...(Args)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}
// Whether the pending exception is the client gone away (MessageAborted): cleared if so.
bool client_gone();
bool is_head(PyObject *method);

}  // namespace steps

// The names of what the application class answers in Python.
namespace names {
extern const Constant unrouted, failure, not_found, to_response, asgi_other, asgi_raw_path, send_asgi_head,
    send_asgi_stream, send_rsgi_head, connection_closed;
}

PyObject *dispatcher_call(PyObject *self, PyObject *scope, PyObject *receive, PyObject *send);
PyObject *dispatcher_rsgi(PyObject *self, PyObject *scope, PyObject *protocol);
extern const ResumableSpec serve_asgi_body;
extern const ResumableSpec serve_rsgi_body;

}  // namespace skelvane::dispatch
