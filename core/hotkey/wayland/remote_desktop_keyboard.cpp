/*
 * Holds one keyboard-only RemoteDesktop session and sends key edges through it over D-Bus. `start`
 * queues `begin` on the portal client's thread, where CreateSession, SelectDevices and Start run
 * in that order, and `finish` then publishes the outcome and wakes the waiters. `open` waits
 * briefly for that outcome and, when it is Ready, hands out a `PortalKeySession` whose edges go to
 * `send_keysym`. `session_` has no lock of its own: it is written and read only in work passed to
 * `client_.run`, while `reason_` is guarded by `mu_`.
 */
#include "core/hotkey/wayland/remote_desktop_keyboard.h"

#include <gio/gio.h>

#include <thread>

#include <fmt/format.h>

#include "core/base/log.h"

namespace dravo::hotkey::wayland {

namespace {

constexpr std::string_view kTarget = "dravo_core::paste::portal";
constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
// A bit in a mask, used both for the device types asked for in SelectDevices and for those granted
// by Start.
constexpr uint32_t kKeyboard = 1;
constexpr uint32_t kPersistUntilRevoked = 2;

// The keysyms of the paste keys, which the desktop maps through its own layout.
constexpr uint32_t kKeysymControlL = 0xffe3;
constexpr uint32_t kKeysymShiftL = 0xffe1;
// The lowercase letter: a combo with Shift sends Shift as an edge of its own and leaves this value
// unchanged.
constexpr uint32_t kKeysymV = 0x0076;
constexpr uint32_t kKeysymInsert = 0xff63;

// Guards `current_keyboard`, which each `start` overwrites. The pointer is weak, so it does not
// prolong the keyboard's life, and `current` answers null once the last owner has let go.
std::mutex current_mu;
std::weak_ptr<RemoteDesktopKeyboard> current_keyboard;

class PortalKeySession final : public pipeline_runner::KeySession {
 public:
  explicit PortalKeySession(RemoteDesktopKeyboard& keyboard) : keyboard_(keyboard) {}
  // The numbers returned are keysyms, not hardware keycodes. That works because the same session's
  // `key` takes them back and passes them to the portal as keysyms.
  std::optional<uint32_t> keycode_for(pipeline_runner::PasteKey key) override {
    switch (key) {
      case pipeline_runner::PasteKey::Control: return kKeysymControlL;
      case pipeline_runner::PasteKey::Shift: return kKeysymShiftL;
      case pipeline_runner::PasteKey::V: return kKeysymV;
      case pipeline_runner::PasteKey::Insert: return kKeysymInsert;
    }
    return std::nullopt;
  }
  Status<std::string> key(uint32_t keysym, bool down) override { return keyboard_.send_keysym(keysym, down); }

