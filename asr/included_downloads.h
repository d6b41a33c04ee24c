// Included-model downloads: one background runner per process fetches the model
// every role wants (recognition models through the model cache, local language
// models through the application), publishes one status row per role, waits for
// disk space, retries failures after growing delays, removes former models and
// switches the dictation setting once the planned model is present.
//
// The runner reaches the application through `Env`. `IncludedDownloads` is the
// shared state (rows, wake flag, runner flags); it can be stopped for the rest of
// the run, which the removal of all data does before it deletes the caches.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asr/model_roles.h"
#include "core/base/result.h"

namespace dravo::asr::included {

using model_roles::LocalModel;
using model_roles::LocalModelProfile;
using model_roles::ModelRole;
using SteadyTime = std::chrono::steady_clock::time_point;

enum class FetchKind : uint8_t { Waiting, Fetching, Ready, Failed, NeedsSpace, Unavailable };

struct FetchState {
  FetchKind kind = FetchKind::Waiting;
  std::optional<uint8_t> percent;                                              // fetching
  std::optional<uint32_t> remaining_s;                                         // fetching
  std::string error;                                                           // failed
  uint64_t needed_bytes = 0;                                                   // needsSpace
  uint64_t free_bytes = 0;                                                     // needsSpace
  model_roles::Unavailable reason = model_roles::Unavailable::NotInThisBuild;  // unavailable

