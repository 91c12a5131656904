// What the ASGI and RSGI entry points share once they have read the scope: the request made and
// routed, its handler called and awaited, its result or its failure answered. `Protocol` is an
// entry point's own side: its State (ServeFields and the protocol's own objects),
// send_response(self, response) and failed(self), for a handler that raised.
#pragma once
#include "dispatch.h"

#include <utility>

namespace skelvane::dispatch {

// The resume points of both entry points' bodies.
enum ServePoint { kStart, kHandled, kSent };

// What both entry points keep of a request: the application, the server's scope, and what the
// request has made of them.
struct ServeFields {
    Ref app;
    Ref scope;
    Ref method;
    Ref request;
    Ref route;
    template <typename F>
    void each_field_ref(F f) {
        f(app);
        f(scope);
        f(method);
        f(request);
        f(route);
    }
};

template <typename Protocol>
struct Serving {
    using State = typename Protocol::State;

    static DispatcherObject *application(Resumable &self) {
        return reinterpret_cast<DispatcherObject *>(self.state<State>().app.get());
    }

    // What the handler gave back, answered: a result no response can be made of fails as the
    // handler would.
    static Step answer(Resumable &self, PyObject *result) {
        Ref response = steps::response_for(application(self), result);
        return response ? Protocol::send_response(self, std::move(response)) : Protocol::failed(self);
    }

    static Step route(Resumable &self, PyObject *request_class, PyObject *raw_path, PyObject *source) {
        State &s = self.state<State>();
        Dispatched routed = steps::dispatch(application(self), request_class, s.method.get(), raw_path, source,
                                            s.scope.get(), s.request, s.route);
        switch (routed.kind) {
        case Dispatched::Respond: return Protocol::send_response(self, std::move(routed.value));
        case Dispatched::Await: return self.await(kHandled, std::move(routed.value));
        case Dispatched::Answer: return answer(self, routed.value.get());
        case Dispatched::Failed: return Protocol::failed(self);
        default: return Resumable::error(__LINE__);
        }
    }

    // The application's answer to the Exception pending from the handler.
    static Step answer_failure(Resumable &self) {
        State &s = self.state<State>();
        Ref error = Ref::steal(PyErr_GetRaisedException());
        return Protocol::send_response(
            self, steps::call_app(application(self), names::failure, s.request.get(), s.route.get(), error.get()));
    }

    // Resumed with the awaited handler's result, or with its exception pending.
    static Step handled(Resumable &self, PyObject *result) {
        return result != nullptr ? answer(self, result) : Protocol::failed(self);
    }
};

}  // namespace skelvane::dispatch
