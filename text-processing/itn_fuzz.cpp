// Fuzz target: inverse_normalize never crashes or hangs on any bytes, and always returns
// valid UTF-8 no longer than a bounded expansion of its input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text-processing/inverse_normalize.h"
#include "text-processing/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool second_as_word : {false, true}) {
    const std::string out = dravo::text_processing::inverse_normalize(text, second_as_word);
    if (!dravo::text_processing::is_valid_utf8(out)) std::abort();
    // Every class writes at most a few bytes per input byte (U+FFFD is 3 bytes per bad byte).
    if (out.size() > 8 * size + 64) std::abort();
  }
  return 0;
}