  static FetchState waiting() { return {}; }
  static FetchState of(FetchKind kind) {
    FetchState f;
    f.kind = kind;
    return f;
  }
  static FetchState ready() { return of(FetchKind::Ready); }
  static FetchState fetching(std::optional<uint8_t> percent, std::optional<uint32_t> remaining_s);
  static FetchState failed(std::string error);
  static FetchState needs_space(uint64_t needed, uint64_t free);
  static FetchState unavailable(model_roles::Unavailable reason);
  bool operator==(const FetchState&) const = default;
};

struct IncludedRow {
  std::optional<uint64_t> bytes;
  std::optional<std::string> model_id;
  std::optional<std::string> label;
  FetchState fetch;
  bool replacing = false;
  ModelRole role = ModelRole::Dictation;
  std::optional<ModelRole> mirrors;
  bool operator==(const IncludedRow&) const = default;
};
using Rows = std::vector<IncludedRow>;

// The rows' JSON form: payload of "included-downloads-changed" and result of
// `included_downloads_status`.
std::string rows_json(std::span<const IncludedRow> rows);

inline constexpr std::string_view kStoppedEarly = "The download stopped before it finished.";
inline constexpr std::string_view kRefusedDownload = "Dravo gets this model by itself.";
// The host the network probe connects to (port 443).
inline constexpr std::string_view kHubHost = "huggingface.co";

// The settings the runner reads.
struct Settings {
  model_roles::RoleSettings roles;
  bool setup_in_progress = false;  // a setup progress record is present
};

// A local language model failure: reason code ("download_failed", ...) and message.
struct LocalFailure {
  std::string code;
  std::string message;
  std::string to_string() const { return code + ": " + message; }
};

// (bytes so far, total known, total)
using ProgressFn = std::function<void(uint64_t, bool, uint64_t)>;

// What the runner needs of the application. Called from the runner thread only,
// except `emit_rows`, which start requests also call.
class Env {
 public:
  virtual ~Env() = default;
  // The settings snapshot; none while the settings state is not available.
  virtual std::optional<Settings> settings() = 0;
  // The current local model profile (resolved now when nothing is resolved yet).
  virtual LocalModelProfile profile() = 0;
  // The local model catalogue (for the former models).
  virtual std::vector<LocalModel> catalogue() = 0;
  // Writes the dictation setting: takes the settings for writing, applies
  // `model_roles::promote_dictation`, saves the copy and makes it live. True when
  // saved, false when nothing changed (or no settings state); the error text when
  // the settings could not be taken for writing or saved.
  virtual Result<bool, std::string> promote(std::string_view model_id, const LocalModelProfile& profile) = 0;
  // Sends "settings-changed" with the settings snapshot.
  virtual void settings_changed() = 0;
  // `record_usage_signal`: false when nothing was recorded.
  virtual bool record_usage_signal(std::array<uint8_t, 4> signal) = 0;
  // Free bytes of the volume holding the default model cache; none when unknown.
  virtual std::optional<uint64_t> free_disk_bytes() = 0;
  // The local model's file is in the default cache.
  virtual bool local_present(const LocalModel& model) = 0;
  // `ensure_artifact_downloaded_in` over the default cache (it also emits
  // "local-model-download-progress").
  virtual Status<LocalFailure> download_local(const LocalModel& model, const ProgressFn& progress) = 0;
  // Stops the local model server when it serves this model's file, then uninstalls.
  virtual Status<std::string> uninstall_local(const LocalModel& model) = 0;
  // Whether the model hub's host accepts a connection (see `probe_online`).
  virtual bool network_online() = 0;
  // Sends "included-downloads-changed" with the JSON form.
  virtual void emit_rows(const std::string& json) = 0;
  virtual SteadyTime now() { return std::chrono::steady_clock::now(); }
};

// Resolves `host` and tries a TCP connection to each address in turn, each within
// `timeout`; true at the first that connects. A failed resolution is offline.
bool probe_online(const std::string& host, uint16_t port = 443,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

enum class Trigger : uint8_t { FirstStart = 0, Requested = 1, Timer = 2 };

// The shared state: one per process, for the whole run.
class IncludedDownloads {
 public:
  Rows snapshot() const;
  // Sets woken and wakes the waiter; turns failed rows into waiting and returns
  // the rows when any changed.
  std::optional<Rows> wake();
  // Returns at once when woken (or stopped); else sleeps until woken or the
  // timeout. Clears woken and returns its value.
  bool wait(std::optional<std::chrono::milliseconds> timeout);
  // Waiting and fetching rows become failed "The download stopped before it finished.".
  std::optional<Rows> fail_unfinished();
  void replace_rows(Rows rows);
  // Fills an empty table with `plan()`'s rows (computed under the table's lock, so a
  // runner's rows are never overwritten) and returns the table.
  Rows fill_if_empty(const std::function<Rows()>& plan);

  // Stops the runner for the rest of the run: no download starts after this
  // returns and no runner starts again. A recognition-model download in flight is
  // cancelled (the hub client looks at the flag at least every 100 ms, also while
  // the hub sends nothing); returns once the runner has ended.
  void stop();
  bool stopped() const { return stopped_.load(); }
  // Set by `stop`; the hub client's cancel flag for the runner's downloads.
  const std::atomic<bool>& stop_flag() const { return stopped_; }

 private:
  friend void start_included_downloads(const std::shared_ptr<IncludedDownloads>&, const std::shared_ptr<Env>&);
  friend class RunnerGuard;
  void runner_ended();

  mutable std::mutex woken_mu_;
  std::condition_variable woken_cv_;
  bool woken_ = false;
  mutable std::mutex rows_mu_;
  Rows rows_;
  std::atomic<bool> running_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
};

// Starts the runner thread "dravo-included-models" or wakes the running one.
void start_included_downloads(const std::shared_ptr<IncludedDownloads>& state, const std::shared_ptr<Env>& env);

// "Dravo gets this model by itself." when the plan wants that model for a role.
std::optional<std::string> refuse_download(const Settings& settings, const LocalModelProfile& profile,
                                           std::string_view model_id);
// The row of plan entry `index` before anything was fetched: ready when `present`
// finds the model, waiting otherwise; a second role served by an earlier entry's
// model mirrors that entry's role.
IncludedRow planned_row(std::span<const model_roles::RoleSelection> plan, size_t index,
                        const std::function<bool(const model_roles::ModelRef&)>& present);
// The model tier of a role: 0 speech, 1 clean-up, 2 meeting notes.
uint8_t tier_of(ModelRole role);
// The tiers (0 speech, 1 clean-up, 2 notes) of the plan entries wanting `model_id`,
// each once, in plan order.
std::vector<uint8_t> tiers_wanting(std::span<const model_roles::RoleSelection> plan, std::string_view model_id);
void set_fetch(Rows& rows, std::string_view model_id, const FetchState& state);

// The runner's working state and one pass; owned by the runner thread.
class Runner {
 public:
  Runner(IncludedDownloads& state, Env& env) : state_(state), env_(env) {}
  void pass(Trigger trigger);
  // A failure or a model waiting for space: the runner wakes every 30 s.
  bool has_pending() const { return !failures_.empty() || !space_.empty(); }
  const Rows& rows() const { return rows_; }

 private:
  struct Failure {
    std::string error;
    SteadyTime retry_at;
    uint32_t attempts = 0;
  };
  struct Pass {
    std::optional<Settings> settings;
    LocalModelProfile profile;
    std::vector<model_roles::RoleSelection> plan;
    bool retry_all = false;
  };

  bool present(const model_roles::ModelRef& model);
  IncludedRow row_for(const Pass& p, size_t index);
  void remove_former(const Pass& p);
  void promote(const Pass& p);
  void fetch_all(const Pass& p);
  void fetch_one(const Pass& p, const model_roles::ModelRef& model);
  Status<std::string> download(const model_roles::ModelRef& model, const ProgressFn& progress);
  void signal_once(uint8_t tier, uint8_t outcome);
  void signal(uint8_t tier, uint8_t outcome);
  void publish();

  IncludedDownloads& state_;
  Env& env_;
  Rows rows_;
  std::map<std::string, Failure> failures_;
  std::map<std::string, uint64_t> space_;
  std::set<std::pair<uint8_t, uint8_t>> signals_sent_;
  bool offline_ = false;
};

}  // namespace dravo::asr::included
