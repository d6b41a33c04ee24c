// The command router: the one handler that the shell's web-view bridge (and the
// headless command driver) hands every interface call to.
//
//   auto router = std::make_shared<commands::Router>(states, host);
//   bridge.on_call([router](commands::CommandCall call, commands::Reply reply) {
//     router->dispatch(std::move(call), std::move(reply));
//   });
//
// `dispatch` returns at once and answers every call exactly once, now or later:
//   1. a call from the "overlay" window for anything but the overlay's own commands
//      rejects "Command {name} not allowed by ACL" (before lookup);
//   2. a name that is no command rejects "Command {name} not found";
//   3. a synchronous command queues on the serial thread "dravo-commands" and runs
//      there in call order (never on the GTK main thread); its shell work goes to the
//      main thread through `CommandHost::run_on_main`, which it awaits;
//   4. an asynchronous command runs as a task on the runtime's task pool, its
//      blocking steps on that runtime's blocking pool.
// Inside, each call looks up its managed states, decodes its arguments in parameter
// order, runs its body and replies. A body that throws, or a reply left unanswered,
// rejects "`{cmd}` failed unexpectedly". Log lines name the command only, never an
// argument value.
//
// `dispatch` is safe to call from any thread. Destroying the router runs the calls
// already queued and then stops the command thread; destroy it on a thread that
// `run_on_main` does not wait for (after the main loop has ended, the host must run
// such work inline or drop it).
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "app/base/call.h"
#include "app/base/host.h"
#include "app/base/managed_states.h"
#include "app/commands/command.h"
#include "core/base/runtime.h"

namespace dravo::commands {

class Router {
 public:
  struct Options {
    rt::Handle runtime = rt::Runtime::shared().handle();
  };

  Router(std::shared_ptr<ManagedStates> states, std::shared_ptr<CommandHost> host, Options options);
  Router(std::shared_ptr<ManagedStates> states, std::shared_ptr<CommandHost> host)
      : Router(std::move(states), std::move(host), Options{}) {}
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  void dispatch(CommandCall call, Reply reply);
  // `dispatch` as a `Dispatch`; it keeps the router's inner state alive, and answers
  // "failed unexpectedly" once the router is gone.
  Dispatch dispatcher() const;

  // Whether the overlay window may make this call.
  static bool overlay_may_call(std::string_view name);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// Every body the router knows, from the files that build them and the unbuilt list.
std::span<const Body> all_bodies();

}  // namespace dravo::commands
