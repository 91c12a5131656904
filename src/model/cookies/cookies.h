// skelvane.cookies: the Cookie class and the set-cookie header value (shared declarations of
// its files).
#pragma once
#include "classes.h"
#include "dispatch.h"
#include "function.h"
#include "model_api.h"
#include "model_support.h"
#include "ref.h"

#include <cstdint>

namespace skelvane::model {

extern PyTypeObject *Cookie_type;
extern PyTypeObject *Datetime_type;  // datetime.datetime, from the datetime module's C API

bool ready_dates();
bool ready_cookie_class();

inline CookieObject *as_cookie(PyObject *self) { return reinterpret_cast<CookieObject *>(self); }

// A new, empty Cookie (every field None, max_age -1).
Ref new_cookie();

// The exported entries, also Python-visible.
PyObject *datetime_to_cookie_format(DatetimeArgument *value, int skip_dispatch);
PyObject *write_cookie_for_response(CookieObject *cookie);
CookieObject *parse_cookie(PyObject *value, int skip_dispatch);
extern const ModuleFunction<datetime_to_cookie_format> datetime_to_cookie_format_spec;
extern const ModuleFunction<write_cookie_for_response> write_cookie_for_response_spec;
extern const ModuleFunction<parse_cookie> parse_cookie_spec;

// The date of an Expires attribute ("Sun, 06 Nov 1994 08:49:37 GMT") as an aware datetime in
// UTC; None when the text is not such a date.
Ref parse_cookie_date(const char *text, Py_ssize_t size);

}  // namespace skelvane::model
