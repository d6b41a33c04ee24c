/*
 * Turns the speech recognition records into text and JSON, reads a stored placement back, and
 * decides whether a result belongs to the engine that was asked. Placements and engine reports go
 * through an insertion-ordered JSON type, so their keys come out in the order they are assigned.
 * Reading reports bad input as an error string instead of letting a JSON exception escape. The
 * functions share no mutable state and may be called in any order.
 */
#include "core/asr/asr.h"

#include <array>
#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace dravo::asr {

// Kinds other than Other have a fixed name; Other gives back the text it was made with. Two
// unequal backends can therefore print alike: Other holding "cpu" and Kind::Cpu both give "cpu".
std::string AsrBackend::to_string() const {
  switch (kind_) {
    case Kind::Cpu: return "cpu";
    case Kind::Metal: return "metal";
    case Kind::Vulkan: return "vulkan";
    case Kind::Cuda: return "cuda";
    case Kind::Coreml: return "coreml";
    case Kind::Directml: return "directml";
    case Kind::Other: return text_;
  }
  return text_;
}

BackendReport BackendReport::cpu() { return BackendReport{"cpu", {AsrBackend::Kind::Cpu}, AsrBackend::Kind::Cpu}; }

uint32_t seconds_to_ms(double seconds) {
  double ms = std::round(seconds * 1000.0);  // std::round rounds halves away from zero
  // Written as a negated comparison so that NaN, for which every ordering test is false, also ends
  // up as 0 along with zero and negative times.
  if (!(ms > 0)) return 0;
  // The clamp must come before the cast, because converting a double beyond the range of uint32_t
  // is undefined behaviour. Infinity lands here too.
  if (ms >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(ms);
}

ModelPlacement ModelPlacement::for_streaming_model(const std::string& model_id, const BackendReport& report,
                                                   std::optional<uint32_t> size_mib, uint64_t load_ms) {
  ModelPlacement p;
  p.model_id = model_id;
  p.backend = report.in_force.to_string();
  p.load_ms = load_ms;
  // The size counts as RAM only when the backend in force is the CPU; for any other backend it is
  // dropped and both memory fields stay empty. The test compares backends, not their text, so an
  // Other holding "cpu" does not qualify.
  if (report.in_force == AsrBackend(AsrBackend::Kind::Cpu)) p.ram_bytes_mib = size_mib;
  return p;
}

namespace {
using Json = nlohmann::ordered_json;

template <typename T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
}  // namespace

// An empty optional is written as null, not left out, so the object has the same eight keys every
// time. from_json reads such a null back as absent, which lets a record survive the round trip.
std::string ModelPlacement::to_json() const {
  Json j;
  j["model_id"] = model_id;
  j["backend"] = backend;
  j["device"] = optional_json(device);
  j["load_ms"] = load_ms;
  j["device_bytes_mib"] = optional_json(device_bytes_mib);
  j["ram_bytes_mib"] = optional_json(ram_bytes_mib);
  j["layers_offloaded"] =
      layers_offloaded ? Json::array({layers_offloaded->first, layers_offloaded->second}) : Json(nullptr);
  j["device_free_before_mib"] = optional_json(device_free_before_mib);
  return j.dump();
}

// Checks run from the outside in: syntax, object type, repeated keys, missing keys, then value
// types. The first one that fails decides the error text.
Result<ModelPlacement, std::string> ModelPlacement::from_json(std::string_view text) {
  const std::string type = "struct ModelPlacement";
  std::set<std::string> seen;
  std::string duplicate;
  auto note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Repeated keys have to be caught during parsing, since the finished object holds one value
    // per key. Depth 1 is the outermost object, so repeats inside nested values are not looked at.
    // The first repeated key is the one reported.
    if (depth == 1 && event == Json::parse_event_t::key) {
      auto key = parsed.get<std::string>();
      if (!seen.insert(key).second && duplicate.empty()) duplicate = key;
    }
    return true;
  };
  // The final false turns parse exceptions off; a syntax error gives a discarded value instead,
  // tested on the next line.
  Json j = Json::parse(text.begin(), text.end(), note_keys, false);
  if (j.is_discarded()) return Err("invalid JSON, expected " + type);
  if (!j.is_object()) return Err("invalid type, expected " + type);
  if (!duplicate.empty()) return Err("duplicate field `" + duplicate + "`");
  ModelPlacement p;
  try {
    // Presence is tested first to give a plain "missing field" message. A required key that is
    // present but null passes here and fails in get() below.
    for (const char* key : {"model_id", "backend", "load_ms"}) {
      if (!j.contains(key)) return Err(std::string("missing field `") + key + "`");
    }
    p.model_id = j.at("model_id").get<std::string>();
    p.backend = j.at("backend").get<std::string>();
    p.load_ms = j.at("load_ms").get<uint64_t>();
    auto opt_u32 = [&](const char* key, std::optional<uint32_t>& out) {
      if (j.contains(key) && !j.at(key).is_null()) out = j.at(key).get<uint32_t>();
    };
    if (j.contains("device") && !j.at("device").is_null()) {
      p.device = j.at("device").get<std::string>();
    }
    opt_u32("device_bytes_mib", p.device_bytes_mib);
    opt_u32("ram_bytes_mib", p.ram_bytes_mib);
    opt_u32("device_free_before_mib", p.device_free_before_mib);
    if (j.contains("layers_offloaded") && !j.at("layers_offloaded").is_null()) {
      // Stored as a two-element array, as to_json writes it. A shorter array makes get() throw,
      // which the handler below turns into an error.
      auto pair = j.at("layers_offloaded").get<std::array<uint32_t, 2>>();
      p.layers_offloaded = std::make_pair(pair[0], pair[1]);
    }
  } catch (const Json::exception& e) {
    return Err(std::string(e.what()));
  }
  return p;
}

