/*
 * Opens and closes the endpoint that assistants connect to. AssistantState::apply() runs serve()
 * on the service's runtime, which binds a listener and spawns the accept loop; each accepted
 * connection gets a registry number, its own ToolServer and a task running converse(). The cancel
 * source in listener_ stops the loop, and its child tokens go to the conversations. listener_mu_
 * is held across opening and closing, while the registry, the repairs and the connector marks have
 * locks of their own.
 */
#include "app/assistant/state.h"

#include <chrono>

#include "app/assistant/protocol.h"
#include "core/base/log.h"
#include "relay/endpoint.h"

namespace dravo::app::assistant {
namespace {

using namespace std::chrono_literals;
using rt::Task;

// One accepted connection: its conversation, then its number given back. The guard
// gives the number back also when the task is dropped before it ends.
Task<void> connection_task(std::shared_ptr<ToolServer> server, rt::AsyncFd stream,
                           std::shared_ptr<ClientRegistry> registry, rt::CancelToken token) {
  struct Gone {
    std::shared_ptr<ClientRegistry> registry;
    uint64_t number;
    ~Gone() { registry->gone(number); }
  } gone{registry, server->connection()};
  const uint64_t number = server->connection();
  ConversationHooks hooks{.started = [registry, number](const std::optional<std::string>& name) {
    if (name) registry->saw(number, *name);
  }};
  auto talking = converse(std::move(stream), server, token, std::move(hooks));
  co_await std::move(talking);
}

Task<void> accept_loop(std::shared_ptr<relay::endpoint::Listener> listener, rt::CancelToken token,
                       std::shared_ptr<ClientRegistry> registry, std::shared_ptr<ToolHost> host,
                       std::shared_ptr<WipeGate> gate) {
  for (;;) {
    if (token.is_cancelled()) co_return;
    auto accepting = listener->accept();
    auto accepted = co_await rt::until_cancelled(token, std::move(accepting));
    // An empty outer result means the token was cancelled; an empty inner one, tested next, means
    // accept() failed. The pause after a failure limits a lasting error to about ten warnings a
    // second.
    if (!accepted) co_return;
    if (!*accepted) {
      log::warn(kLogTarget, "an assistant connection failed", {{"error", accepted->error().message()}});
      co_await rt::sleep_for(100ms);
      continue;
    }
    const uint64_t number = registry->connected();
    auto server = std::make_shared<ToolServer>(host, gate, registry, number);
    auto child = rt::CancelSource::child_of(token);
    auto task = connection_task(std::move(server), std::move(**accepted), registry, child.token());
    (void)rt::spawn(std::move(task));
  }
}

}  // namespace

// Returns as soon as the endpoint is bound, with the accept loop left running until `token` is
// cancelled. Must be called on a runtime, since it spawns there.
Status<std::string> serve(const std::filesystem::path& dir, std::shared_ptr<ToolHost> host,
                          std::shared_ptr<WipeGate> gate, std::shared_ptr<ClientRegistry> registry,
                          rt::CancelToken token) {
  auto bound = relay::endpoint::Listener::bind(dir);
  if (!bound) return Err(std::move(bound.error()));
  auto listener = std::make_shared<relay::endpoint::Listener>(std::move(*bound));
  (void)rt::spawn([listener = std::move(listener), token, registry, host, gate]() mutable -> Task<void> {
    auto loop = accept_loop(std::move(listener), token, registry, host, gate);
    co_await std::move(loop);
  });
  return {};
}

AssistantState::AssistantState(Parts parts) : parts_(std::move(parts)) {}

Status<std::string> AssistantState::apply() {
  std::lock_guard lock(listener_mu_);
  return apply_locked(parts_.host->access_on());
}

Status<std::string> AssistantState::apply(config::MeetingAssistantAccess access) {
  std::lock_guard lock(listener_mu_);
  return apply_locked(access != config::MeetingAssistantAccess::Off);
}

// The caller must hold listener_mu_.
Status<std::string> AssistantState::apply_locked(bool access_on) {
  if (!access_on) {
    stop_locked();
    return {};
  }
  // Already listening, or closed by stop_for_wipe(): both count as success and change nothing.
  if (listener_ || gate_->closed.load(std::memory_order_acquire)) return {};
  std::shared_ptr<ClientRegistry> registry;
  {
    std::lock_guard lock(registry_mu_);
    // Created at the first opening and kept when the listener closes, so connections_json() can go
    // on reporting from it.
    if (!registry_) registry_ = std::make_shared<ClientRegistry>(parts_.on_change);
    registry = registry_;
  }
  rt::CancelSource token;
  // This error stands if no endpoint directory is available.
  Status<std::string> opened = Err(std::string(relay::endpoint::kCannotOpen));
  if (auto dir = parts_.endpoint_dir ? parts_.endpoint_dir() : std::nullopt) {
    // Bind and spawn on the service's runtime, so the socket is registered with it.
    auto done =
        parts_.runtime.spawn_blocking([&] { return serve(*dir, parts_.host, gate_, registry, token.token()); }).join();
    opened = done ? std::move(*done) : Err(std::string(relay::endpoint::kCannotOpen));
  }
  if (!opened) {
    registry->set_listener(ListenerFailed{opened.error()});
    return opened;
  }
  // Stored only after a successful opening, so a failed attempt leaves listener_ empty and the
  // next apply() tries again.
  listener_ = std::move(token);
  registry->set_listener(ListenerListening{});
  log::info(kLogTarget, "assistant connection opened");
  return {};
}

void AssistantState::stop_locked() {
  // The exchange empties listener_, so a second stop cancels nothing and only reports ListenerOff
  // again.
  if (auto token = std::exchange(listener_, std::nullopt)) {
    token->cancel();
    log::info(kLogTarget, "assistant connection closed");
  }
  if (auto r = registry()) r->set_listener(ListenerOff{});
}

void AssistantState::stop_for_wipe() {
  std::lock_guard lock(listener_mu_);
  stop_locked();
  gate_->closed.store(true, std::memory_order_release);
  // Waits for whoever holds the gate's lock, then releases it on return. The closed flag is set
  // first and stays set, so apply_locked() will not open the endpoint again.
  std::unique_lock wait_for_calls(gate_->lock);
}

AssistantState::ConnectorMarks AssistantState::lock_connectors() {
  // connect_mu_ stays locked for as long as the caller keeps the returned value.
  return ConnectorMarks{std::unique_lock(connect_mu_), marks_};
}

bool AssistantState::set_repairs(std::vector<RepairFact> repairs) {
  std::lock_guard lock(repairs_mu_);
  // Order counts in this comparison: the same facts in another order are a change and return true.
  if (repairs == repairs_) return false;
  repairs_ = std::move(repairs);
  return true;
}

std::vector<RepairFact> AssistantState::repairs() const {
  std::lock_guard lock(repairs_mu_);
  return repairs_;
}

std::shared_ptr<ClientRegistry> AssistantState::registry() const {
  // The pointer is copied under the lock, so callers use the registry without holding
  // registry_mu_. It is null until the first opening.
  std::lock_guard lock(registry_mu_);
  return registry_;
}

std::string AssistantState::connections_json() const {
  auto r = registry();
  return r ? r->facts().to_json() : AssistantConnection::connections_json();
}

}  // namespace dravo::app::assistant
