/*
 * Turns each call into a job and runs it on one of two routes: synchronous commands go through a
 * queue to a single thread, asynchronous ones become tasks on the runtime. Both routes check the
 * managed states, decode the arguments, run the body and pass its outcome to the reply. The shared
 * state sits in `Core`, which running tasks co-own, so they can finish after the Router is
 * destroyed. Many failure paths simply drop the reply, and dropping it is what rejects the call.
 */
#include "app/commands/router.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/commands/args.h"
#include "app/commands/bodies.h"
#include "app/commands/table.h"
#include "core/base/log.h"
#include "core/base/thread.h"

namespace dravo::commands {
namespace {

constexpr std::string_view kLog = "dravo_app::commands";
constexpr std::string_view kThreadName = "dravo-commands";

// The overlay's own commands, and the shell's event subscription.
constexpr std::array<std::string_view, 5> kOverlayCommands{"keep_recording", "get_applied_overlay_material",
                                                           "get_reduce_transparency_preferred", "plugin:event|listen",
                                                           "plugin:event|unlisten"};

// Owns the call and its reply, while `spec` and `body` only point into tables. Destroying a job
// that was never answered rejects its call.
struct Job {
  const CommandSpec* spec = nullptr;
  const Body* body = nullptr;
  CommandCall call;
  Reply reply;
};

void answer(Reply& reply, Outcome outcome) {
  if (outcome) reply.resolve(std::move(*outcome));
  else reply.reject(std::move(outcome.error().json));
}

void log_fault(std::string_view command, const std::exception_ptr& e) {
  log::error(kLog, "a command ended with an unexpected fault",
             {{"command", command}, {"error", rt::describe_exception(e)}});
}

}  // namespace

struct Router::Core {
  explicit Core(rt::Handle handle) : runtime(std::move(handle)) {}

  std::shared_ptr<ManagedStates> states;
  std::shared_ptr<CommandHost> host;
  rt::Handle runtime;
  // The keys and values point into the static list behind `all_bodies()`, which does not change
  // once built.
  std::map<std::string_view, const Body*, std::less<>> bodies;

  // Guards `queue` and `closing`. The states, host and bodies are filled in before the command
  // thread starts and are then only read.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> queue;
  bool closing = false;
  // Empty when the thread could not be started; synchronous calls are then turned away instead of
  // queued.
  std::optional<rt::JoinHandle<void>> thread;

  // Managed states first, then the arguments in parameter order.
  Result<Args, std::string> prepare(const Job& job) const {
    // Checking the declared states here lets a body use them without a null check.
    // `remove_all_data`, for example, declares AppState and dereferences it directly. States that
    // a body treats as optional must not be listed.
    for (const StateParam& s : job.body->states) {
      if (!s.present(*states)) {
        return Err(fmt::format("state `{}` for command `{}` is not registered", s.key, job.spec->name));
      }
    }
    return decode_args(*job.spec, job.call);
  }

  void run_sync(Job& job) {
    auto args = prepare(job);
    if (!args) {
      job.reply.reject_text(args.error());
      return;
    }
    Context ctx{job.spec->name, job.call.window, *args, *states, *host, runtime};
    try {
      answer(job.reply, job.body->sync(ctx));
    } catch (...) {
      log_fault(job.spec->name, std::current_exception());  // the dropped reply rejects
    }
  }

  // Takes `core` and `job` by value so that both live in the coroutine frame across suspensions. A
  // reference, or a member function relying on `this`, could dangle once the Router is gone.
  static rt::Task<void> run_async(std::shared_ptr<Core> core, Job job) {
    auto args = core->prepare(job);
    if (!args) {
      job.reply.reject_text(args.error());
      co_return;
    }
    // Stays in this frame until the body has finished, so a body may keep using its Context
    // reference after a `co_await`.
    Context ctx{job.spec->name, job.call.window, *args, *core->states, *core->host, core->runtime};
    try {
      // The body is called inside the `try` as well as awaited there, so a fault in either step is
      // logged and rejected.
      rt::Task<Outcome> body = job.body->async(ctx);
      Outcome outcome = co_await std::move(body);
      answer(job.reply, std::move(outcome));
    } catch (...) {
      log_fault(job.spec->name, std::current_exception());
    }
  }

