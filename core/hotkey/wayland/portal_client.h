// The desktop portal (org.freedesktop.portal.Desktop) from a thread of its own: a
// session-bus connection, method calls that answer through a Request object's Response
// signal, and the interface versions. The GlobalShortcuts and RemoteDesktop clients are
// built on it.
//
// Everything that touches the bus runs on the client's thread (`run`); signal handlers
// subscribed there are called there. Destroying the client stops and joins the thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "core/base/result.h"

using GVariant = struct _GVariant;
using GDBusConnection = struct _GDBusConnection;
using GMainContext = struct _GMainContext;
using GMainLoop = struct _GMainLoop;

namespace dravo::hotkey::wayland {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// Why a request did not succeed: the Response code (1 the user refused, 2 another
// failure), or 0 with the text of a call that failed or got no answer.
struct PortalRequestError {
  uint32_t response = 0;
  std::string text;
};

class PortalClient {
 public:
  explicit PortalClient(std::string thread_name);
  ~PortalClient();
  PortalClient(const PortalClient&) = delete;
  PortalClient& operator=(const PortalClient&) = delete;

  // Runs `f` on the client's thread and waits for its answer.
  template <typename F>
  auto run(F f) -> decltype(f()) {
    using R = decltype(f());
    std::packaged_task<R()> task(std::move(f));
    auto answer = task.get_future();
    invoke([&task] { task(); });
    return answer.get();
  }

  // On the thread: the session bus, and that the portal offers `interface` (its version).
  Result<uint32_t, std::string> connect(const char* interface);
  GDBusConnection* bus() const { return bus_; }
  GMainContext* context() const { return ctx_; }

  // On the thread: calls `method` of `interface` with the parameters `params` builds for
  // a handle token, then waits up to `timeout` for the Response. The results (the
  // caller unrefs them).
  Result<GVariant*, PortalRequestError> request(const char* interface, const char* method,
                                                const std::function<GVariant*(const std::string& token)>& params,
                                                std::chrono::milliseconds timeout);
  // A fresh token for a request or a session handle.
  std::string token();

  // On the thread: closes a portal session object.
  void close_session(const std::string& handle);

 private:
  void invoke(std::function<void()> f);

  GMainContext* ctx_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  std::string sender_part_;  // the unique name, ':' dropped and '.' as '_'
  uint64_t tokens_ = 0;
  std::thread thread_;
};

// The options dictionary with only "handle_token".
GVariant* portal_token_options(const std::string& token);
// The parameters of a CreateSession call: the request's handle token and the session's.
GVariant* portal_session_options(const std::string& token, const std::string& session_token);
// The "session_handle" of a CreateSession answer (a string or an object path), or none.
std::optional<std::string> portal_session_handle(GVariant* results);

}  // namespace dravo::hotkey::wayland
