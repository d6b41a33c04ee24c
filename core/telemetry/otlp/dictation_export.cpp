/*
 * Turns one dictation trace into metrics and into the attributes of a span, and provides the
 * machine attributes that the crash export uses too. `export_dictation` first works out the label
 * sets and spelled values, then records the metrics, and fills the span last from the same values,
 * so that both outputs agree. Optional values that are absent mostly add nothing, though a few
 * labels fall back to "unknown". Error and skip texts go through `exported_free_text` before they
 * reach the span.
 */
#include "core/telemetry/otlp/dictation_export.h"

#include "core/pipeline_runner/reports/redact.h"

namespace dravo::telemetry::otlp {

namespace pr = dravo::pipeline_runner;

void put(Attributes& a, std::string key, AttrValue v) { a.push_back({std::move(key), std::move(v)}); }
// Attribute integers are signed 64-bit, so values up to 2^63 - 1 arrive unchanged.
void put_int(Attributes& a, std::string key, uint64_t v) { put(a, std::move(key), static_cast<int64_t>(v)); }

namespace {

// Counted in characters, not bytes: valid UTF-8 of this length can take up to 1024 bytes.
constexpr size_t kFreeTextChars = 256;

// For the provider "own_server" the model's name is replaced by "custom", so the name itself goes
// into neither labels nor attributes. Without a provider the name is passed on as it is.
std::string model_label(const std::optional<std::string>& provider, const std::string& model) {
  return provider && *provider == "own_server" ? std::string("custom") : model;
}

// Takes `base` by value, so the caller's set stays as it was and can be extended differently for
// the next metric.
Labels plus(Labels base, std::initializer_list<std::pair<std::string, std::string>> more) {
  for (const auto& kv : more) base.push_back(kv);
  return base;
}

// A negative number survives the way through `uint64_t`: -1 comes back as -1 in the signed
// attribute.
template <typename T>
void put_opt_int(Attributes& a, std::string key, const std::optional<T>& v) {
  if (v) put_int(a, std::move(key), static_cast<uint64_t>(*v));
}
void put_opt_text(Attributes& a, std::string key, const std::optional<std::string>& v) {
  if (v) put(a, std::move(key), *v);
}
void put_opt_float(Attributes& a, std::string key, const std::optional<float>& v) {
  // Widening is exact, so a float of 0.1 arrives as about 0.10000000149.
  if (v) put(a, std::move(key), static_cast<double>(*v));
}

}  // namespace

// Redacts first and cuts second, so the limit applies to the text as it goes out.
std::string exported_free_text(std::string_view text) {
  std::string redacted = pr::redact_path_segments(text);
  // Cut at a character boundary, never inside a UTF-8 sequence.
  size_t chars = 0, i = 0;
  // Each round steps over one leading byte and the continuation bytes after it, which have the
  // form 10xxxxxx. For "é", the bytes C3 A9, `i` moves by 2 and `chars` by 1.
  while (i < redacted.size() && chars < kFreeTextChars) {
    ++i;
    while (i < redacted.size() && (static_cast<unsigned char>(redacted[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  // A text within the limit has `i` at its end, so nothing is cut.
  redacted.resize(i);
  return redacted;
}

// The os is put even if empty, while the other values need to be present; without `full` the
// hardware is left out.
void put_machine(Attributes& attrs, const pr::MachineInfo& machine, bool full) {
  put(attrs, "dravo.machine.os", machine.os);
  put_opt_text(attrs, "dravo.machine.os_version", machine.os_version);
  if (!full) return;
  put_opt_text(attrs, "dravo.machine.chip", machine.chip);
  put_opt_int(attrs, "dravo.machine.ram_gb", machine.ram_gb);
  put_opt_text(attrs, "dravo.machine.gpu", machine.gpu);
}

// `labels` is a copy, so the model and backend added here do not leak into the caller's set.
void put_placement(MetricStore& metrics, const pr::ModelPlacement& p, Labels labels) {
  labels.emplace_back("model", p.model_id);
  labels.emplace_back("backend", p.backend);
  // A load time of 0 is left out rather than recorded as an instant load; 1500 ms is recorded as
  // 1.5.
  if (p.load_ms != 0) metrics.record("dravo.model.load_seconds", static_cast<double>(p.load_ms) / 1000.0, labels);
  if (p.device_bytes_mib) metrics.record("dravo.model.device_mib", uint64_t{*p.device_bytes_mib}, labels);
  if (p.ram_bytes_mib) metrics.record("dravo.model.ram_mib", uint64_t{*p.ram_bytes_mib}, labels);
  // The second number is the divisor, so a total of 0 layers is skipped; 24 of 32 layers give
  // 0.75.
  if (p.layers_offloaded && p.layers_offloaded->second != 0)
    metrics.record("dravo.model.layers_offloaded_ratio",
                   static_cast<double>(p.layers_offloaded->first) / static_cast<double>(p.layers_offloaded->second),
                   labels);
}

void export_dictation(const pr::DictationTrace& t, MetricStore& m, Span& span) {
  // A source other than the microphone has to be a replay, or `std::get` throws. A replay of
  // corpus "x" becomes "replay:x", which keeps its numbers apart from live ones.
  const std::string source = std::holds_alternative<pr::AudioSource::Mic>(t.audio.source.value)
                                 ? std::string("live")
                                 : "replay:" + std::get<pr::AudioSource::Replay>(t.audio.source.value).corpus_id;
  const std::string audio_source = t.audio.source.to_text();
  std::optional<std::string> llm_label;
  if (t.engine.llm_model) llm_label = model_label(t.engine.llm_provider, *t.engine.llm_model);
  // "unknown" appears in metric labels alone. The span leaves the strategy out when there is none,
  // and so does the count by strategy further down.
  const std::string strategy = t.asr_strategy ? std::string(pr::spelling(*t.asr_strategy)) : "unknown";
  const std::string outcome(pr::spelling(t.outcome));

  Labels base = {{"build", t.build},
                 {"os", t.machine.os},
                 {"outcome", outcome},
                 {"asr_model", t.engine.asr_model},
                 {"source", source}};
  if (llm_label) base.emplace_back("llm_model", *llm_label);
  const Labels with_strategy = plus(base, {{"asr_strategy", strategy}});
  // The narrow set, for counts that mostly add one label of their own. Each further label
  // multiplies the number of series, so outcome and model are not in it.
  const Labels capture = {{"os", t.machine.os}, {"build", t.build}, {"source", source}};
  const std::optional<std::string> profile =
      t.engine.local_profile ? std::optional<std::string>(std::string(pr::spelling(*t.engine.local_profile)))
                             : std::nullopt;

  m.add("dravo.dictations.total", uint64_t{1}, with_strategy);

  const auto& tm = t.timings_ms;
  const std::pair<const char*, const std::optional<uint64_t>*> timings[] = {
      {"hotkey", &tm.hotkey},   {"capture", &tm.capture},
      {"asr", &tm.asr},         {"normalize", &tm.normalize},
      {"cleanup", &tm.cleanup}, {"inject", &tm.inject},
      {"e2e", &tm.e2e},         {"denoise_compute", &tm.denoise_compute},
      {"denoise", &tm.denoise}, {"capture_open", &tm.capture_open}};
  for (const auto& [name, value] : timings) {
    // Tests whether a timing is present, not whether it is zero: a measured 0 ms is recorded, a
    // stage without a timing is not.
    if (!*value) continue;
    Labels l = plus(with_strategy, {{"stage", name}});
    // The local profile is a label of the cleanup stage alone; other stages would be split by a
    // value that is not theirs.
    if (std::string_view(name) == "cleanup" && profile) l.emplace_back("local_profile", *profile);
    m.record("dravo.stage.duration", **value, l);
  }
  // Declared outside the block because the span reads it again. Its names are null until the copy
  // below, so both uses check `capture_breakdown` first.
  std::pair<const char*, uint64_t> breakdown[6] = {};
  if (tm.capture_breakdown) {
    const auto& b = *tm.capture_breakdown;
    std::pair<const char*, uint64_t> all[6] = {{"ring_wait", b.ring_wait}, {"downmix", b.downmix},
                                               {"high_pass", b.high_pass}, {"resample", b.resample},
                                               {"denoise", b.denoise},     {"fan_out", b.fan_out}};
    std::copy(std::begin(all), std::end(all), breakdown);
    // The prefix keeps the parts apart from the stages above, where "denoise" is already a name:
    // the part is recorded as "capture_denoise".
    for (const auto& [name, value] : breakdown)
      m.record("dravo.stage.duration", value, plus(base, {{"stage", std::string("capture_") + name}}));
  }
  // A known count of 0 is still added; a missing one is not.
  if (t.audio.ring_overruns) m.add("dravo.capture.ring_overruns", uint64_t{*t.audio.ring_overruns}, capture);
  const std::pair<const char*, bool> flags[] = {{"device_lost", t.audio.device_lost},
                                                {"denoise_flush_lost", t.audio.denoise_flush_lost},
                                                {"device_pinned", t.audio.device_pinned},
                                                {"device_rebound_by_name", t.audio.device_rebound_by_name},
                                                {"device_fell_back", t.audio.device_fell_back}};
  // A flag that is not set adds 0 instead of being skipped, so each dictation touches all five
  // counters.
  for (const auto& [name, set] : flags) m.add(std::string("dravo.capture.") + name, uint64_t{set ? 1u : 0u}, capture);
  if (t.audio.noise_floor_drop_db)
    m.record("dravo.denoise.noise_floor.drop", static_cast<double>(*t.audio.noise_floor_drop_db), base);
  if (t.outcome == pr::DictationOutcome::Failed)
    m.add("dravo.failures", uint64_t{1}, plus(with_strategy, {{"stage", t.failed_stage.value_or("unknown")}}));
  if (t.vad_decision)
    m.add("dravo.vad_decisions", uint64_t{1},
          plus(capture, {{"decision", std::string(pr::spelling(*t.vad_decision))}}));
  m.add("dravo.segmentation.dictations", uint64_t{1}, plus(capture, {{"segmented", t.segmented ? "true" : "false"}}));
  if (t.asr_strategy) {
    Labels l = plus(capture, {{"asr_model", t.engine.asr_model}, {"asr_strategy", strategy}});
    if (llm_label) l.emplace_back("llm_model", *llm_label);
    m.add("dravo.asr.strategy.dictations", uint64_t{1}, l);
  }
  const auto& md = t.merge_decisions;
  const std::pair<const char*, uint32_t> merges[] = {{"accepted", md.accepted},
                                                     {"accepted_on_retry", md.accepted_on_retry},
                                                     {"rejected_value_dropped", md.rejected_value_dropped},
                                                     {"rejected_no_improvement", md.rejected_no_improvement},
                                                     {"rejected_runaway", md.rejected_runaway},
                                                     {"rejected_empty_decode", md.rejected_empty_decode}};
  // Remembered for the span, which carries all six merge counts, zeros included, or none of them.
  bool any_merge = false;
  for (const auto& [name, count] : merges) {
    if (count == 0) continue;
    any_merge = true;
    m.add("dravo.segmentation.merge_decisions", uint64_t{count}, plus(capture, {{"decision", name}}));
  }
  if (t.delivered_runaway) m.add("dravo.segmentation.delivered_runaways", uint64_t{1}, capture);
  if (t.trigger)
    m.add("dravo.trigger.dictations", uint64_t{1}, plus(capture, {{"trigger", std::string(pr::spelling(*t.trigger))}}));
  if (t.auto_stop)
    m.add("dravo.auto_stop.dictations", uint64_t{1},
          plus(capture, {{"reason", std::string(pr::spelling(*t.auto_stop))}}));
  m.add("dravo.asr.backend.dictations", uint64_t{1}, plus(capture, {{"backend", t.engine.asr_backend}}));
  // Restored and unrestorable edits share one metric and are told apart by the `result` label.
  if (t.normalize.reasserted > 0)
    m.add("dravo.normalize.reassertions", uint64_t{t.normalize.reasserted}, plus(capture, {{"result", "restored"}}));
  if (t.normalize.unrestorable > 0)
    m.add("dravo.normalize.reassertions", uint64_t{t.normalize.unrestorable},
          plus(capture, {{"result", "unrestorable"}}));
  m.add("dravo.words_dictated", uint64_t{t.words_dictated}, base);
  m.add("dravo.chars_dictated", uint64_t{t.chars_dictated}, base);

  auto attempt_labels = [&](const pr::CleanupAttemptCost& a) {
    return plus(capture, {{"llm_provider", a.provider}, {"llm_model", model_label(a.provider, a.model)}});
  };
  // Cost and tokens are added for successful attempts; the next loop counts the failed ones
  // without cost.
  for (const auto& a : t.cost.attempts) {
    if (!a.success) continue;
    Labels l = attempt_labels(a);
    m.add("dravo.cleanup.cost_usd", a.cost_usd, l);
    m.add("dravo.cleanup.tokens_in", uint64_t{a.tokens_in}, l);
    m.add("dravo.cleanup.tokens_out", uint64_t{a.tokens_out}, l);
  }
  for (const auto& a : t.cost.attempts)
    if (!a.success) m.add("dravo.cleanup.attempt_failures", uint64_t{1}, attempt_labels(a));
  for (const auto& a : t.cost.attempts) {
    // A local attempt is counted under the backend its model was placed on, or "local" if no
    // placement is known. A provider other than "local" and "own_server" counts as "cloud".
    std::string where = a.provider == "local"        ? (t.cleanup_placement ? t.cleanup_placement->backend : "local")
                        : a.provider == "own_server" ? "own_server"
                                                     : "cloud";
    m.add("dravo.cleanup.backend.attempts", uint64_t{1}, plus(capture, {{"backend", where}}));
  }
  // Cleanup can fail without any attempt in the list, so a failed stage of "cleanup" counts as
  // attempted too.
  const bool attempted = !t.cost.attempts.empty() || (t.failed_stage && *t.failed_stage == "cleanup");
  if (attempted) {
    Labels l = capture;
    if (profile) l.emplace_back("local_profile", *profile);
    m.add("dravo.cleanup.attempted", uint64_t{1}, l);
    // One success is enough, even after failed attempts. With an empty list the loop finds none,
    // so a cleanup that failed without an attempt counts as degraded.
    bool succeeded = false;
    for (const auto& a : t.cost.attempts) succeeded = succeeded || a.success;
    if (!succeeded) m.add("dravo.cleanup.degraded", uint64_t{1}, l);
  }
  // Both models use the same label set; the model and backend that `put_placement` adds tell them
  // apart.
  if (t.asr_placement) put_placement(m, *t.asr_placement, capture);
  if (t.cleanup_placement) put_placement(m, *t.cleanup_placement, capture);

  // The span.
  Attributes& a = span.attributes;
  // The trace id goes on the span and into no metric, where it would open new series for each
  // dictation.
  put(a, "dravo.trace_id", t.trace_id);
  put(a, "dravo.build", t.build);
  put(a, "dravo.outcome", outcome);
  put(a, "dravo.source", source);
  put(a, "dravo.engine.asr", t.engine.asr);
  put(a, "dravo.engine.asr_model", t.engine.asr_model);
  put(a, "dravo.engine.asr_backend", t.engine.asr_backend);
  put_int(a, "dravo.audio.duration_ms", t.audio.duration_ms);
  put(a, "dravo.audio.source", audio_source);
  put_int(a, "dravo.words_dictated", t.words_dictated);
  put_int(a, "dravo.chars_dictated", t.chars_dictated);
  put(a, "dravo.segmented", t.segmented);
  put_int(a, "dravo.segment_count", t.segment_count);
  put_int(a, "dravo.normalize.edits", t.normalize.edits);
  put_int(a, "dravo.normalize.reasserted", t.normalize.reasserted);
  put_int(a, "dravo.normalize.unrestorable", t.normalize.unrestorable);
  put_int(a, "dravo.normalize.silent_skips", t.normalize.silent_skips);
  if (any_merge)
    for (const auto& [name, count] : merges) put_int(a, std::string("dravo.segmentation.merge.") + name, count);
  // For a segmented dictation the flag is sent even when false; otherwise it is left out.
  if (t.segmented) put(a, "dravo.segmentation.delivered_runaway", t.delivered_runaway);
  put_machine(a, t.machine, true);
  put_opt_text(a, "dravo.engine.vad", t.engine.vad);
  put_opt_text(a, "dravo.engine.llm_provider", t.engine.llm_provider);
  // Uses the label worked out above, not the engine's own name, so that "custom" replaces the name
  // here as well.
  put_opt_text(a, "dravo.engine.llm_model", llm_label);
  put_opt_text(a, "dravo.engine.prompt_version", t.engine.prompt_version);
  put_opt_text(a, "dravo.engine.local_profile", profile);
  put_opt_text(a, "dravo.failed_stage", t.failed_stage);
  if (t.asr_strategy) put(a, "dravo.asr_strategy", strategy);
  if (t.trigger) put(a, "dravo.trigger", std::string(pr::spelling(*t.trigger)));
  if (t.auto_stop) put(a, "dravo.auto_stop", std::string(pr::spelling(*t.auto_stop)));
  if (t.clipboard_fallback_cause)
    put(a, "dravo.clipboard_fallback_cause", std::string(pr::spelling(*t.clipboard_fallback_cause)));
  if (t.failure) {
    const auto& f = *t.failure;
    put(a, "dravo.failure.stage", f.stage);
    put(a, "dravo.failure.error", exported_free_text(f.error));
    put(a, "dravo.failure.os", f.os);
    put_opt_int(a, "dravo.failure.sample_rate_hz", f.sample_rate_hz);
    put_opt_int(a, "dravo.failure.chunk_count", f.chunk_count);
    put_opt_int(a, "dravo.failure.audio_duration_ms", f.audio_duration_ms);
    put(a, "dravo.failure.engine.asr", f.engine.asr);
    put(a, "dravo.failure.engine.asr_model", f.engine.asr_model);
    put(a, "dravo.failure.engine.asr_backend", f.engine.asr_backend);
    put_opt_text(a, "dravo.failure.engine.vad", f.engine.vad);
    put_opt_text(a, "dravo.failure.engine.llm_provider", f.engine.llm_provider);
    // The failure has an engine record of its own, so its provider, not the trace's, decides
    // whether the name is replaced.
    if (f.engine.llm_model)
      put(a, "dravo.failure.engine.llm_model", model_label(f.engine.llm_provider, *f.engine.llm_model));
    put_opt_text(a, "dravo.failure.engine.prompt_version", f.engine.prompt_version);
  }
  if (t.vad_decision) put(a, "dravo.vad_decision", std::string(pr::spelling(*t.vad_decision)));
  // Lists the same ten timings as the metrics table, with `capture_open` moved up behind
  // `capture`; a new timing has to be entered in both.
  const std::pair<const char*, const std::optional<uint64_t>*> timing_keys[] = {
      {"hotkey", &tm.hotkey},
      {"capture", &tm.capture},
      {"capture_open", &tm.capture_open},
      {"asr", &tm.asr},
      {"normalize", &tm.normalize},
      {"cleanup", &tm.cleanup},
      {"inject", &tm.inject},
      {"e2e", &tm.e2e},
      {"denoise_compute", &tm.denoise_compute},
      {"denoise", &tm.denoise}};
  for (const auto& [name, value] : timing_keys) put_opt_int(a, std::string("dravo.timings_ms.") + name, *value);
  if (tm.capture_breakdown)
    for (const auto& [name, value] : breakdown) put_int(a, std::string("dravo.timings_ms.capture_") + name, value);
  put_opt_int(a, "dravo.audio.ring_overruns", t.audio.ring_overruns);
  for (const auto& [name, set] : flags) put(a, std::string("dravo.audio.") + name, set);
  put_opt_int(a, "dravo.audio.input_rank", t.audio.input_rank);
  if (t.audio.input_transport)
    put(a, "dravo.audio.input_transport", std::string(pr::spelling(*t.audio.input_transport)));
  put_opt_float(a, "dravo.quality.edit_ratio", t.quality.edit_ratio);
  put_opt_float(a, "dravo.quality.wer", t.quality.wer);
  put_opt_float(a, "dravo.quality.judge_score", t.quality.judge_score);
  // Without attempts no cost attributes are sent, rather than zeros. The totals are taken from the
  // trace as they stand, not summed from the attempts here.
  if (!t.cost.attempts.empty()) {
    put(a, "dravo.cost.total_usd", t.cost.total_cost_usd);
    put_int(a, "dravo.cost.input_tokens", t.cost.total_tokens_in);
    put_int(a, "dravo.cost.output_tokens", t.cost.total_tokens_out);
    put_int(a, "dravo.cost.attempts", t.cost.attempts.size());
  }
  if (t.cleanup_skipped) put(a, "dravo.cleanup.skipped", exported_free_text(*t.cleanup_skipped));
  if (t.cleanup_failure) put(a, "dravo.cleanup.failure", exported_free_text(*t.cleanup_failure));
  put_opt_float(a, "dravo.audio.rms_dbfs", t.audio.rms_dbfs);
  put_opt_float(a, "dravo.audio.peak_dbfs", t.audio.peak_dbfs);
  put_opt_float(a, "dravo.audio.noise_floor_dbfs", t.audio.noise_floor_dbfs);
  put_opt_float(a, "dravo.audio.noise_floor_drop_db", t.audio.noise_floor_drop_db);
  put_opt_int(a, "dravo.rss_peak_mb", t.process_rss_peak_mb);
  // The speech recognition placement goes first and the cleanup placement serves just when there
  // is none. If the first exists without a device, no device is sent, even if the cleanup model
  // has one.
  const auto& chosen = t.asr_placement ? t.asr_placement : t.cleanup_placement;
  if (chosen && chosen->device) put(a, "dravo.model.device", *chosen->device);
}

}  // namespace dravo::telemetry::otlp
