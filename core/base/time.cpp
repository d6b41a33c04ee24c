#include "core/base/time.h"

namespace dravo {

int64_t unix_millis_now() { return to_unix_millis(std::chrono::system_clock::now()); }

}  // namespace dravo
