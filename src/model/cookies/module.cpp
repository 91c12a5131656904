// The skelvane.cookies extension module: Cookie, its set-cookie header value, cookie dates and
// the parser of set-cookie values.
#include "module.h"

#include "cookies.h"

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

const FunctionSpec *const functions[] = {&datetime_to_cookie_format_spec, &write_cookie_for_response_spec,
                                         &parse_cookie_spec};

const ModuleSpec spec = {
    .doc = "Cookies set by responses: the Cookie class and its set-cookie header value.",
    .exports = exports,
    .classes = classes,
    .functions = functions,
    .stub_preamble = "from datetime import datetime\nfrom typing import Any",
};

}  // namespace

}  // namespace skelvane::model

SKELVANE_MODULE(cookies, skelvane::model::spec)
