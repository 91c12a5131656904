// The skelvane.cookies extension module: Cookie, its set-cookie header value, cookie dates and
// the parser of set-cookie values.
#include "module.h"

#include "cookies.h"

// The test-only builds of this source carry a name of their own, and publish less or
// differently.
#ifdef MODEL_PROBE_NAME
#define COOKIES_NAME MODEL_PROBE_NAME
#define COOKIES_FULL_NAME MODEL_PROBE_NAME
#else
#define COOKIES_NAME cookies
#define COOKIES_FULL_NAME skelvane.cookies
#endif
#define COOKIES_TEXT(name) COOKIES_STRING(name)
#define COOKIES_STRING(name) #name
#define COOKIES_JOIN(a, b) a##b
#define COOKIES_INIT(name) COOKIES_JOIN(PyInit_, name)

namespace skelvane::model {

namespace {

#ifdef MODEL_PROBE_OTHER_PROTOTYPE
// The writer under another prototype: with a dispatch flag.
PyObject *write_cookie_with_flag(CookieObject *cookie, int) { return write_cookie_for_response(cookie); }
#endif

const Export exports[] = {
    export_function<DatetimeToCookieFormatEntry>("datetime_to_cookie_format", datetime_to_cookie_format),
#if defined(MODEL_PROBE_OTHER_PROTOTYPE)
    export_function<PyObject *(CookieObject *, int)>("write_cookie_for_response", write_cookie_with_flag),
#elif !defined(MODEL_PROBE_MISSING_WRITER)
    export_function<WriteCookieEntry>("write_cookie_for_response", write_cookie_for_response),
#endif
    export_function<ParseCookieEntry>("parse_cookie", parse_cookie),
};

bool (*const classes[])() = {ready_defaults, ready_dates, ready_cookie_class};

const FunctionSpec *const functions[] = {
    &datetime_to_cookie_format_spec, &write_cookie_for_response_spec, &parse_cookie_spec};

const ModuleSpec spec = {
    .name = COOKIES_TEXT(COOKIES_NAME),
    .full_name = COOKIES_TEXT(COOKIES_FULL_NAME),
    .source_file = "skelvane/cookies",
    .doc = "Cookies set by responses: the Cookie class and its set-cookie header value.",
    .exports = exports,
    .classes = classes,
    .functions = functions,
};

}  // namespace

}  // namespace skelvane::model

PyMODINIT_FUNC COOKIES_INIT(COOKIES_NAME)() { return skelvane::module_definition(skelvane::model::spec); }
