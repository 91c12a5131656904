// The native entries skelvane.scribe publishes, as the sibling modules that bind them see them.
#pragma once
#include "model_api.h"
#include "python.h"

namespace skelvane::scribe {

// The trailing int is the dispatch flag of the entries that are also Python-visible.
using ExtractRsgiHeadersEntry = PyObject *(PyObject *raw_headers, int skip_dispatch);
using WriteSseEntry = PyObject *(model::ServerSentEventObject *event, int skip_dispatch);
using SendRsgiResponseSyncEntry = PyObject *(model::ResponseObject *response, PyObject *protocol, int skip_dispatch);
using InstantiateRsgiRequestEntry = model::RequestObject *(PyObject *scope, PyObject *protocol, int skip_dispatch);
using SetHeadersForResponseContentEntry = void(model::ResponseObject *message, int skip_dispatch);

}  // namespace skelvane::scribe
