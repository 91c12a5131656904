// A module for the tests only: a sibling of skelvane.scribe that binds its published entries
// after scribe has run its body.
#include "module.h"
#include "scribe_api.h"

namespace skelvane::probe {

namespace {

// Points at scribe's own variable once bound, not at a copy.
int *chunk_size = nullptr;
scribe::WriteSseEntry *write_sse = nullptr;

// The variable's type is spelled as text beside a cast pointer, so the two must be kept in step by
// hand. For the function, the declared pointer type supplies the prototype.
const FunctionImport function_imports[] = {
    {"skelvane.scribe", "MAX_RESPONSE_CHUNK_SIZE", "int", reinterpret_cast<void **>(&chunk_size)},
    import_function("skelvane.scribe", "write_sse", write_sse),
};

// Reads through the pointer at call time, so it returns what scribe's variable holds now.
PyObject *read_chunk_size(PyObject *, PyObject **) { return PyLong_FromLong(*chunk_size); }
// Tells only whether the entry was bound. It does not call it, so no arguments for it are needed.
PyObject *write_sse_entry_matches(PyObject *, PyObject **) { return PyBool_FromLong(write_sse != nullptr); }

const FunctionSpec chunk_size_spec{
    .sig = signature("chunk_size"), .body = read_chunk_size, .line = __LINE__, .binding = Binding::Module};
const FunctionSpec write_sse_spec{.sig = signature("write_sse_entry_matches"),
                                  .body = write_sse_entry_matches,
                                  .line = __LINE__,
                                  .binding = Binding::Module};

const FunctionSpec *const functions[] = {&chunk_size_spec, &write_sse_spec};

const ModuleSpec spec = {
    .doc = "Binds skelvane.scribe's published entries (tests only).",
    .function_imports = function_imports,
    .functions = functions,
};

}  // namespace

}  // namespace skelvane::probe

SKELVANE_MODULE(_probe_scribe_reader, skelvane::probe::spec)
