// skelvane.url: the URL class (shared declarations of its files).
#pragma once
#include "model_api.h"

namespace skelvane::model {

extern PyTypeObject *URL_type;
extern PyObject *bound_urljoin;  // urllib.parse.urljoin, bound at import

bool ready_url_class();

}  // namespace skelvane::model
