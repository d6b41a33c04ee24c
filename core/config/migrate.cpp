/*
 * Brings a stored settings tree up to the current schema in three passes. Numbered steps first
 * add, rename or erase keys one version at a time, then keys still absent get their field default,
 * and finally values that do not decode are reset or normalised. The order matters: the repair
 * relies on the earlier passes having filled the tree. The caller gets the new tree together with
 * the names of the fields that were missing or malformed.
 */
#include "core/config/migrate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/config/app_config.h"
#include "core/config/config_json.h"

namespace dravo::config::migrate {
namespace {

// A key without a field default gives a JSON null. Both results have lasting storage, so returning
// a reference is fine.
const json::Value& default_of(std::string_view key) {
  for (const FieldDefault& d : field_defaults())
    if (d.key == key) return d.value;
  static const json::Value null;
  return null;
}

// Sets the key only when the tree lacks it.
void add(json::Value& tree, std::string_view key, json::Value value) {
  if (!tree.find(key)) tree.set(std::string(key), std::move(value));
}

// Adds each key with its field default.
void add_defaults(json::Value& tree, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) add(tree, key, default_of(key));
}

void replace_text(json::Value& tree, std::string_view key, std::string_view from, std::string_view to) {
  json::Value* v = tree.find(key);
  // Only an exact string match is replaced; an absent key, another type or any other text stays as
  // it is.
  if (v && v->as_string() && *v->as_string() == from) *v = json::Value(to);
}

// One step per version it upgrades from; `malformed` collects what a step reports.
void run_step(uint64_t from, json::Value& t, std::vector<std::string>& malformed) {
  // Each label is the version being left, and a step handles just that one move. Steps mostly add
  // keys through helpers that keep a value already present, so user settings survive. Changing an
  // old step alters the result for files that have yet to pass it.
  switch (from) {
    case 0: add_defaults(t, {"launch_at_login"}); break;
    case 1: add_defaults(t, {"asr_idle_unload_minutes"}); break;
    case 2: add_defaults(t, {"history_retention_days"}); break;
    case 3:
      add_defaults(t, {"paste_combo", "dictate_shortcut", "vad_auto_stop_enabled", "cleanup_custom_prompt",
                       "cleanup_vocabulary", "cleanup_primary_provider", "cleanup_primary_model",
                       "cleanup_fallback_provider", "cleanup_fallback_model"});
      break;
    case 4: add_defaults(t, {"asr_model"}); break;
    case 5: add_defaults(t, {"telemetry_enabled", "telemetry_endpoint"}); break;
    // A tree that starts at or below this version gains the key here and loses it again in step
    // 11.
    case 6: add(t, "input_profile", "standard"); break;
    case 7: replace_text(t, "asr_model", "parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-0.6b-v3-int8-prs"); break;
    case 8: add(t, "segmentation_enabled", true); break;
    case 9: {
      // True becomes "cloud"; false or an absent key becomes "off". A value that is not a boolean
      // also becomes "off", but is reported as malformed.
      std::string_view mode = "off";
      if (const json::Value* cloud = t.find("cloud_cleanup_enabled")) {
        if (auto b = cloud->as_bool()) mode = *b ? "cloud" : "off";
        else malformed.emplace_back("cloud_cleanup_enabled");
      }
      add(t, "cleanup_mode", mode);
      add_defaults(t, {"vocabulary"});
      break;
    }
    case 10: add_defaults(t, {"markdown_enabled", "markdown_shortcut"}); break;
    case 11: t.erase("input_profile"); break;
    case 12: t.erase("segmentation_enabled"); break;
    case 13: add_defaults(t, {"snippets"}); break;
    case 14: add_defaults(t, {"hold_to_talk_key"}); break;
    case 15: add_defaults(t, {"repaste_shortcut"}); break;
    case 16: add(t, "local_cleanup_model_id", "orvil-2b-q4-k-m"); break;
    case 17:
      add(t, "input_device_id", nullptr);
      add(t, "input_device_name", nullptr);
      break;
    case 18:
      add_defaults(t, {"meeting_shortcut"});
      add(t, "meeting_output_device_id", nullptr);
      add(t, "meeting_output_device_name", nullptr);
      add_defaults(t, {"meeting_audio_retention", "meeting_remember_voices"});
      break;
    case 19: add(t, "meeting_custom_prompt", nullptr); break;
    case 20: t.erase("meeting_custom_prompt"); break;
    case 21: add_defaults(t, {"own_server"}); break;
    case 22: add_defaults(t, {"meeting_notes_use_cleanup_provider", "cleanup_primary_context_tokens"}); break;
    case 23:
      add_defaults(
          t, {"show_in_dock_while_open", "home_stats_visible", "home_intro_dismissed", "input_device_order",
              "input_device_order_edited_ms", "output_device_order", "output_device_order_edited_ms", "user_name"});
      // Erases the four device keys that steps 17 and 18 add. Their values are not carried over
      // into the new order lists.
      for (std::string_view retired :
           {"input_device_id", "input_device_name", "meeting_output_device_id", "meeting_output_device_name"})
        t.erase(retired);
      break;
    case 24:
      add_defaults(t, {"meeting_assistant_access", "meeting_assistant_transcripts", "meeting_assistant_connected"});
      break;
    case 25: add_defaults(t, {"calendar_prompts", "calendar_accounts", "calendar_muted_series"}); break;
    case 26:
      // The stored model id is dropped without being translated into a size; the new key starts
      // from its default.
      t.erase("local_cleanup_model_id");
      add_defaults(t, {"local_cleanup_size"});
      break;
    case 27: {
      // Must run before add_defaults, which would otherwise put the default in dictation_model and
      // make this add do nothing. An asr_model of "parakeet-tdt-0.6b-v3-int8-prs" becomes
      // {"picked": "parakeet-tdt-0.6b-v3-int8-prs"}; without a string there, the default is used.
      if (const json::Value* asr = t.find("asr_model"); asr && asr->as_string()) {
        json::Value picked = json::Value::object();
        picked.set("picked", *asr->as_string());
        add(t, "dictation_model", std::move(picked));
      }
      add_defaults(t, {"setup_step", "first_dictation_pending", "dictation_model"});
      break;
    }
    default: break;
  }
}

// Resets refused values to their field default, recording each key once.
class Repair {
 public:
  explicit Repair(json::Value& tree) : tree_(tree) {}

