/*
 * Turns a connect request into one numbered sign-in attempt and carries a web attempt through to
 * its outcome. `connect` gives `begin_sign_in` a task for either the system's access request or a
 * started OAuth attempt, and opens the browser only once the OAuth task is in the slot. That task,
 * `finish_oauth_sign_in`, trades the attempt for tokens, probes a source built from them and hands
 * outcome and number to `complete`. The page address goes through `openable` before the built-in
 * opener starts a process.
 */
#include "app/calendar/sign_in.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app/calendar/accounts.h"
#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/base/url.h"

extern char** environ;

namespace dravo::app::calendar {

namespace {

using dravo::calendar::oauth::SignIn;
using dravo::calendar::oauth::SignInFailure;
using pipeline_runner::CalendarConnectionResult;
using pipeline_runner::CalendarSignal;

CalendarRowState failure_state(SignInFailure f) {
  switch (f) {
    case SignInFailure::NeedsAdmin: return CalendarRowState::NeedsAdmin;
    case SignInFailure::MissingAccess: return CalendarRowState::MissingAccess;
    default: return CalendarRowState::SignInFailed;
  }
}

// Sets the row directly because no task will report an outcome: either none was spawned or
// `connect` has just cancelled it.
void failed_to_start(const CalendarApp& app, CalendarProvider p) {
  app.state->set_state(p, CalendarRowState::SignInFailed);
  record_signal(app, CalendarSignal::connection(p, CalendarConnectionResult::Failed));
}

}  // namespace

rt::Task<void> finish_oauth_sign_in(CalendarApp app, SignIn attempt, OAuthProvider provider, uint64_t number) {
  auto finishing = SignIn::finish(std::move(attempt));
  auto tokens = co_await std::move(finishing);
  // Failure is the default, so a missing HTTP client, an empty factory or a null source ends as
  // SignInFailed without its own branch.
  ConnectOutcome outcome = CalendarRowState::SignInFailed;
  if (!tokens) {
    outcome = failure_state(tokens.error());
  } else if (auto http = app.state->http(); http && app.state->make_source()) {
    auto source = app.state->make_source()(http, provider, tokens->refresh_token, tokens->access_token);
    if (source) {
      auto probing = probe(source, tokens->refresh_token);
      outcome = co_await std::move(probing);
    }
  }
  auto completing = complete(app, provider.provider, number, std::move(outcome));
  co_await std::move(completing);
}

rt::Task<Status<std::string>> connect(CalendarApp app, CalendarProvider p) {
  // The refusals come before any change, so a refused connect leaves the slot and the rows as they
  // were.
  if (app.host.settings_writable)
    if (auto gate = app.host.settings_writable(); !gate) co_return Err(gate.error());
  if (!app.state) co_return Err(std::string(kNotAvailable));
  auto& st = *app.state;
  if (st.halted()) co_return Err(std::string(kRemovingData));
  auto how = st.connect_of(p);
  if (!how) co_return Err(std::string(kNotAvailable));
  auto runtime = rt::Handle::current();
  if (auto* access = std::get_if<SystemAccess>(&*how)) {
    st.begin_sign_in(p, [&](uint64_t attempt) {
      return runtime.spawn(
          [app, access = *access, p, attempt] { return finish_system_sign_in(app, access, p, attempt); });
    });
  } else {
    const auto& provider = std::get<OAuthProvider>(*how);
    // Starting comes before `begin_sign_in`, so a failure here does not cancel a sign-in running
    // for another provider.
    auto started = SignIn::start(provider, st.http());
    if (!started) {
      log::warn(kTarget, "calendar sign-in not started", {{"error", started.error().message()}});
      failed_to_start(app, p);
    } else {
      auto address = std::move(started->second);
      // Holding the SignIn through a shared pointer keeps the closure copyable; running it moves
      // the SignIn out, so it is good for one run.
      auto attempt_holder = std::make_shared<std::optional<SignIn>>(std::move(started->first));
      st.begin_sign_in(p, [&](uint64_t attempt) {
        return runtime.spawn([app, attempt_holder, provider, attempt]() {
          return finish_oauth_sign_in(app, std::move(**attempt_holder), provider, attempt);
        });
      });
      OpenUrl open = st.open_url() ? st.open_url() : OpenUrl(open_in_browser);
      auto handle = runtime.spawn_blocking([open, address] { return open(address); });
      auto wait = handle.wait();
      auto joined = co_await std::move(wait);
      Status<std::string> opened = joined ? std::move(*joined) : Status<std::string>(Err(joined.error().to_string()));
      if (!opened) {
        log::warn(kTarget, "could not open the sign-in page", {{"error", opened.error()}});
        // With no page to finish in, the attempt is cancelled. If the slot no longer holds a
        // sign-in for this provider, its row is left alone.
        if (st.cancel_sign_in(p)) failed_to_start(app, p);
      }
    }
  }
  // Reached after a failed start too: only the refusals above are returned as errors, later
  // failures show in the row.
  changed(app);
  co_return Status<std::string>{};
}

// The host must match in full, so a longer name that begins with localhost is refused over http,
// as is a loopback address with a user name.
bool openable(std::string_view url) {
  auto parsed = dravo::url::parse(url);
  if (!parsed) return false;
  if (parsed->scheme == "https") return true;
  return parsed->scheme == "http" && parsed->username.empty() &&
         (parsed->host == "127.0.0.1" || parsed->host == "localhost" || parsed->host == "[::1]");
}

Status<std::string> open_in_browser(const std::string& url) {
  if (!openable(url)) return Err(std::string("only https and loopback addresses are opened"));
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the opener outlives nothing of ours and is never killed.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &files, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Err(fmt::format("xdg-open could not start: {}", std::strerror(rc)));
  // The exit is waited for on a thread of its own, so a browser that stays never
  // leaves a zombie; the answer is what happened within 5 s.
  auto exited = std::make_shared<std::promise<int>>();
  // The detached thread shares ownership of the promise, so it can still set the value after this
  // function has stopped waiting and returned.
  auto status = exited->get_future();
  std::thread([pid, exited] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    exited->set_value(st);
  }).detach();
  // Still running counts as opened: an exit with status 3 after 2 s is returned as an error, the
  // same exit after 8 s goes unreported.
  if (status.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {};
  const int st = status.get();
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
  if (WIFEXITED(st)) return Err(fmt::format("xdg-open exited with status {}", WEXITSTATUS(st)));
  return Err(std::string("xdg-open was stopped by a signal"));
}

}  // namespace dravo::app::calendar
