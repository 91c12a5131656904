// The skelvane.exceptions extension module: the framework's exception classes, ordinary
// exception classes made when the module is imported. HTTPException carries a status and a
// message; its subclasses carry their status as a class attribute.
#include "module.h"

#include "constants.h"
#include "declare.h"
#include "function.h"
#include "ref.h"

namespace skelvane::model {

namespace {

PyTypeObject *HTTPException_type = nullptr;

const Constant status_name("status");
const Constant message_name("message");
const Constant args_name("args");

// The attributes an HTTP exception keeps, and `args`, what pickling calls the class with.
bool keep_arguments(PyObject *self, PyObject *status, PyObject *message, PyObject *args) {
    return (status == nullptr || PyObject_SetAttr(self, status_name, status) == 0) &&
           PyObject_SetAttr(self, message_name, message) == 0 && PyObject_SetAttr(self, args_name, args) == 0;
}

// HTTPException(status, message=None)
PyObject *http_exception_init(PyObject *self, PyObject *status, PyObject *message) {
    Ref arguments = Ref::steal(PyTuple_Pack(2, status, message));
    return arguments && keep_arguments(self, status, message, arguments.get()) ? Py_NewRef(Py_None) : nullptr;
}

// BadRequest(message=None) and the other statuses: the class says which.
PyObject *status_exception_init(PyObject *self, PyObject *message) {
    Ref arguments = Ref::steal(PyTuple_Pack(1, message));
    return arguments && keep_arguments(self, nullptr, message, arguments.get()) ? Py_NewRef(Py_None) : nullptr;
}

// str(error): its message (the empty text when it has none), not the tuple of its arguments.
PyObject *http_exception_str(PyObject *self) {
    Ref message = Ref::steal(PyObject_GetAttr(self, message_name));
    if (!message) {
        return nullptr;
    }
    return message.get() == Py_None ? PyUnicode_FromStringAndSize(nullptr, 0) : PyObject_Str(message.get());
}

const Method<http_exception_init, &HTTPException_type> http_exception_init_spec{
    "__init__", {annotated({"status"}, "int"), optional({"message"})}};
const Method<status_exception_init, &HTTPException_type> status_exception_init_spec{"__init__",
                                                                                    {optional({"message"})}};
const Method<http_exception_str, &HTTPException_type> http_exception_str_spec{"__str__", {.returns = "str"}};

struct ExceptionClass {
    const char *name;
    const char *base;  // a class made before it, or null for Exception
    const char *doc;
    int status = 0;    // HTTP exceptions: the status of the class, which instances may carry their own of
    const FunctionSpec *init = nullptr;
    const FunctionSpec *str = nullptr;
    PyTypeObject **keep = nullptr;
    bool message_default = false;  // a class attribute `message`, None
};

const ExceptionClass exception_classes[] = {
    {"MessageAborted", nullptr, "The client went away before the message was complete."},
    {"HTTPException", nullptr, "An error answered with an HTTP status: status and message.", 500,
     &http_exception_init_spec, &http_exception_str_spec, &HTTPException_type, true},
    {"BadRequest", "HTTPException", "The request is malformed (400).", 400, &status_exception_init_spec},
    {"BadRequestFormat", "BadRequest", "The request body is not in the format it declares (400).", 400},
    {"NotFound", "HTTPException", "Nothing is found at the requested path (404).", 404, &status_exception_init_spec},
    {"InternalServerError", "HTTPException", "The application failed to answer (500).", 500,
     &status_exception_init_spec},
    {"UnsupportedMediaType", "HTTPException", "The request body is of a type that is not handled (415).", 415,
     &status_exception_init_spec},
    {"UnprocessableEntity", "HTTPException", "The request body is well-formed but cannot be processed (422).", 422,
     &status_exception_init_spec},
    {"InvalidArgument", nullptr, "An argument has a value that the operation cannot take."},
    {"InvalidOperation", nullptr, "The operation cannot be done in the object's present state."},
    {"FailedRequestError", nullptr, "A request made by the application failed."},
    {"InvalidExceptionHandler", nullptr, "An exception handler cannot be registered as given."},
};

bool make_exception_class(const ExceptionClass &wanted) {
    Ref base = Ref::borrow(PyExc_Exception);
    if (wanted.base != nullptr) {
        PyObject *found = nullptr;  // made before its subclasses, by the table's order
        PyDict_GetItemStringRef(current_module().dict, wanted.base, &found);
        base = Ref::steal(found);
    }
    Ref dict = Ref::steal(PyDict_New());
    if (!base || !dict) {
        return false;
    }
    if (wanted.status != 0) {
        Ref status = Ref::steal(PyLong_FromLong(wanted.status));
        if (!status || PyDict_SetItem(dict.get(), status_name, status.get()) < 0) {
            return false;
        }
    }
    if (wanted.message_default && PyDict_SetItem(dict.get(), message_name, Py_None) < 0) {
        return false;
    }
    for (const FunctionSpec *method : {wanted.init, wanted.str}) {
        if (method == nullptr) {
            continue;
        }
        Ref function = Ref::steal(new_function(*method, wanted.name));
        if (!function || PyDict_SetItemString(dict.get(), method->sig.name, function.get()) < 0) {
            return false;
        }
    }
    char full_name[64];
    PyOS_snprintf(full_name, sizeof full_name, "skelvane.exceptions.%s", wanted.name);
    Ref cls = Ref::steal(PyErr_NewExceptionWithDoc(full_name, wanted.doc, base.get(), dict.get()));
    if (!cls || !add_to_module(wanted.name, cls.get())) {
        return false;
    }
    if (wanted.keep != nullptr) {
        *wanted.keep = reinterpret_cast<PyTypeObject *>(cls.release());  // kept for the process
    }
    return true;
}

int run_body() {
    for (const ExceptionClass &wanted : exception_classes) {
        INIT_CHECK(make_exception_class(wanted));
    }
    return 0;
}

const ModuleSpec spec = {
    .doc = "The framework's exceptions: HTTP errors with their status, and the errors of its operations.",
    .run_body = run_body,
    .stub_preamble = "from typing import Any",
};

}  // namespace

}  // namespace skelvane::model

SKELVANE_MODULE(exceptions, skelvane::model::spec)
