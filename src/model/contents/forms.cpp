// parse_www_form_urlencoded: the fields of an application/x-www-form-urlencoded body.
#include "contents.h"

#include "constants.h"
#include "errors.h"

namespace skelvane::model {

PyObject *bound_parse_qs = nullptr;

namespace {

const Constant keep_blank_values("keep_blank_values");

}  // namespace

// A dict of each field name to the list of its values, in order; blank values are kept. A
// bytes body is UTF-8 text; None is an empty body.
PyObject *parse_www_form_urlencoded(PyObject *body) {
    if (body == Py_None) {
        return PyDict_New();
    }
    Ref text;
    if (PyBytes_Check(body)) {
        text = Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(body), PyBytes_GET_SIZE(body), nullptr));
    } else if (PyUnicode_Check(body)) {
        text = Ref::borrow(body);
    } else {
        raise_expected("bytes", body);
    }
    Ref keywords = Ref::steal(PyTuple_Pack(1, keep_blank_values.get()));
    if (!text || !keywords) {
        return fail(parse_www_form_urlencoded_spec, __LINE__);
    }
    PyObject *args[] = {text.get(), Py_True};
    PyObject *fields = PyObject_Vectorcall(bound_parse_qs, args, 1, keywords.get());
    return fields != nullptr ? fields : fail(parse_www_form_urlencoded_spec, __LINE__);
}

const ModuleFunction<parse_www_form_urlencoded> parse_www_form_urlencoded_spec{
    "parse_www_form_urlencoded",
    {annotated({"body"}, "bytes | str | None")},
    {.returns = "dict[str, list[str]]",
     .doc = "The fields of a URL-encoded form body: a dict of each name to the list of its values."}};

}  // namespace skelvane::model
