// Looking up overrides on instances of Python subclasses.
#include "dispatch.h"

namespace skelvane {

Override find_override(PyObject *self, const FunctionSpec &method) {
    Ref attribute = Ref::steal(PyObject_GetAttr(self, method.interned_name));
    if (!attribute) {
        return {nullptr, true};
    }
    if (is_own_function(attribute.get(), method)) {
        return {nullptr, false};
    }
    return {std::move(attribute), false};
}

}  // namespace skelvane
