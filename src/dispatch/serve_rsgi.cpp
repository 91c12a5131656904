// The RSGI entry point, `await app.__rsgi__(scope, protocol)`: an HTTP request routed, its
// handler called and awaited, the response chosen and handed to the protocol. Once a route is
// found, a client that has gone (MessageAborted, or the server's closed-connection error) ends
// the request quietly: nobody is left to answer.
#include "dispatch.h"
#include "errors.h"
#include "serving.h"

namespace skelvane::dispatch {

namespace {

const Constant proto_name("proto");
const Constant http_proto("http");
const Constant close_name("close");
const Constant method_name("method");
const Constant path_name("path");

constexpr int kForbidden = 403;

struct ServeState : ServeFields {
    Ref protocol;
    template <typename F>
    void each_ref(F f) {
        each_field_ref(f);
        f(protocol);
    }
};

// This protocol's side of the steps the entry points share.
struct Side {
    using State = ServeState;
    static Step send_response(Resumable &self, Ref response);
    static Step failed(Resumable &self);
};
using Serve = Serving<Side>;

// The exception pending while answering: the client gone ends the request, anything else
// goes on to the server, which ends the connection.
Step answering_failed(Resumable &self, int line) {
    if (steps::client_gone()) {
        return Resumable::finish();
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        return Resumable::error(line);
    }
    Ref error = Ref::steal(PyErr_GetRaisedException());
    Ref closed = steps::call_app(Serve::application(self), names::connection_closed, error.get());
    int gone = closed ? PyObject_IsTrue(closed.get()) : -1;
    if (gone > 0) {
        return Resumable::finish();
    }
    if (gone == 0) {
        PyErr_SetRaisedException(error.release());
    }
    return Resumable::error(line);
}

// The response handed to the protocol: HEAD without its body, a stream awaited.
Step Side::send_response(Resumable &self, Ref response) {
    ServeState &s = self.state<ServeState>();
    if (!response || !steps::is_response(response.get())) {
        return answering_failed(self, __LINE__);
    }
    if (steps::is_head(s.method.get())) {
        Ref sent = steps::call_app(Serve::application(self), names::send_rsgi_head, response.get(), s.protocol.get());
        return sent ? Resumable::finish() : answering_failed(self, __LINE__);
    }
    Ref streaming = Ref::steal(
        send_rsgi_response_sync(reinterpret_cast<model::ResponseObject *>(response.get()), s.protocol.get(), 0));
    if (!streaming) {
        return answering_failed(self, __LINE__);
    }
    return streaming.get() == Py_None ? Resumable::finish() : self.await(kSent, std::move(streaming));
}

// The handler failed (the exception is pending): the application's answer to an Exception.
Step Side::failed(Resumable &self) {
    if (!PyErr_ExceptionMatches(PyExc_Exception) ||
        PyErr_ExceptionMatches(reinterpret_cast<PyObject *>(MessageAborted_type))) {
        return answering_failed(self, __LINE__);
    }
    return Serve::answer_failure(self);
}

Step start(Resumable &self) {
    ServeState &s = self.state<ServeState>();
    DispatcherObject *app = Serve::application(self);
    Ref proto = Ref::steal(PyObject_GetAttr(s.scope.get(), proto_name));
    if (!proto) {
        return Resumable::error(__LINE__);
    }
    if (!PyUnicode_Check(proto.get()) || PyUnicode_Compare(proto.get(), http_proto) != 0) {
        Ref status = Ref::steal(PyLong_FromLong(kForbidden));
        Ref closed = status ? Ref::steal(PyObject_CallMethodOneArg(s.protocol.get(), close_name, status.get()))
                            : nullptr;
        return closed ? Resumable::finish() : Resumable::error(__LINE__);
    }
    Ref path = Ref::steal(PyObject_GetAttr(s.scope.get(), path_name));
    // The server's decoded path, escaped again (scribe's routine checks that it is a str).
    Ref raw_path = path ? Ref::steal(PyObject_CallOneArg(rsgi_raw_path, path.get())) : nullptr;
    s.method = raw_path ? Ref::steal(PyObject_GetAttr(s.scope.get(), method_name)) : nullptr;
    if (!s.method) {
        return Resumable::error(__LINE__);
    }
    return Serve::route(self, app->_rsgi_request, raw_path.get(), s.protocol.get());
}

Step serve_step(Resumable &self, PyObject *sent) {
    switch (self.resume_point) {
    case kStart: return start(self);
    case kHandled: return Serve::handled(self, sent);
    default: return sent != nullptr ? Resumable::finish() : answering_failed(self, __LINE__);
    }
}

}  // namespace

const ResumableSpec serve_rsgi_body = make_resumable_spec<ServeState>(ResumableKind::Coroutine, "__rsgi__", __LINE__,
                                                                      serve_step, true);

PyObject *dispatcher_rsgi(PyObject *self, PyObject *scope, PyObject *protocol) {
    return new_resumable<ServeState>(serve_rsgi_body, ServeFields{Ref::borrow(self), Ref::borrow(scope)},
                                     Ref::borrow(protocol));
}

}  // namespace skelvane::dispatch
