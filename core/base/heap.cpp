#include "core/base/heap.h"

#include <malloc.h>

namespace dravo::heap {

bool apply_policy() { return mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold)) == 1; }

}  // namespace dravo::heap
