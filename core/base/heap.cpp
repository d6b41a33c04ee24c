/*
 * Tries both malloc settings even if the first is refused; mallopt answers 1 on success.
 */
#include "core/base/heap.h"

#include <malloc.h>

namespace dravo::heap {

bool apply_policy() {
  const bool trim = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold)) == 1;
  const bool arenas = mallopt(M_ARENA_MAX, kArenaMax) == 1;
  return trim && arenas;
}

}  // namespace dravo::heap