  template <typename T>
  bool check(std::string_view key) {
    const json::Value* v = tree_.find(key);
    // An absent key passes, so true means "nothing to repair", not "present".
    if (!v || json::decode<T>(*v)) return true;
    reset(key);
    return false;
  }

  void reset(std::string_view key) {
    tree_.set(std::string(key), default_of(key));
    // The value is reset on each call, but the key is listed once even if several rules refuse it.
    if (std::find(reset_.begin(), reset_.end(), key) == reset_.end()) reset_.emplace_back(key);
  }

  json::Value* find(std::string_view key) { return tree_.find(key); }
  // Moves the list out, so it belongs at the very end of a repair.
  std::vector<std::string> take() { return std::move(reset_); }

 private:
  json::Value& tree_;
  std::vector<std::string> reset_;
};

void repair_own_server(Repair& r) {
  if (!r.check<std::optional<OwnServerConfig>>("own_server")) return;
  json::Value* v = r.find("own_server");
  // No server configured is a valid state and is left alone. Past this point the value has already
  // decoded once, so the decode below is used without a check.
  if (!v || v->is_null()) return;
  auto stored = json::decode<OwnServerConfig>(*v);
  // Falls back to the stored address when there is no repaired one, and leaves the verdict to
  // create, which sees the address either way.
  const std::string address = repaired_base_url(stored->base_url()).value_or(stored->base_url());
  auto normalised = OwnServerConfig::create(address, stored->model(), stored->context_tokens());
  if (!normalised) {
    r.reset("own_server");
    return;
  }
  // Built from scratch with these three keys, so any other key in the stored object is dropped.
  json::Value rewritten = json::Value::object();
  rewritten.set("base_url", normalised->base_url());
  rewritten.set("model", normalised->model());
  rewritten.set("context_tokens",
                normalised->context_tokens() ? json::Value(*normalised->context_tokens()) : json::Value());
  *v = std::move(rewritten);
}

}  // namespace

std::string MigrateError::to_string() const {
  switch (kind) {
    case Kind::NotAnObject: return "config root is not a JSON object";
    case Kind::NewerVersion:
      return fmt::format("config version {} is newer than this build supports (max {})", found, kSchemaVersion);
    case Kind::BadVersion:
      return fmt::format("config version field is not a valid non-negative integer: {}", bad_value);
  }
  // Reached only if kind holds none of the enumerators.
  return {};
}

