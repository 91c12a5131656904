// Dispatcher: the native base of the application class, with the steps that both protocols'
// entry points share: finding the route, choosing the response for a handler's result, and
// calling back into the application for what it answers in Python.
#include "dispatch.h"
#include "errors.h"
#include "routing_api.h"

#include <cstddef>
#include <utility>

namespace skelvane::dispatch {

PyTypeObject *Dispatcher_type = nullptr;

namespace names {
// What the application class answers in Python, called on the instance:
const Constant unrouted("_unrouted");              // (request) -> (route, params) | Response: HEAD, 404, 405
const Constant failure("_failure");                // (request, route, error) -> Response: a failed handler
const Constant not_found("_not_found");            // () -> Response: a value its type cannot hold
const Constant to_response("_to_response");        // (result) -> Response: any other result
const Constant asgi_other("_asgi_other");          // (scope, receive, send) -> awaitable: lifespan, websocket
const Constant asgi_raw_path("_asgi_raw_path");    // (scope) -> bytes: a scope without raw_path
const Constant send_asgi_head("_send_asgi_head");  // (response, send) -> awaitable
const Constant send_asgi_stream("_send_asgi_stream");  // (response, receive, send) -> awaitable
const Constant send_rsgi_head("_send_rsgi_head");      // (response, protocol)
const Constant connection_closed("_connection_closed");  // (error) -> bool: the RSGI client has gone
}  // namespace names

namespace {

const Constant match_name("match");
const Constant head_method("HEAD");
const BytesConstant json_type("application/json");

constexpr int kOk = 200;

// What the tree of the request's method finds for raw_path: a (route, params) tuple, or None.
Ref match(DispatcherObject *app, PyObject *method, PyObject *raw_path) {
    // Beware: a tree's match may run Python code (an override, a validator); the trees are held.
    Ref trees = Ref::borrow(app->_trees);
    Ref tree;
    if (trees.get() == Py_None || dict_item(trees.get(), method, tree) == 0) {
        return none();
    }
    if (!tree) {
        return nullptr;
    }
    if (!PyObject_TypeCheck(tree.get(), RadixTree_type)) {
        return Ref::steal(PyObject_CallMethodOneArg(tree.get(), match_name, raw_path));
    }
    if (!check_exact_or_none(raw_path, &PyBytes_Type)) {
        return nullptr;
    }
    auto *radix_tree = reinterpret_cast<routing::RadixTreeObject *>(tree.get());
    return Ref::steal(radix_tree->methods->match(radix_tree, raw_path, 0));
}

// The route and its values of a found (route, params) tuple, checked.
bool route_of(PyObject *found, RouteObject *&route, PyObject *&params) {
    if (!PyTuple_CheckExact(found) || PyTuple_GET_SIZE(found) != 2) {
        raise_expected("tuple", found);
        return false;
    }
    PyObject *held = PyTuple_GET_ITEM(found, 0);
    if (!PyObject_TypeCheck(held, Route_type)) {
        raise_cannot_convert(held, Route_type);
        return false;
    }
    route = reinterpret_cast<RouteObject *>(held);
    params = PyTuple_GET_ITEM(found, 1);
    return true;
}

}  // namespace

namespace steps {

// A response made here, as Response(200, None, Content(b"application/json", body)) makes it.
Ref json_response(PyObject *body) {
    Ref content;
    if (PyBytes_CheckExact(body)) {
        content = Ref::steal(Content_type->tp_new(Content_type, nullptr, nullptr));
        if (content) {
            auto *fields = reinterpret_cast<model::ContentObject *>(content.get());
            replace_field(fields->type, json_type);
            replace_field(fields->body, body);
            fields->length = PyBytes_GET_SIZE(body);
        }
    } else {  // what the constructor makes of it, or refuses
        content = Ref::steal(
            PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(Content_type), json_type.get(), body, nullptr));
    }
    Ref response = content ? Ref::steal(Response_type->tp_new(Response_type, nullptr, nullptr)) : nullptr;
    if (response) {
        auto *fields = reinterpret_cast<model::ResponseObject *>(response.get());
        fields->status = kOk;
        replace_field(fields->message.content, content.get());
    }
    return response;
}

Ref response_for(DispatcherObject *app, PyObject *result) {
    if (PyDict_CheckExact(result) || PyList_CheckExact(result)) {
        Ref encode = Ref::borrow(app->_encode_json);
        Ref body = Ref::steal(PyObject_CallOneArg(encode.get(), result));
        return body ? json_response(body.get()) : nullptr;
    }
    return Py_IS_TYPE(result, Response_type) ? Ref::borrow(result) : call_app(app, names::to_response, result);
}

bool is_response(PyObject *response) {
    if (PyObject_TypeCheck(response, Response_type)) {
        return true;
    }
    raise_cannot_convert(response, Response_type);
    return false;
}

Dispatched dispatch(DispatcherObject *app, PyObject *request_class, PyObject *method, PyObject *raw_path,
                    PyObject *source, PyObject *scope, Ref &request, Ref &route) {
    // Beware: making the request may run the collector, and with it Python code that changes
    // the application's fields; what is read of them is held.
    Ref cls = Ref::borrow(request_class);
    Ref max_body_size = Ref::borrow(app->max_body_size);
    request = new_request(cls.get(), method, raw_path, source, scope, max_body_size.get());
    Ref found = request ? match(app, method, raw_path) : nullptr;
    if (found && found.get() == Py_None) {
        found = call_app(app, names::unrouted, request.get());
    }
    if (!found) {
        return {Dispatched::Error, nullptr};
    }
    if (!PyTuple_CheckExact(found.get())) {
        return {Dispatched::Respond, std::move(found)};
    }
    RouteObject *found_route;
    PyObject *params;
    if (!route_of(found.get(), found_route, params)) {
        return {Dispatched::Error, nullptr};
    }
    route = Ref::borrow(reinterpret_cast<PyObject *>(found_route));
    Ref result;
    switch (call_route(found_route, request.get(), params, result)) {
    case Called::Unmatched: {
        Ref response = call_app(app, names::not_found);
        return {response ? Dispatched::Respond : Dispatched::Error, std::move(response)};
    }
    case Called::Failed: return {Dispatched::Failed, nullptr};
    default: return {found_route->is_async ? Dispatched::Await : Dispatched::Answer, std::move(result)};
    }
}

bool client_gone() {
    if (PyErr_ExceptionMatches(reinterpret_cast<PyObject *>(MessageAborted_type))) {
        PyErr_Clear();
        return true;
    }
    return false;
}

bool is_head(PyObject *method) { return PyUnicode_Check(method) && PyUnicode_Compare(method, head_method) == 0; }

}  // namespace steps

