// Asynchronous generators: their type and the types of the awaitables their methods return,
// built on the resumable core.
#pragma once
#include "runtime_types.h"

namespace skelvane {

// Creates the async generator, asend and athrow types; used by the type registry.
bool create_async_generator_types(ResumableTypes &types);

}  // namespace skelvane