std::vector<std::string> repair_fields(json::Value& tree) {
  Repair r(tree);
  r.check<PasteCombo>("paste_combo");
  // A model name only means something for its provider, so when the provider is refused the model
  // is reset with it and both keys are reported.
  if (!r.check<CleanupProvider>("cleanup_primary_provider")) r.reset("cleanup_primary_model");
  if (!r.check<std::optional<CleanupProvider>>("cleanup_fallback_provider")) r.reset("cleanup_fallback_model");
  r.check<CleanupMode>("cleanup_mode");
  r.check<std::optional<HoldToTalkKey>>("hold_to_talk_key");
  r.check<MeetingAudioRetention>("meeting_audio_retention");
  repair_own_server(r);
  // Runs after both fields have been checked, because own_server may just have been reset to its
  // default. A mode that needs the server cannot stay without one.
  if (const json::Value* mode = r.find("cleanup_mode")) {
    const json::Value* server = r.find("own_server");
    auto decoded = json::decode<CleanupMode>(*mode);
    if (decoded && *decoded == CleanupMode::OwnServer && (!server || server->is_null())) {
      r.reset("cleanup_mode");
      // reset records the key and writes the field default; this then forces "off", whatever that
      // default is.
      tree.set("cleanup_mode", "off");
    }
  }
  r.check<bool>("meeting_notes_use_cleanup_provider");
  if (r.check<std::optional<uint32_t>>("cleanup_primary_context_tokens")) {
    json::Value* v = r.find("cleanup_primary_context_tokens");
    // Null means no value and is kept. Zero becomes null and anything above the limit becomes the
    // limit, in place and without being reported as malformed.
    if (auto n = v ? v->as_u64() : std::nullopt) {
      if (*n == 0) *v = json::Value();
      else if (*n > kMaxContextTokens) *v = json::Value(kMaxContextTokens);
    }
  }
  r.check<bool>("show_in_dock_while_open");
  r.check<bool>("home_stats_visible");
  r.check<bool>("home_intro_dismissed");
  r.check<std::vector<InputDeviceEntry>>("input_device_order");
  r.check<std::optional<uint64_t>>("input_device_order_edited_ms");
  r.check<std::vector<InputDeviceEntry>>("output_device_order");
  r.check<std::optional<uint64_t>>("output_device_order_edited_ms");
  r.check<std::optional<std::string>>("user_name");
  r.check<MeetingAssistantAccess>("meeting_assistant_access");
  r.check<bool>("meeting_assistant_transcripts");
  r.check<std::vector<AssistantClientId>>("meeting_assistant_connected");
  r.check<bool>("calendar_prompts");
  r.check<std::vector<CalendarAccount>>("calendar_accounts");
  if (r.check<std::vector<SeriesKey>>("calendar_muted_series")) {
    // Keeps the entries at the end of the list: with three more than the limit, the first three
    // are removed.
    json::Array* list = r.find("calendar_muted_series")->as_array();
    if (list && list->size() > kMaxMutedSeries)
      list->erase(list->begin(), list->end() - static_cast<std::ptrdiff_t>(kMaxMutedSeries));
  }
  r.check<std::optional<LocalCleanupSize>>("local_cleanup_size");
  r.check<std::optional<SetupProgress>>("setup_step");
  r.check<bool>("first_dictation_pending");
  r.check<DictationModelChoice>("dictation_model");
  return r.take();
}

Result<Upgraded, MigrateError> upgrade(json::Value tree) {
  if (!tree.is_object()) return Err(MigrateError{.kind = MigrateError::Kind::NotAnObject});
  uint64_t version = 0;
  // A tree without a version counts as version 0 and goes through every step. A version that is
  // not an unsigned integer is an error, not a guess, because the starting step would be unknown.
  if (const json::Value* v = tree.find("version")) {
    auto n = v->as_u64();
    if (!n) return Err(MigrateError{.kind = MigrateError::Kind::BadVersion, .bad_value = json::to_string(*v)});
    version = *n;
  }
  // Refused before anything is changed, since no step here leads down from a newer schema.
  if (version > kSchemaVersion) return Err(MigrateError{.kind = MigrateError::Kind::NewerVersion, .found = version});

  Upgraded out;
  // A tree at version 25 runs step 25, then 26, and so on up to the one below kSchemaVersion. A
  // current tree runs none, but still gets the two passes below.
  for (uint64_t from = version; from < kSchemaVersion; ++from) run_step(from, tree, out.malformed_fields);
  // Catches keys that no step added. Only these are listed as missing; keys that a step filled in
  // are a normal part of upgrading.
  for (const FieldDefault& d : field_defaults()) {
    if (tree.find(d.key)) continue;
    tree.set(std::string(d.key), d.value);
    out.missing_fields.emplace_back(d.key);
  }
  // Comes after the fill, so defaults are checked too, and its keys follow those reported by the
  // steps.
  for (std::string& key : repair_fields(tree)) out.malformed_fields.push_back(std::move(key));
  tree.set("version", kSchemaVersion);
  out.tree = std::move(tree);
  return out;
}

}  // namespace dravo::config::migrate
