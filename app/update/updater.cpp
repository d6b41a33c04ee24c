/*
 * Keeps the result of update checks in the state file, derives the status shown to the user from
 * it, and installs a release. A check on demand records its outcome first and publishes after,
 * since publishing reads the state back from the file. An install trusts none of that state: it
 * checks again, downloads, verifies the signature, unpacks beside the installation, tries the
 * staged program, swaps the folders and restarts. The steps depend on that order, and each failure
 * returns its text. A process-wide flag keeps two installs from overlapping.
 */
#include "app/update/updater.h"

#include <atomic>
#include <span>
#include <system_error>

#include "app/state/notes_seen.h"
#include "core/base/log.h"
#include "core/update/minisign.h"
#include "core/update/unpack.h"
#include "core/update/version.h"

namespace dravo::app::updater {
namespace {

using update::CheckOutcome;

// One install at a time in this process.
std::atomic<bool> installing{false};

// exchange returns the old value, so just the caller that found false holds the slot. The
// destructor frees it for the holder alone; otherwise a refused second install would release the
// first one's slot. As a local of the coroutine it stays held across each co_await and is freed at
// whichever co_return ends the install.
struct InstallSlot {
  bool held = !installing.exchange(true);
  ~InstallSlot() {
    if (held) installing.store(false);
  }
};

// Without a state file edits are dropped and read() gives a default state, so the rest of the code
// needs no check of its own.
void change(const UpdaterEnv& env, const std::function<void(UpdaterState&)>& edit) {
  if (env.state_file) update_state(*env.state_file, edit);
}

UpdaterState read(const UpdaterEnv& env) { return env.state_file ? load_state(*env.state_file) : UpdaterState{}; }

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

// A hook that is not set counts as idle. Dictation is not looked at here: it refuses an install
// but does not show as a wait in the status.
std::optional<std::string_view> waits(const UpdaterEnv& env) {
  if (env.meeting_busy && env.meeting_busy()) return kMeetingWaits;
  return std::nullopt;
}

// The refusal while a capture runs: a meeting keeps its own sentence.
std::optional<std::string> busy_refusal(const UpdaterEnv& env) {
  if (env.meeting_busy && env.meeting_busy()) return std::string(kMeetingWaits);
  if (env.capture_busy && env.capture_busy()) return std::string(kCaptureRefusal);
  return std::nullopt;
}

json::Value outcome_value(const CheckOutcome& o) {
  json::Value v = json::Value::object();
  switch (o.kind) {
    case CheckOutcome::Kind::UpToDate: v.set("status", "upToDate"); break;
    case CheckOutcome::Kind::Available:
      v.set("status", "available");
      v.set("version", o.version);
      v.set("notes", text_or_null(o.notes));
      break;
    case CheckOutcome::Kind::Failed:
      v.set("status", "failed");
      v.set("error", o.error);
      break;
  }
  return v;
}

// A view, not a copy: the string must stay unchanged while the span is in use.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Errors are swallowed so that the caller can still answer with the failure that led to the
// cleanup.
void remove_tree(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
}

}  // namespace

// A failed check sets the time and the error but keeps the last offer: after 2.11.0 was found, a
// check without network still leaves 2.11.0 on show. Version and notes are set and cleared
// together, so notes never outlive their version.
void record_outcome(UpdaterState& state, const CheckOutcome& outcome, uint64_t now) {
  state.last_check_unix_secs = now;
  state.last_check_error = outcome.kind == CheckOutcome::Kind::Failed ? std::optional(outcome.error) : std::nullopt;
  if (outcome.kind == CheckOutcome::Kind::UpToDate) {
    state.available_version.reset();
    state.available_notes.reset();
  } else if (outcome.kind == CheckOutcome::Kind::Available) {
    state.available_version = outcome.version;
    state.available_notes = outcome.notes;
  }
}

std::optional<AvailableUpdate> available_update(const UpdaterState& state, std::string_view running) {
  // The stored offer is compared with the running version on each read, because the file can still
  // name a version that has since been installed.
  if (!state.available_version || !update::is_newer(*state.available_version, running)) return std::nullopt;
  AvailableUpdate out;
  out.version = *state.available_version;
  out.label = update::label_of(out.version).value_or("");
  if (state.available_notes) out.notes = parse_manifest_notes(*state.available_notes);
  // The fixes must be taken before the next line may drop the notes. With 2.10.4 running, 2.11.0
  // offered and notes of version 2.10.4, the headline is old news but the fixes listed for 2.11.0
  // still count.
  if (out.notes) out.fixes = out.notes->fixes_between(running, out.version);
  if (out.notes && !update::is_newer(out.notes->version, running)) out.notes.reset();
  return out;
}

std::optional<std::string> reopen_for(std::string_view version, const std::optional<std::string>& notes,
                                      std::string_view running) {
  if (!notes) return std::nullopt;
  auto read = parse_manifest_notes(*notes);
  // It is the notes' version that has to be newer, not the offered one: going from 2.10.4 to
  // 2.10.5 with notes of 2.10.0 reopens nothing.
  if (!read || !update::is_newer(read->version, running)) return std::nullopt;
  return std::string(version);
}

json::Value status_value(const UpdaterState& state, std::string_view running, bool supports_install,
                         std::string_view release_page, std::optional<std::string_view> wait, bool checks) {
  json::Value v = json::Value::object();
  v.set("lastCheckUnixSecs",
        state.last_check_unix_secs ? json::Value(*state.last_check_unix_secs) : json::Value(nullptr));
  v.set("lastCheckError", text_or_null(state.last_check_error));
  const auto available = available_update(state, running);
  v.set("availableVersion", available ? json::Value(available->version) : json::Value(nullptr));
  v.set("availableLabel", available ? json::Value(available->label) : json::Value(nullptr));
  v.set("availableNotes", available && available->notes ? notes_reply(*available->notes) : json::Value(nullptr));
  json::Value fixes = json::Value::array();
  if (available)
    for (const auto& f : available->fixes) fixes.push_back(f);
  v.set("availableFixes", std::move(fixes));
  v.set("platformSupportsInstall", supports_install);
  v.set("releasePageUrl", release_page);
  v.set("installWaits", wait ? json::Value(*wait) : json::Value(nullptr));
  v.set("checksForUpdates", checks);
  return v;
}

json::Value current_status(const UpdaterEnv& env) {
  const bool supported = update::installation_of(env.install_dir) == update::Installation::PerUser;
  return status_value(read(env), env.running, supported, env.release_page, waits(env), !env.base.empty());
}

void publish(const UpdaterEnv& env) {
  const json::Value status = current_status(env);
  if (env.set_tray_label) {
    // The tray takes its label from the same status object the interface gets, so both agree; a
    // null label clears it.
    const json::Value* label = status.find("availableLabel");
    env.set_tray_label(label && label->as_string() ? std::optional(*label->as_string()) : std::nullopt);
  }
  if (env.emit) env.emit("updater-status-changed", json::to_string(status));
}

// The environment is taken by value because the coroutine outlives the call that starts it, and a
// reference could dangle after the first co_await.
rt::Task<json::Value> check_now(UpdaterEnv env) {
  auto checking = update::check(env.client, env.base, env.running);
  const update::CheckAnswer answer = co_await std::move(checking);
  const uint64_t now = env.now ? env.now() : 0;
  if (!env.base.empty()) {
    change(env, [&](UpdaterState& s) { record_outcome(s, answer.outcome, now); });
    publish(env);
  }
  json::Value reply = json::Value::object();
  reply.set("outcome", outcome_value(answer.outcome));
  std::optional<std::string> label;
  // This label comes from the fresh answer, not from the state, so the reply is right even when
  // there is no state file.
  if (answer.outcome.kind == CheckOutcome::Kind::Available) label = update::label_of(answer.outcome.version);
  reply.set("availableLabel", text_or_null(label));
  reply.set("platformSupportsInstall", update::installation_of(env.install_dir) == update::Installation::PerUser);
  reply.set("releasePageUrl", env.release_page);
  co_return reply;
}

rt::Task<std::string> install_update(UpdaterEnv env) {
  constexpr std::string_view kLog = kLogTarget;
  // The refusals that need no network come first, and the slot is taken before the first co_await.
  if (auto kind = update::installation_of(env.install_dir); kind != update::Installation::PerUser)
    co_return std::string(update::refusal_of(kind));
  InstallSlot slot;
  if (!slot.held) co_return std::string(kInstallRunning);
  if (auto busy = busy_refusal(env)) co_return *busy;

  auto checking = update::check(env.client, env.base, env.running);
  // The offer is asked for anew, since the download needs the manifest's address and signature and
  // the state keeps just version and notes. The manifest is read only after the other two outcomes
  // have returned; offered refers into answer, which lives as long as the coroutine.
  const update::CheckAnswer answer = co_await std::move(checking);
  if (answer.outcome.kind == CheckOutcome::Kind::UpToDate) co_return std::string(kNothingToInstall);
  if (answer.outcome.kind == CheckOutcome::Kind::Failed) co_return answer.outcome.error;
  const update::Manifest& offered = *answer.manifest;

  auto emit = env.emit;
  auto downloading = update::download(
      env.client, offered,
      [emit](const update::DownloadProgress& p) {
        if (!emit) return;
        json::Value v = json::Value::object();
        v.set("downloadedBytes", p.downloaded);
        v.set("totalBytes", p.total ? json::Value(*p.total) : json::Value(nullptr));
        emit("update-download-progress", json::to_string(v));
      },
      env.download_limits);
  auto archive = co_await std::move(downloading);
  if (!archive) co_return archive.error();
  log::info(kLog, "update download finished; installing");

  auto key = update::parse_public_key(env.public_key);
  if (!key) co_return key.error();
  auto signature = update::parse_signature(offered.signature);
  if (!signature) co_return signature.error();
  // The signed comment must name the offered version too, so a genuine archive of 2.10.9 cannot
  // pass as 2.11.0. This comes before unpacking, so no unverified content is written out or run.
  if (auto verified = update::verify(*key, *signature, bytes_of(*archive), update::release_comment(offered.version));
      !verified)
    co_return verified.error();
  // Asked again because a meeting or dictation may have begun during the download; at this point
  // there is no staged tree to remove yet.
  if (auto busy = busy_refusal(env)) co_return *busy;

  // Staged in the parent folder because a rename cannot cross file systems. install_dir must not
  // end in a slash, or parent_path() would give the folder itself.
  auto staged = update::unpack_beside(bytes_of(*archive), env.install_dir.parent_path());
  archive->clear();
  archive->shrink_to_fit();
  if (!staged) co_return staged.error();
  if (auto program = update::check_staged_program(*staged, offered.version); !program) {
    remove_tree(*staged);
    co_return program.error();
  }
  // The new tree is an installation of its own, marked as the old one was.
  if (!std::filesystem::exists(*staged / update::kInstallMarker)) {
    std::error_code ec;
    std::filesystem::copy_file(env.install_dir / update::kInstallMarker, *staged / update::kInstallMarker, ec);
  }

  const auto reopen = reopen_for(offered.version, offered.notes, env.running);
  // Written before the swap, because a successful restart replaces this process; a failed swap
  // takes it back below.
  change(env, [&](UpdaterState& s) { s.reopen_whats_new = reopen; });
  if (env.withdraw_update_notice) env.withdraw_update_notice();

  auto swapped = update::swap_in(*staged, env.install_dir, env.fs ? *env.fs : update::real_file_system());
  if (!swapped) {
    change(env, [](UpdaterState& s) { s.reopen_whats_new.reset(); });
    remove_tree(*staged);
    co_return swapped.error();
  }
  // The offer is cleared only after the swap has succeeded, so a failed install leaves it on show.
  change(env, [](UpdaterState& s) {
    s.available_version.reset();
    s.available_notes.reset();
  });
  log::info(kLog, "update installed; restarting", {{"version", offered.version}});
  if (!env.restart) co_return std::string("the update is installed; start Dravo again to use it");
  co_return env.restart(env.install_dir / "dravo-app");
}

}  // namespace dravo::app::updater
