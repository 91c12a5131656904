// write_response_cookie: the set-cookie value of a cookie, written by the cookies module.
#include "errors.h"
#include "scribe.h"

namespace skelvane::scribe {

namespace {

const Param cookie_param[] = {{"cookie", Kind::Instance, &Cookie_type}};

PyObject *py_write_response_cookie(PyObject *, PyObject **args) {
    PyObject *cookie = args[0];
    // The serialiser reads the cookie's fields: None has none.
    if (cookie == Py_None) {
        raise_none_attribute("name");
        return fail(write_response_cookie_spec, __LINE__);
    }
    PyObject *value = write_cookie_for_response(reinterpret_cast<model::CookieObject *>(cookie));
    return value != nullptr ? value : fail(write_response_cookie_spec, __LINE__);
}

}  // namespace

const FunctionSpec write_response_cookie_spec{
    .sig = signature("write_response_cookie", cookie_param),
    .body = py_write_response_cookie,
    .line = __LINE__,
    .binding = Binding::Module,
};

}  // namespace skelvane::scribe
