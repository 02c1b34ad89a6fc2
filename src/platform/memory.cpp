#include "platform/memory.h"

#include <malloc.h>

namespace kestrova::platform {

void release_free_memory() { malloc_trim(0); }

}  // namespace kestrova::platform
