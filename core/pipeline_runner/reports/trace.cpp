/*
 * Holds the spelling tables of the trace enums and the steps that put outside values into a trace
 * in a form it can keep. Audio sources are parsed from text, stored failure reports are redacted,
 * and non-finite numbers are replaced. DictationTrace::skeleton starts a record from the context
 * and leaves the outcome at its default for later code to set.
 */
#include "core/pipeline_runner/reports/trace.h"

#include <cmath>

#include "core/base/log.h"
#include "core/pipeline_runner/reports/redact.h"

namespace dravo::pipeline_runner {
namespace {
constexpr std::string_view kReplayPrefix = "replay:";
}  // namespace

// Defines both lookups for one enum from a single list, in declaration order. spelling() indexes
// without a range check, so a raw code must be compared with the table's size before it is cast,
// as skeleton does. Each specialization has to stand before the first use of spellings_of for that
// enum.
#define DRAVO_SPELLINGS(E, ...)                            \
  template <>                                              \
  std::span<const std::string_view> spellings_of<E>() {    \
    static constexpr std::string_view k[] = {__VA_ARGS__}; \
    return k;                                              \
  }                                                        \
  std::string_view spelling(E v) { return spellings_of<E>()[static_cast<size_t>(v)]; }

DRAVO_SPELLINGS(DictationOutcome, "pasted", "clipboard_fallback", "failed", "cleanup_only", "no_speech")
DRAVO_SPELLINGS(AsrStrategy, "streaming", "segmented", "whole_clip")
DRAVO_SPELLINGS(AsrFallbackReason, "consumer_spawn_failed", "engine_unavailable", "vad_failed", "asr_failed", "tap_gap",
                "finalize_failed", "consumer_panicked", "identity_unavailable", "empty_result")
DRAVO_SPELLINGS(RecordingTrigger, "chord", "hold")
DRAVO_SPELLINGS(AutoStopReason, "silence", "no_signal")
DRAVO_SPELLINGS(ClipboardFallbackCause, "accessibility_off", "paste_keystroke_failed", "timed_out")
DRAVO_SPELLINGS(PasteCheck, "target_asked", "target_never_asked")
DRAVO_SPELLINGS(VadDecision, "trimmed", "silence", "dropped", "degraded")
DRAVO_SPELLINGS(LocalProfile, "low", "base", "gpu")
DRAVO_SPELLINGS(InputTransport, "built_in", "usb", "bluetooth", "iphone", "virtual", "other")
#undef DRAVO_SPELLINGS

std::string AudioSource::to_text() const {
  if (const auto* r = std::get_if<Replay>(&value)) return std::string(kReplayPrefix) + r->corpus_id;
  return "mic";
}

Result<AudioSource, std::string> AudioSource::from_text(std::string_view text) {
  if (text == "mic") return mic();
  // The length test keeps the corpus id non-empty: "replay:a" gives the id "a", while a bare
  // "replay:" falls through to its own error below.
  if (text.starts_with(kReplayPrefix) && text.size() > kReplayPrefix.size())
    return replay(std::string(text.substr(kReplayPrefix.size())));
  if (text == kReplayPrefix)
    return Err("audio source \"replay:\" prefix must be followed by a non-empty corpus id: " + log::quote_debug(text));
  return Err("audio source must be \"mic\" or \"replay:<corpus-id>\", got " + log::quote_debug(text));
}

EngineInfo EngineInfo::unknown() {
  EngineInfo e;
  e.asr = e.asr_model = e.asr_backend = "unknown";
  return e;
}

// Takes the wire value by copy or move and rewrites the error text before handing out a plain
// report, so readers of stored reports should come through here.
StageFailureReport from_wire(StageFailureReportWire wire) {
  StageFailureReport r = std::move(wire.fields);
  r.error = redact_path_segments(r.error);
  return r;
}

DictationTrace DictationTrace::skeleton(const DictationContext& context, MachineInfo machine, uint64_t captured_ms,
                                        std::optional<uint32_t> process_rss_peak_mb) {
  DictationTrace t;
  t.trace_id = context.trace_id;
  t.build = context.build;
  t.machine = std::move(machine);
  t.engine = EngineInfo::unknown();
  t.timings_ms.hotkey = context.hotkey_ms;
  t.timings_ms.capture = captured_ms;
  const auto now = std::chrono::steady_clock::now();
  // A start later than now counts as 0; converting the negative difference to unsigned would give
  // a huge number. Fractions are cut off, so 1999.6 ms becomes 1999.
  t.timings_ms.e2e =
      now > context.start
          ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - context.start).count())
          : 0;
  t.audio.duration_ms = captured_ms;
  t.audio.source = context.source;
  t.audio.input_device = context.input_device;
  // The context carries a raw byte. AsrStrategy has three spellings, so 0 to 2 are cast and 3 or
  // more leaves the field unset; the trigger below works the same way with 0 and 1.
  if (context.asr_strategy && *context.asr_strategy < spellings_of<AsrStrategy>().size())
    t.asr_strategy = static_cast<AsrStrategy>(*context.asr_strategy);
  if (context.trigger && *context.trigger < spellings_of<RecordingTrigger>().size())
    t.trigger = static_cast<RecordingTrigger>(*context.trigger);
  t.process_rss_peak_mb = process_rss_peak_mb;
  return t;
}

// An absent level stays absent and a real 0.0 is kept.
std::optional<float> finite_level(std::optional<float> value) {
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Cost fields are plain doubles with no absent state, hence 0; a single NaN would turn any sum it
// enters into NaN.
double finite_cost(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace dravo::pipeline_runner