 private:
  // Not an owner: the keyboard must outlive every key session opened on it.
  RemoteDesktopKeyboard& keyboard_;
};

}  // namespace

RemoteDesktopKeyboard::RemoteDesktopKeyboard(RestoreTokenStore tokens, RemoteDesktopOptions options)
    : tokens_(std::move(tokens)), options_(options) {}

std::shared_ptr<RemoteDesktopKeyboard> RemoteDesktopKeyboard::start(RestoreTokenStore tokens,
                                                                    RemoteDesktopOptions options) {
  // The constructor is private, which `std::make_shared` could not call, hence the plain `new`.
  std::shared_ptr<RemoteDesktopKeyboard> self(new RemoteDesktopKeyboard(std::move(tokens), options));
  {
    std::lock_guard lock(current_mu);
    current_keyboard = self;
  }
  // Not awaited: the desktop's dialog may wait for the user. The waiting thread keeps the
  // keyboard alive until the answer, so an exit meanwhile does not wait for it.
  std::thread([keep = self] {
    // The queued work gets a bare pointer, and the reference stays with the waiting thread. The
    // work itself therefore never drops the last reference on the portal's thread, where the
    // destructor would call `run` again.
    auto* raw = keep.get();
    raw->client_.run([raw] {
      raw->begin();
      return true;
    });
  }).detach();
  return self;
}

std::shared_ptr<RemoteDesktopKeyboard> RemoteDesktopKeyboard::current() {
  std::lock_guard lock(current_mu);
  return current_keyboard.lock();
}

RemoteDesktopKeyboard::~RemoteDesktopKeyboard() {
  // Closing goes through `run` because `session_` belongs to the portal's thread. It is still
  // empty if `begin` stopped before a handle arrived.
  client_.run([this] {
    client_.close_session(session_);
    return true;
  });
}

void RemoteDesktopKeyboard::finish(State state, std::string reason) {
  {
    // State and reason change under one lock, so `unavailable_reason` cannot pair a new state with
    // an old reason, and a waiter cannot miss the change between testing its condition and going
    // to sleep.
    std::lock_guard lock(mu_);
    reason_ = std::move(reason);
    state_.store(state, std::memory_order_release);
  }
  cv_.notify_all();
}

// On the portal's thread: CreateSession, SelectDevices (keyboard), Start.
void RemoteDesktopKeyboard::begin() {
  // Every way out of `begin` passes through `finish`, directly or by way of `fail`. A return
  // without it would leave the state at Starting, and each `wait_started` would run to its full
  // limit.
  auto version = client_.connect(kInterface);
  if (!version) {
    finish(State::Unavailable, "this desktop has no remote-control portal to send the paste keystroke");
    return;
  }
  // Response 1 is the portal's code for a request the user cancelled and becomes Refused; any
  // other failure becomes Unavailable. The missing-handle case below passes 0, for example, and so
  // ends as Unavailable.
  auto fail = [this](const PortalRequestError& e, const char* step) {
    log::warn(kTarget, "the desktop's remote-control portal did not start a keyboard session",
              {{"step", std::string(step)}, {"response", static_cast<uint64_t>(e.response)}, {"err", e.text}});
    if (e.response == 1)
      finish(State::Refused,
             "the desktop's remote-control request was declined, so Dravo may not send the paste "
             "keystroke this session");
    else finish(State::Unavailable, "the desktop's remote-control portal could not give Dravo a keyboard");
  };
  const std::string session_token = client_.token();
  auto created = client_.request(
      kInterface, "CreateSession",
      [&session_token](const std::string& token) { return portal_session_options(token, session_token); },
      options_.request_timeout);
  if (!created) return fail(created.error(), "CreateSession");
  // The handle is moved into `session_` before the reply is released; the next two requests and
  // every keystroke name the session by it.
  if (auto handle = portal_session_handle(*created)) session_ = std::move(*handle);
  g_variant_unref(*created);
  if (session_.empty()) return fail(PortalRequestError{0, "no session handle"}, "CreateSession");

  // With version 1 the stored token is not even loaded, and neither persistence option is sent.
  // With version 2 and nothing stored, `persist_mode` goes out alone.
  const bool persists = *version >= 2;
  std::optional<std::string> restore = persists && tokens_.load ? tokens_.load() : std::nullopt;
  auto selected = client_.request(
      kInterface, "SelectDevices",
      [&](const std::string& token) {
        GVariantBuilder o;
        g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&o, "{sv}", "types", g_variant_new_uint32(kKeyboard));
        if (persists) {
          g_variant_builder_add(&o, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
          if (restore && !restore->empty())
            g_variant_builder_add(&o, "{sv}", "restore_token", g_variant_new_string(restore->c_str()));
        }
        return g_variant_new("(o@a{sv})", session_.c_str(), g_variant_builder_end(&o));
      },
      options_.request_timeout);
  if (!selected) return fail(selected.error(), "SelectDevices");
  g_variant_unref(*selected);

  auto started = client_.request(
      kInterface, "Start",
      [this](const std::string& token) {
        return g_variant_new("(os@a{sv})", session_.c_str(), "", portal_token_options(token));
      },
      options_.start_timeout);
  if (!started) return fail(started.error(), "Start");
  // Stays 0 when the reply has no such entry, which then counts as no keyboard. The test below is
  // on one bit: 3 & 1 is 1 and passes, 2 & 1 is 0 and is refused.
  uint32_t devices = 0;
  g_variant_lookup(*started, "devices", "u", &devices);
  const char* token = nullptr;
  // `&s` lends a pointer into the reply, so the token must be saved before the unref. It is saved
  // even if the device check below then refuses.
  if (persists && g_variant_lookup(*started, "restore_token", "&s", &token) && tokens_.save) tokens_.save(token);
  g_variant_unref(*started);
  if (!(devices & kKeyboard)) {
    finish(State::Refused, "the desktop gave Dravo no keyboard, so it may not send the paste keystroke");
    return;
  }
  log::info(kTarget, "the desktop's remote-control portal sends the paste keystroke",
            {{"version", static_cast<uint64_t>(*version)}, {"persists", persists}});
  finish(State::Ready, "");
}

// The keystroke is always tried: when the desktop gave no keyboard, `open` fails with
// the reason in the user's words, and the dictation stays on the clipboard with it.
bool RemoteDesktopKeyboard::accessibility_trusted() { return true; }

RemoteDesktopKeyboard::State RemoteDesktopKeyboard::wait_started(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // The condition is tested again after each wake-up, so a spurious one does not end the wait. If
  // the limit passes first, the result is Starting, which `open` treats like any other state that
  // is not Ready.
  cv_.wait_for(lock, limit, [&] { return state_.load() != State::Starting; });
  return state_.load();
}

std::string RemoteDesktopKeyboard::unavailable_reason() const {
  std::lock_guard lock(mu_);
  // The desktop's dialog is still up: the user is told what it waits for.
  if (state_.load() == State::Starting)
    return "the desktop has not yet answered Dravo's remote-control request; allow remote control when the desktop "
           "asks";
  return reason_;
}

Result<std::unique_ptr<pipeline_runner::KeySession>, std::string> RemoteDesktopKeyboard::open() {
  // A paste while the desktop's dialog is still up waits briefly for the answer.
  if (wait_started(std::chrono::milliseconds(500)) != State::Ready) return Err(unavailable_reason());
  return std::unique_ptr<pipeline_runner::KeySession>(std::make_unique<PortalKeySession>(*this));
}

Status<std::string> RemoteDesktopKeyboard::send_keysym(uint32_t keysym, bool down) {
  // `run` hands back the lambda's own status, so the caller waits here and the captured references
  // stay valid.
  return client_.run([&]() -> Status<std::string> {
    GError* error = nullptr;
    // Each edge is a blocking call of at most 2000 ms, so one caller's edges go out in the order
    // made. Pressing Control sends 0xffe3 with state 1, releasing it the same keysym with state 0.
    GVariant* r =
        g_dbus_connection_call_sync(client_.bus(), kPortalBusName, kPortalPath, kInterface, "NotifyKeyboardKeysym",
                                    g_variant_new("(o@a{sv}iu)", session_.c_str(), g_variant_new("a{sv}", nullptr),
                                                  static_cast<int32_t>(keysym), down ? 1u : 0u),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    // The message is copied into `text` before `g_clear_error` frees it.
    if (!r) {
      std::string text = fmt::format("the desktop's remote-control portal did not take the keystroke ({})",
                                     error && error->message ? error->message : "no answer");
      g_clear_error(&error);
      return Err(text);
    }
    g_variant_unref(r);
    return {};
  });
}

}  // namespace dravo::hotkey::wayland