  static void dispatch(const std::shared_ptr<Core>& core, CommandCall call, Reply reply) {
    // Comes before the lookup, so the overlay gets the same kind of refusal for a name that does
    // not exist as for one it may not use.
    if (call.window == "overlay" && !Router::overlay_may_call(call.name)) {
      reply.reject_text(fmt::format("Command {} not allowed by ACL", call.name));
      return;
    }
    const CommandSpec* spec = find_command(call.name);
    if (spec == nullptr) {
      reply.reject_text(fmt::format("Command {} not found", call.name));
      return;
    }
    auto body = core->bodies.find(spec->name);
    if (body == core->bodies.end()) {
      log::error(kLog, "a command has no body", {{"command", spec->name}});
      return;  // the dropped reply rejects
    }
    // `call` and `reply` are moved from here on, so later log lines take the name from `spec`.
    Job job{spec, body->second, std::move(call), std::move(reply)};
    // Asynchronous commands depend on neither the queue nor `closing`, so they still run when the
    // command thread failed to start.
    if (spec->kind == Kind::Async) {
      auto task = run_async(core, std::move(job));
      (void)core->runtime.spawn(std::move(task));
      return;
    }
    {
      std::lock_guard lock(core->mu);
      // Tested under the same lock as the push. Otherwise a job could slip into the queue after
      // the thread had seen it empty and left.
      if (!core->closing && core->thread) {
        core->queue.push_back(std::move(job));
        core->cv.notify_one();
        return;
      }
    }
    log::warn(kLog, "a command arrived after the command thread stopped", {{"command", spec->name}});
  }

  void serve() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return closing || !queue.empty(); });
        // `closing` ends the loop only when the queue is empty, so calls accepted before the
        // shutdown still run.
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      // Runs outside the lock, so `dispatch` can go on queueing while a command is busy.
      run_sync(job);
    }
  }
};

Router::Router(std::shared_ptr<ManagedStates> states, std::shared_ptr<CommandHost> host, Options options)
    : core_(std::make_shared<Core>(std::move(options.runtime))) {
  core_->states = std::move(states);
  core_->host = std::move(host);
  // `emplace` keeps the first body for a name and ignores later ones, so the order of
  // `all_bodies()` decides between duplicates.
  for (const Body& b : all_bodies()) core_->bodies.emplace(b.name, &b);
  // A plain pointer is enough, because the destructor joins this thread while `core_` still holds
  // the Core.
  auto thread = spawn_thread(std::string(kThreadName), [core = core_.get()] { core->serve(); });
  if (thread) {
    core_->thread.emplace(std::move(*thread));
  } else {
    // Without its thread every synchronous call is answered as an unexpected failure.
    log::error(kLog, "could not start the command thread", {{"error", thread.error().to_string()}});
  }
}

// Must not run on the command thread, since the join would wait for itself. Asynchronous tasks are
// not waited for; they may still use the states and the host through their share of Core.
Router::~Router() {
  {
    std::lock_guard lock(core_->mu);
    core_->closing = true;
  }
  core_->cv.notify_all();
  if (core_->thread) (void)core_->thread->join();
  std::lock_guard lock(core_->mu);
  core_->queue.clear();  // never started: each dropped reply rejects
}

bool Router::overlay_may_call(std::string_view name) {
  for (std::string_view allowed : kOverlayCommands)
    if (allowed == name) return true;
  return false;
}

void Router::dispatch(CommandCall call, Reply reply) { Core::dispatch(core_, std::move(call), std::move(reply)); }

Dispatch Router::dispatcher() const {
  // Holds Core weakly, so a stored dispatcher does not extend its life. Each call takes a share
  // for the length of the dispatch; once Core is gone, the reply is dropped unanswered and so
  // rejects.
  std::weak_ptr<Core> weak = core_;
  return [weak](CommandCall call, Reply reply) {
    if (auto core = weak.lock()) Core::dispatch(core, std::move(call), std::move(reply));
  };
}

std::span<const Body> all_bodies() {
  // Built once on first use and never changed, so pointers to its elements stay valid for the
  // whole run. `unbuilt_bodies()` comes last, so a name that also appears in an earlier list gets
  // that earlier body in the router's map.
  static const std::vector<Body> kAll = [] {
    std::vector<Body> all;
    for (auto list : {in_router_bodies(),
                      info_bodies(),
                      release_notes_seen_bodies(),
                      updater_bodies(),
                      window_bodies(),
                      control_bodies(),
                      model_bodies(),
                      prompt_preview_bodies(),
                      setting_setter_bodies(),
                      shortcut_bodies(),
                      hold_key_bodies(),
                      cleanup_bodies(),
                      key_bodies(),
                      word_bodies(),
                      settings_snapshot_bodies(),
                      setup_progress_bodies(),
                      device_bodies(),
                      permission_guidance_bodies(),
                      attention_bodies(),
                      removal_bodies(),
                      local_cleanup_bodies(),
                      meeting_project_bodies(),
                      meeting_notes_bodies(),
                      meeting_record_bodies(),
                      meeting_item_bodies(),
                      meeting_speaker_bodies(),
                      meeting_voice_bodies(),
                      meeting_audio_bodies(),
                      usage_bodies(),
                      own_server_check_bodies(),
                      diagnostics_bodies(),
                      credits_bodies(),
                      assistant_connect_bodies(),
                      calendar_bodies(),
                      unbuilt_bodies()})
      all.insert(all.end(), list.begin(), list.end());
    return all;
  }();
  return kAll;
}

}  // namespace dravo::commands
