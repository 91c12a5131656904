// Header: an immutable (name, value) pair whose name is canonical from construction.
#pragma once
#include "headers_api.h"
#include "python.h"

namespace skelvane::headers {

extern PyTypeObject *Header_type;

bool ready_header_class();

}  // namespace skelvane::headers
