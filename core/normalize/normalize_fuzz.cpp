// Fuzz target: the whole stage on any bytes never throws, never degrades, gives valid
// UTF-8 for valid UTF-8 input, and every edit's output range holds its written text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/unicode.h"
#include "core/normalize/editlog.h"
#include "core/normalize/stage.h"

namespace {

// The stage is built on the first call and then shared by all inputs, so its set-up cost is paid
// once.
const dravo::normalize::NormalizeStage& fuzz_stage() {
  static const dravo::normalize::NormalizeStage stage = dravo::normalize::NormalizeStage::from_settings(
      std::vector<dravo::config::VocabularyEntry>{
          {"dravo", "Dravo"}, {"new york", "New York"}, {"eclair", "éclair"}, {"k eight s", "k8s"}},
      std::vector<dravo::config::SnippetEntry>{
          {"my sig", "Best,\nMaria"}, {"plan 25", "the plan"}, {"addr", "1 Main St."}});
  return stage;
}

// `valid_input` switches on only the UTF-8 checks; the range checks hold for arbitrary bytes too.
void check(std::string_view input, bool valid_input) {
  const dravo::normalize::NormalizeOutcome out = fuzz_stage().run(input);
  if (out.degraded) std::abort();
  if (valid_input && !dravo::unicode::is_valid_utf8(out.text)) std::abort();
  for (const auto& span : out.spans) {
    const auto r = span.output_range;
    // Must come before the comparison: `compare` throws when the start lies past the end of the
    // text, and it silently shortens a length that runs over.
    if (r.end > out.text.size() || r.start > r.end) std::abort();
    if (out.text.compare(r.start, r.end - r.start, span.written) != 0) std::abort();
  }
  const auto repaired = dravo::normalize::reassert(out.text, out.spans);
  if (valid_input && !dravo::unicode::is_valid_utf8(repaired.text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  check(raw, dravo::unicode::is_valid_utf8(raw));
  // The second run feeds the repaired text, so the UTF-8 checks are exercised even when the raw
  // bytes are invalid.
  check(dravo::unicode::from_utf8_lossy(raw), true);
  return 0;
}
