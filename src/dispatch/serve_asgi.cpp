// The ASGI entry point, `await app(scope, receive, send)`: an HTTP request routed, its handler
// called and awaited, the response chosen and sent, as resume points in protocol order. Other
// scopes (lifespan, websocket) are the application's _asgi_other.
#include "dispatch.h"
#include "errors.h"
#include "serving.h"

namespace skelvane::dispatch {

namespace {

const Constant type_key("type");
const Constant http_type("http");
const Constant raw_path_key("raw_path");
const Constant method_key("method");
const Constant get_name("get");

struct ServeState : ServeFields {
    Ref receive;
    Ref send;
    template <typename F>
    void each_ref(F f) {
        each_field_ref(f);
        f(receive);
        f(send);
    }
};

// This protocol's side of the steps the entry points share.
struct Side {
    using State = ServeState;
    static Step send_response(Resumable &self, Ref response);
    static Step failed(Resumable &self);
};
using Serve = Serving<Side>;

Step awaiting(Resumable &self, Ref awaitable) {
    return awaitable ? self.await(kSent, std::move(awaitable)) : Resumable::error(__LINE__);
}

// scope[key], or scope.get(key) for a key a scope may leave out.
Ref scope_item(PyObject *scope, PyObject *key) { return Ref::steal(PyObject_GetItem(scope, key)); }

Ref optional_scope_item(PyObject *scope, PyObject *key) {
    if (PyDict_CheckExact(scope)) {
        Ref value;
        return dict_item(scope, key, value) < 0 ? nullptr : (value ? std::move(value) : none());
    }
    return Ref::steal(PyObject_CallMethodOneArg(scope, get_name, key));
}

// The response on its way: HEAD without its body, a stream watched for the client leaving,
// anything else written by scribe.
Step Side::send_response(Resumable &self, Ref response) {
    ServeState &s = self.state<ServeState>();
    if (!response || !steps::is_response(response.get())) {
        return Resumable::error(__LINE__);
    }
    DispatcherObject *app = Serve::application(self);
    if (steps::is_head(s.method.get())) {
        return awaiting(self, steps::call_app(app, names::send_asgi_head, response.get(), s.send.get()));
    }
    PyObject *content = reinterpret_cast<model::ResponseObject *>(response.get())->message.content;
    if (PyObject_TypeCheck(content, StreamedContent_type)) {
        return awaiting(self,
                        steps::call_app(app, names::send_asgi_stream, response.get(), s.receive.get(), s.send.get()));
    }
    PyObject *arguments[] = {response.get(), s.send.get()};
    return awaiting(self, Ref::steal(PyObject_Vectorcall(send_asgi_response, arguments, 2, nullptr)));
}

// The handler failed (the exception is pending): nobody to answer when the client has gone,
// the application's answer to an Exception, anything else goes on.
Step Side::failed(Resumable &self) {
    if (steps::client_gone()) {
        return Resumable::finish();
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        return Resumable::error(__LINE__);
    }
    return Serve::answer_failure(self);
}

Step start(Resumable &self) {
    ServeState &s = self.state<ServeState>();
    DispatcherObject *app = Serve::application(self);
    Ref kind = scope_item(s.scope.get(), type_key);
    if (!kind) {
        return Resumable::error(__LINE__);
    }
    if (!PyUnicode_Check(kind.get()) || PyUnicode_Compare(kind.get(), http_type) != 0) {
        return awaiting(self, steps::call_app(app, names::asgi_other, s.scope.get(), s.receive.get(), s.send.get()));
    }
    Ref raw_path = optional_scope_item(s.scope.get(), raw_path_key);
    if (raw_path && raw_path.get() == Py_None) {  // optional in ASGI: the decoded path, escaped again
        raw_path = steps::call_app(app, names::asgi_raw_path, s.scope.get());
    }
    s.method = raw_path ? scope_item(s.scope.get(), method_key) : nullptr;
    if (!s.method) {
        return Resumable::error(__LINE__);
    }
    return Serve::route(self, app->_asgi_request, raw_path.get(), s.receive.get());
}

Step serve_step(Resumable &self, PyObject *sent) {
    switch (self.resume_point) {
    case kStart: return start(self);
    case kHandled: return Serve::handled(self, sent);
    default: return sent != nullptr ? Resumable::finish() : Resumable::error(__LINE__);
    }
}

}  // namespace

const ResumableSpec serve_asgi_body = make_resumable_spec<ServeState>(ResumableKind::Coroutine, "__call__", __LINE__,
                                                                      serve_step, true);

PyObject *dispatcher_call(PyObject *self, PyObject *scope, PyObject *receive, PyObject *send) {
    return new_resumable<ServeState>(serve_asgi_body, ServeFields{Ref::borrow(self), Ref::borrow(scope)},
                                     Ref::borrow(receive), Ref::borrow(send));
}

}  // namespace skelvane::dispatch
