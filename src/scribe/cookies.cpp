// write_response_cookie: the set-cookie value of a cookie, written by the cookies module.
#include "errors.h"
#include "scribe.h"

namespace skelvane::scribe {

PyObject *write_response_cookie(CookieObject *cookie) {
    // The serialiser reads the cookie's fields: None has none.
    if (reinterpret_cast<PyObject *>(cookie) == Py_None) {
        raise_none_attribute("name");
        return fail(write_response_cookie_spec, __LINE__);
    }
    PyObject *value = write_cookie_for_response(cookie);
    return value != nullptr ? value : fail(write_response_cookie_spec, __LINE__);
}

const ModuleFunction<write_response_cookie> write_response_cookie_spec{
    "write_response_cookie", {annotated({"cookie", Kind::Instance, &Cookie_type}, "Cookie")}, {.returns = "bytes"}};

}  // namespace skelvane::scribe