std::string AsrEngineReport::to_json() const {
  Json j;
  j["mode"] = mode;
  // Unlike the optional fields of a placement, an absent fallback leaves its key out altogether.
  if (fallback) j["fallback"] = Json{{"cause", fallback->cause}, {"detail", fallback->detail}};
  j["calls_b1"] = calls_b1;
  j["calls_b2"] = calls_b2;
  j["encode_ms_b1"] = encode_ms_b1;
  j["encode_ms_b2"] = encode_ms_b2;
  j["pair_waits"] = pair_waits;
  j["pair_wait_hits"] = pair_wait_hits;
  j["pair_wait_ms"] = pair_wait_ms;
  return j.dump();
}

std::string AsrError::to_string() const {
  switch (kind_) {
    case Kind::ModelNotFound: return "asr model not found: " + detail_;
    case Kind::DownloadFailed: return "asr model download failed: " + detail_;
    case Kind::InferenceFailed: return "asr inference failed: " + detail_;
    case Kind::IdentityMismatch: return "asr engine identity mismatch: " + detail_;
    case Kind::UnsupportedBackend: return "unsupported asr backend: " + detail_;
    case Kind::Busy: return "asr engine busy: " + detail_;
  }
  return detail_;
}

namespace {
// Indexed by the numeric value of AsrFallbackReason, so the texts must stay in the order of the
// enumerators: TapGap has value 4 and entry 4 is "tap_gap". A new reason needs its text at the
// same position and a larger array size.
constexpr std::array<std::string_view, 9> kFallbackReasons = {
    "consumer_spawn_failed", "engine_unavailable", "vad_failed",           "asr_failed",  "tap_gap",
    "finalize_failed",       "consumer_panicked",  "identity_unavailable", "empty_result"};
}  // namespace

// The index is not checked, so the reason must be a declared enumerator.
std::string_view to_string(AsrFallbackReason reason) { return kFallbackReasons[static_cast<size_t>(reason)]; }

// The match is exact, including case; unknown text gives nullopt.
std::optional<AsrFallbackReason> parse_fallback_reason(std::string_view text) {
  for (size_t i = 0; i < kFallbackReasons.size(); ++i) {
    if (kFallbackReasons[i] == text) return static_cast<AsrFallbackReason>(i);
  }
  return std::nullopt;
}

bool result_matches(std::string_view requested_model_id, const std::string& engine_model_id,
                    const BackendReport& engine_backend, const Transcript& result) {
  return requested_model_id == engine_model_id && requested_model_id == result.model_id &&
         result.backend == engine_backend.in_force;
}

}  // namespace dravo::asr