namespace {

constexpr Field fields[] = {
    {"_trees", offsetof(DispatcherObject, _trees), Kind::Dict},
    {"max_body_size", offsetof(DispatcherObject, max_body_size), Kind::Any},
    {"_encode_json", offsetof(DispatcherObject, _encode_json), Kind::Any},
    {"_asgi_request", offsetof(DispatcherObject, _asgi_request), Kind::Any},
    {"_rsgi_request", offsetof(DispatcherObject, _rsgi_request), Kind::Any},
};

const Method<dispatcher_call, &Dispatcher_type> call_spec{
    "__call__",
    {{"scope"}, {"receive"}, {"send"}},
    {.resumable = &serve_asgi_body, .doc = "The ASGI entry point: HTTP requests and the lifespan protocol."}};
const Method<dispatcher_rsgi, &Dispatcher_type> rsgi_spec{
    "__rsgi__", {{"scope"}, {"protocol"}}, {.resumable = &serve_rsgi_body, .doc = "The RSGI entry point (HTTP)."}};

const FunctionSpec *const methods[] = {&call_spec, &rsgi_spec};

const ClassSpec dispatcher_class{
    .name = "Dispatcher",
    .doc =
        "The native entry points of an application: each request routed, its handler called and its result "
        "written, the uncommon cases answered by the subclass's methods.",
    .basicsize = sizeof(DispatcherObject),
    .fields = fields,
    .methods = methods,
    .type = &Dispatcher_type,
};

}  // namespace

bool ready_dispatcher_class() { return ready_class<dispatcher_class>(); }

}  // namespace skelvane::dispatch
