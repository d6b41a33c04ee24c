/*
 * Reads, owns and restores the clipboard and sends paste keystrokes through the protocols of a
 * wlroots-style compositor. open_wlr_desktop() opens one Connection, which the clipboard, the
 * paste keyboard and its key sessions share. The connection's event thread dispatches the
 * compositor's events into handlers that track selections, offers, our own sources and windows.
 * Callers send requests under mu_ and wait in sync() until the compositor has caught up, then read
 * that state. Binding is finished before the event thread starts, so the first handlers run on the
 * opening thread.
 */
#include "core/pipeline_runner/delivery/wayland/linux_wayland.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/log.h"
#include "core/pipeline_runner/delivery/wayland/paste_keymap.h"
#include "core/pipeline_runner/delivery/wayland/protocols.h"
#include "core/pipeline_runner/delivery/wayland/toplevel_focus.h"
#include "core/pipeline_runner/delivery/x11/linux_x11.h"

namespace dravo::pipeline_runner::wayland {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "dravo_core::inject";
// A round trip to a local compositor takes well under a millisecond; one that does not
// come back within this is a compositor that has stopped answering.
constexpr auto kSyncLimit = std::chrono::milliseconds(2000);
// How long a clipboard owner may keep us waiting between two chunks of its content,
// and how long a reader of ours may take.
constexpr int kReadIdleMs = 500;
constexpr auto kWriteLimit = std::chrono::milliseconds(1000);

// The types the dictated text is offered as: what Wayland toolkits and XWayland ask for.
constexpr std::string_view kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};

uint32_t version_of(wl_proxy* p) { return wl_proxy_get_version(p); }

// Sends the destructor request and frees the proxy in one step; `p` must not be used afterwards,
// so callers drop their own pointers and map entries to it.
void destroy_proxy(wl_proxy* p, uint32_t opcode) {
  wl_proxy_marshal_flags(p, opcode, nullptr, version_of(p), WL_MARSHAL_FLAG_DESTROY);
}

// libwayland sees a listener as a plain array of function pointers indexed by event number, and
// keeps only its address. A listener struct therefore holds nothing but handlers in protocol
// order, and has to live as long as the proxy, as the static ones here do.
template <typename Listener>
void listen(wl_proxy* p, const Listener& listener, void* data) {
  wl_proxy_add_listener(p, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

// The whole content behind `fd` until its writer closes it; none when the writer stalls.
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The limit starts anew with each chunk, so a large transfer may take longer than 500 ms in
    // all, as long as no single gap does. A timeout throws away what has come so far.
    const int ready = ::poll(&p, 1, kReadIdleMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    // End of file: the writer closed its end. Content of zero bytes is thus an empty string,
    // distinct from the nullopt of a stalled or failed read.
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Writes `bytes` to a reader, giving up on one that stops reading.
void write_all(int fd, const std::string& bytes) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // One deadline for the whole transfer, unlike the per-chunk limit in read_all(). With the
  // descriptor non-blocking, a full pipe comes back as EAGAIN and the wait happens in poll(), for
  // no longer than what is left of the limit.
  const auto end = Clock::now() + kWriteLimit;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return;  // the reader went away
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

// Milliseconds of the monotonic clock cut to 32 bits, which wrap after about 49.7 days of uptime;
// only differences between two of these values mean something.
uint32_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// One connection to the compositor, its bound globals and the state its events keep.
// Every request and every event handler runs under `mu_`; the event thread dispatches.
class Connection {
 public:
  static Result<std::shared_ptr<Connection>, std::string> open(const char* display_name);
  ~Connection();

  WlrOffers offers() const { return offers_; }

  // Clipboard.
  PasteboardSnapshot snapshot(Selection s);
  bool own(Selection s, PasteboardItem item);
  bool clear(Selection s);
  uint64_t change_count(Selection s);
  uint64_t requests_answered(Selection s);
  bool await_requests(Selection s, uint64_t since, const RequestWait& wait);

  // Keyboard.
  bool keyboard_ready();
  // The run's one virtual keyboard, made on first use.
  Result<wl_proxy*, std::string> keyboard(const PasteKeymap& keymap);
  Status<std::string> send_key(wl_proxy* keyboard, uint32_t keycode, bool down, uint32_t modifiers_after);
  std::optional<FocusedWindow> focus();

 private:
  // One of these exists for each selection. `offer` and `own` can both be set, since the
  // compositor announces our own content back to us as an offer too.
  struct SelectionState {
    wl_proxy* offer = nullptr;  // what the compositor says the selection holds now
    wl_proxy* own = nullptr;    // our source, while it is the selection
    uint64_t count = 0;         // selection events seen
    uint64_t served = 0;        // reads of our content answered
    Clock::time_point last_served{};
  };
  // Content behind one of our sources. It is kept until the compositor cancels the source, because
  // a read may still arrive after own() or clear() has moved on.
  struct Owned {
    Selection selection;
    PasteboardItem item;
  };

  Connection() = default;
  Status<std::string> bind(const char* display_name);
  SelectionState& state(Selection s) { return s == Selection::Primary ? primary_ : clipboard_; }
  // device_ becomes null when the compositor withdraws it, so snapshot(), own() and clear() turn
  // themselves down from then on.
  bool supported(Selection s) const { return device_ && (s == Selection::Clipboard || offers_.primary_selection); }
  bool sync(std::unique_lock<std::mutex>& lock);
  void wake();
  void run();
  void fail(const char* what);
  void set_offer(SelectionState& sel, wl_proxy* offer);

  // Event handlers.
  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
  // libwayland aborts on an event whose listener entry is null, so events that need no action
  // still get an empty handler, here and below.
  static void on_global_remove(void*, wl_registry*, uint32_t) {}
  static void on_sync_done(void* data, wl_callback* callback, uint32_t);
  static void on_data_offer(void* data, wl_proxy*, wl_proxy* offer);
  static void on_selection(void* data, wl_proxy*, wl_proxy* offer);
  static void on_primary_selection(void* data, wl_proxy*, wl_proxy* offer);
  static void on_device_finished(void* data, wl_proxy* device);
  static void on_offer_type(void* data, wl_proxy* offer, const char* type);
  static void on_send(void* data, wl_proxy* source, const char* type, int32_t fd);
  static void on_cancelled(void* data, wl_proxy* source);
  static void on_toplevel(void* data, wl_proxy*, wl_proxy* handle);
  static void on_toplevels_finished(void* data, wl_proxy* manager);
  static void on_title(void*, wl_proxy*, const char*) {}
  static void on_app_id(void* data, wl_proxy* handle, const char* app_id);
  static void on_output(void*, wl_proxy*, wl_proxy*) {}
  static void on_state(void* data, wl_proxy* handle, wl_array* state);
  static void on_done(void* data, wl_proxy* handle);
  static void on_closed(void* data, wl_proxy* handle);

  static const wl_registry_listener kRegistry;
  static const wl_callback_listener kSync;
  static const DataControlDeviceListener kDevice;
  static const DataControlOfferListener kOffer;
  static const DataControlSourceListener kSource;
  static const ToplevelManagerListener kToplevels;
  static const ToplevelHandleListener kToplevel;

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_proxy* seat_ = nullptr;
  const DataControlInterfaces* family_ = nullptr;
  // Registry names and versions noted by on_global() for bind() to use; 0 stands for a global that
  // has not been announced.
  uint32_t wlr_name_ = 0, wlr_version_ = 0, ext_name_ = 0, ext_version_ = 0;
  uint32_t seat_name_ = 0, vk_name_ = 0, toplevels_name_ = 0, toplevels_version_ = 0;
  wl_proxy* manager_ = nullptr;
  wl_proxy* device_ = nullptr;
  wl_proxy* vk_manager_ = nullptr;
  wl_proxy* toplevel_manager_ = nullptr;
  // Kept for the whole run: a seat whose only keyboard comes and goes loses its keyboard
  // with it, and a client that binds the new one late misses the keys sent meanwhile.
  wl_proxy* keyboard_ = nullptr;
  // Written only in bind(), before the event thread exists, which is why offers() reads it without
  // the lock.
  WlrOffers offers_;

  std::mutex mu_;
  // Notified when a sync completes, a selection changes, one of our reads is served, the device is
  // withdrawn or the connection fails. Waiters check their own condition again each time.
  std::condition_variable cv_;
  bool stop_ = false, broken_ = false;
  uint64_t syncs_sent_ = 0, syncs_done_ = 0;
  SelectionState clipboard_, primary_;
  // The types of each live offer, filled in as the compositor lists them and erased when
  // set_offer() replaces the offer.
  std::map<wl_proxy*, std::vector<std::string>> offer_types_;
  std::map<wl_proxy*, Owned> sources_;
  // Maps the compositor's window handle to the number focus_ gave that window.
  std::map<wl_proxy*, uint64_t> toplevels_;
  ToplevelFocus focus_;
  int wake_fd_ = -1;
  std::thread thread_;
};

const wl_registry_listener Connection::kRegistry = {on_global, on_global_remove};
const wl_callback_listener Connection::kSync = {on_sync_done};
// The order is that of the events in the protocol: finished comes before primary_selection, so the
// two handlers cannot be swapped for neatness.
const DataControlDeviceListener Connection::kDevice = {on_data_offer, on_selection, on_device_finished,
                                                       on_primary_selection};
const DataControlOfferListener Connection::kOffer = {on_offer_type};
const DataControlSourceListener Connection::kSource = {on_send, on_cancelled};
const ToplevelManagerListener Connection::kToplevels = {on_toplevel, on_toplevels_finished};
// on_output fills three places, output enter, output leave and parent, which share one signature
// and are all ignored.
const ToplevelHandleListener Connection::kToplevel = {on_title, on_app_id, on_output, on_output,
                                                      on_state, on_done,   on_closed, on_output};

// The thread gets a raw pointer: a shared_ptr held by it would keep the connection alive for good,
// and the destructor, which ends the thread, would not run. On an early error the destructor
// cleans up whatever bind() had got to.
Result<std::shared_ptr<Connection>, std::string> Connection::open(const char* display_name) {
  std::shared_ptr<Connection> self(new Connection());
  if (auto bound = self->bind(display_name); !bound) return Err(bound.error());
  self->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (self->wake_fd_ < 0) return Err(std::string("cannot make an event descriptor"));
  self->thread_ = std::thread([raw = self.get()] { raw->run(); });
  return self;
}

Status<std::string> Connection::bind(const char* display_name) {
  display_ = wl_display_connect(display_name);
  if (!display_) return Err(std::string("cannot connect to the Wayland compositor"));
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &kRegistry, this);
  // The registry's announcements arrive during this round trip; only after it are the names that
  // the code below binds known.
  if (wl_display_roundtrip(display_) < 0) return Err(std::string("the Wayland compositor did not answer"));
  if (seat_name_) seat_ = static_cast<wl_proxy*>(wl_registry_bind(registry_, seat_name_, &wl_seat_interface, 1));
  // The newer family when the compositor offers it; the same requests either way.
  if (seat_ && (ext_name_ || wlr_name_)) {
    family_ = ext_name_ ? &kExtDataControl : &kWlrDataControl;
    const uint32_t name = ext_name_ ? ext_name_ : wlr_name_;
    // Binding above what either side supports is a protocol error, so the lower version wins. A
    // compositor at version 1 with a primary_since of 2 gets the clipboard but no primary
    // selection.
    const uint32_t version = std::min(ext_name_ ? ext_version_ : wlr_version_, family_->max_version);
    manager_ = static_cast<wl_proxy*>(wl_registry_bind(registry_, name, family_->manager, version));
    device_ = wl_proxy_marshal_flags(manager_, op::kManagerGetDataDevice, family_->device, version, 0, nullptr, seat_);
    listen(device_, kDevice, this);
    offers_.data_control = true;
    offers_.ext_data_control = family_ == &kExtDataControl;
    offers_.primary_selection = version >= family_->primary_since;
  }
  if (seat_ && vk_name_) {
    vk_manager_ =
        static_cast<wl_proxy*>(wl_registry_bind(registry_, vk_name_, &zwp_virtual_keyboard_manager_v1_interface, 1));
    offers_.virtual_keyboard = true;
  }
  if (toplevels_name_) {
    // A compositor that offers version 4 is still bound at 3, which keeps it from sending events
    // that kToplevel has no entry for.
    toplevel_manager_ = static_cast<wl_proxy*>(wl_registry_bind(
        registry_, toplevels_name_, &zwlr_foreign_toplevel_manager_v1_interface, std::min(toplevels_version_, 3u)));
    listen(toplevel_manager_, kToplevels, this);
    offers_.toplevels = true;
  }
  // The current selection and the windows there are now.
  if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0)
    return Err(std::string("the Wayland compositor closed the connection while Dravo bound its protocols"));
  return {};
}

// The flag is set first and the wake then gets the thread out of poll() to see it. The join comes
// before the disconnect because run() uses display_ and wake_fd_ up to its end.
Connection::~Connection() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (display_) wl_display_disconnect(display_);
}

// Only notes what is there; bind() chooses and binds after the round trip. Of several seats the
// first one announced is kept.
void Connection::on_global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  auto* self = static_cast<Connection*>(data);
  const std::string_view iface(interface ? interface : "");
  if (iface == "wl_seat" && !self->seat_name_) self->seat_name_ = name;
  if (iface == "zwlr_data_control_manager_v1") self->wlr_name_ = name, self->wlr_version_ = version;
  if (iface == "ext_data_control_manager_v1") self->ext_name_ = name, self->ext_version_ = version;
  if (iface == "zwp_virtual_keyboard_manager_v1") self->vk_name_ = name;
  if (iface == "zwlr_foreign_toplevel_manager_v1") self->toplevels_name_ = name, self->toplevels_version_ = version;
}

// Requests are only buffered until a flush sends them. The write to the event descriptor makes
// run() go round its loop once more, where it flushes again in case the socket did not take
// everything here.
void Connection::wake() {
  if (display_) wl_display_flush(display_);
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
}

// Call with mu_ held. The failure is final: broken_ is not reset, later calls return at once, the
// warning is logged once, and those waiting in sync() are woken rather than left to time out.
void Connection::fail(const char* what) {
  if (!broken_)
    log::warn(kTarget, "the connection to the Wayland compositor failed; the clipboard and the paste keystroke stop",
              {{"at", std::string(what)}, {"error", static_cast<int64_t>(wl_display_get_error(display_))}});
  broken_ = true;
  cv_.notify_all();
}

void Connection::run() {
  const int fd = wl_display_get_fd(display_);
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stop_ || broken_) return;
      // prepare_read refuses while events are still queued, so those are dispatched first. Once it
      // succeeds, this thread has announced a read and must either read or cancel.
      while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return fail("dispatch");
      }
    }
    wl_display_flush(display_);
    // The wait happens without mu_, so callers can send requests and change state while no events
    // come.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
      if (wl_display_read_events(display_) < 0) {
        std::lock_guard lock(mu_);
        return fail("read");
      }
    } else {
      // Woken by the event descriptor alone: the announced read has to be taken back, or a later
      // read would wait for it.
      wl_display_cancel_read(display_);
    }
    if (fds[1].revents & POLLIN) {
      // Reading sets the counter back to zero, however many wakes had added up; left unread,
      // poll() would return at once on every turn.
      uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    std::lock_guard lock(mu_);
    // The event handlers run inside this call or the one in the loop above, both with mu_ held, so
    // a handler must not lock mu_ itself.
    if (wl_display_dispatch_pending(display_) < 0) return fail("dispatch");
  }
}

// Every event sent before it has been handled once it returns true.
bool Connection::sync(std::unique_lock<std::mutex>& lock) {
  if (broken_) return false;
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &kSync, this);
  // The ticket lets several threads sync at once: with 6 done and two callers holding tickets 7
  // and 8, the first callback frees only the holder of 7.
  const uint64_t ticket = ++syncs_sent_;
  wake();
  // The wait lets go of mu_ so that the event thread can dispatch the answer. State read before
  // the call may thus have changed after it, and a handler must not call this, as it would wait
  // for its own thread.
  const bool done = cv_.wait_for(lock, kSyncLimit, [&] { return broken_ || syncs_done_ >= ticket; });
  return done && !broken_;
}

void Connection::on_sync_done(void* data, wl_callback* callback, uint32_t) {
  auto* self = static_cast<Connection*>(data);
  wl_callback_destroy(callback);
  ++self->syncs_done_;
  self->cv_.notify_all();
}

void Connection::on_data_offer(void* data, wl_proxy*, wl_proxy* offer) {
  auto* self = static_cast<Connection*>(data);
  // Makes the entry even when no type follows. The listener is added inside this handler because
  // the type events come straight after and would otherwise be lost.
  self->offer_types_[offer];
  listen(offer, kOffer, self);
}

void Connection::on_offer_type(void* data, wl_proxy* offer, const char* type) {
  auto* self = static_cast<Connection*>(data);
  if (type) self->offer_types_[offer].emplace_back(type);
}

// `offer` is null when the selection was emptied. The replaced offer is no longer valid by the
// protocol and is destroyed here. The count goes up for every selection event, those caused by
// own() and clear() included.
void Connection::set_offer(SelectionState& sel, wl_proxy* offer) {
  if (sel.offer && sel.offer != offer) {
    offer_types_.erase(sel.offer);
    destroy_proxy(sel.offer, op::kOfferDestroy);
  }
  sel.offer = offer;
  ++sel.count;
  cv_.notify_all();
}

void Connection::on_selection(void* data, wl_proxy*, wl_proxy* offer) {
  auto* self = static_cast<Connection*>(data);
  self->set_offer(self->clipboard_, offer);
}

void Connection::on_primary_selection(void* data, wl_proxy*, wl_proxy* offer) {
  auto* self = static_cast<Connection*>(data);
  self->set_offer(self->primary_, offer);
}

// broken_ stays false, so the virtual keyboard and the window list go on working while the
// clipboard calls report failure.
void Connection::on_device_finished(void* data, wl_proxy* device) {
  auto* self = static_cast<Connection*>(data);
  destroy_proxy(device, op::kDeviceDestroy);
  self->device_ = nullptr;
  log::warn(kTarget, "the compositor withdrew Dravo's clipboard access");
  self->cv_.notify_all();
}

void Connection::on_send(void* data, wl_proxy* source, const char* type, int32_t fd) {
  auto* self = static_cast<Connection*>(data);
  auto it = self->sources_.find(source);
  if (it != self->sources_.end() && type) {
    for (const PasteboardEntry& entry : it->second.item)
      if (entry.type == type) {
        // This runs on the event thread with mu_ held, so the limit in write_all() also bounds how
        // long a slow reader can hold up everything else. For a type we did not offer nothing is
        // written, and the reader finds an empty pipe once it is closed.
        write_all(fd, entry.bytes);
        break;
      }
    SelectionState& sel = self->state(it->second.selection);
    // Counted after the write has ended, so await_requests() does not take a read for answered
    // while its bytes are still on their way.
    ++sel.served;
    sel.last_served = Clock::now();
    self->cv_.notify_all();
  }
  ::close(fd);
}

// When own() replaces our earlier source, `own` already names the new one by the time the old is
// cancelled; the comparison keeps the new one in place.
void Connection::on_cancelled(void* data, wl_proxy* source) {
  auto* self = static_cast<Connection*>(data);
  for (SelectionState* sel : {&self->clipboard_, &self->primary_})
    if (sel->own == source) sel->own = nullptr;
  self->sources_.erase(source);
  destroy_proxy(source, op::kSourceDestroy);
}

void Connection::on_toplevel(void* data, wl_proxy*, wl_proxy* handle) {
  auto* self = static_cast<Connection*>(data);
  self->toplevels_[handle] = self->focus_.add();
  listen(handle, kToplevel, self);
}

// Without a manager, focus() returns nullopt from here on instead of an outdated window.
void Connection::on_toplevels_finished(void* data, wl_proxy* manager) {
  auto* self = static_cast<Connection*>(data);
  wl_proxy_destroy(manager);
  self->toplevel_manager_ = nullptr;
}

void Connection::on_app_id(void* data, wl_proxy* handle, const char* app_id) {
  auto* self = static_cast<Connection*>(data);
  if (auto it = self->toplevels_.find(handle); it != self->toplevels_.end())
    self->focus_.app_id(it->second, app_id ? app_id : "");
}

// The array lists the states in force now, so a missing "activated" means the window is not
// active. A size of 8 bytes holds two states.
void Connection::on_state(void* data, wl_proxy* handle, wl_array* state) {
  auto* self = static_cast<Connection*>(data);
  auto it = self->toplevels_.find(handle);
  if (it == self->toplevels_.end()) return;
  bool active = false;
  const auto* values = static_cast<const uint32_t*>(state->data);
  for (size_t i = 0; i < state->size / sizeof(uint32_t); ++i)
    if (values[i] == kToplevelStateActivated) active = true;
  self->focus_.activated(it->second, active);
}

// The protocol ends each batch of title, app id and state changes with this event; passing it on
// tells focus_ where a batch is complete.
void Connection::on_done(void* data, wl_proxy* handle) {
  auto* self = static_cast<Connection*>(data);
  if (auto it = self->toplevels_.find(handle); it != self->toplevels_.end()) self->focus_.done(it->second);
}

void Connection::on_closed(void* data, wl_proxy* handle) {
  auto* self = static_cast<Connection*>(data);
  if (auto it = self->toplevels_.find(handle); it != self->toplevels_.end()) {
    self->focus_.closed(it->second);
    self->toplevels_.erase(it);
  }
  destroy_proxy(handle, op::kToplevelDestroy);
}

// nullopt means the content cannot be told, an empty vector that the selection is known to be
// empty. Callers must keep the two apart, since restore() clears the selection for an empty
// vector.
PasteboardSnapshot Connection::snapshot(Selection s) {
  std::unique_lock lock(mu_);
  if (!supported(s) || !sync(lock)) return std::nullopt;
  SelectionState& sel = state(s);
  // Our own content comes straight from memory. Fetching it through the compositor would reach
  // on_send() and raise `served` as if another program had read it.
  if (sel.own) {
    auto it = sources_.find(sel.own);
    if (it != sources_.end()) return std::vector<PasteboardItem>{it->second.item};
  }
  if (!sel.offer) return std::vector<PasteboardItem>{};
  wl_proxy* const offer = sel.offer;
  // A copy, because the lock is released during each read below and set_offer() may erase the map
  // entry meanwhile.
  const std::vector<std::string> types = offer_types_[offer];
  if (types.empty()) return std::vector<PasteboardItem>{};
  PasteboardItem item;
  for (const std::string& type : types) {
    // Another client took the selection meanwhile: what was read no longer describes it.
    if (sel.offer != offer || broken_) return std::nullopt;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    // libwayland duplicates the descriptor for the request, so our write end is closed right after
    // the flush. While it stayed open, read_all() would not see the end of the content.
    wl_proxy_marshal_flags(offer, op::kOfferReceive, nullptr, version_of(offer), 0, type.c_str(), pipe_fds[1]);
    wake();
    ::close(pipe_fds[1]);
    // The owner may take up to kReadIdleMs between chunks; without the lock, events and other
    // callers go on during that time.
    lock.unlock();
    std::optional<std::string> bytes = read_all(pipe_fds[0]);
    ::close(pipe_fds[0]);
    lock.lock();
    // A type whose owner stalls is left out and the others are still collected; the snapshot fails
    // only when none could be read.
    if (bytes) item.push_back(PasteboardEntry{type, std::move(*bytes), {}, 8});
  }
  // Offered but unreadable: we cannot tell what it held, so it must not be replaced by nothing.
  if (item.empty()) return std::nullopt;
  return std::vector<PasteboardItem>{std::move(item)};
}

// Makes a source, offers its types and sets it as the selection, in that order, since a source in
// use may not gain types. True means it was still ours when the compositor had caught up.
bool Connection::own(Selection s, PasteboardItem item) {
  std::unique_lock lock(mu_);
  if (broken_ || !supported(s)) return false;
  wl_proxy* source =
      wl_proxy_marshal_flags(manager_, op::kManagerCreateDataSource, family_->source, version_of(manager_), 0, nullptr);
  listen(source, kSource, this);
  for (const PasteboardEntry& entry : item)
    wl_proxy_marshal_flags(source, op::kSourceOffer, nullptr, version_of(source), 0, entry.type.c_str());
  // Stored before sync() gives up the lock, so a read that arrives during the wait finds its
  // content.
  sources_[source] = Owned{s, std::move(item)};
  const uint32_t opcode = s == Selection::Primary ? op::kDeviceSetPrimarySelection : op::kDeviceSetSelection;
  wl_proxy_marshal_flags(device_, opcode, nullptr, version_of(device_), 0, source);
  // Set ahead of the sync for the comparison below: if another client takes the selection during
  // the wait, on_cancelled() sets this to null and the result is false.
  state(s).own = source;
  // Our own selection event has come back once this returns, so the change count
  // already holds it.
  return sync(lock) && state(s).own == source;
}

bool Connection::clear(Selection s) {
  std::unique_lock lock(mu_);
  if (broken_ || !supported(s)) return false;
  const uint32_t opcode = s == Selection::Primary ? op::kDeviceSetPrimarySelection : op::kDeviceSetSelection;
  // A null source empties the selection. Our earlier content stays in sources_ until the
  // compositor cancels its source.
  wl_proxy_marshal_flags(device_, opcode, nullptr, version_of(device_), 0, nullptr);
  state(s).own = nullptr;
  return sync(lock);
}

// The sync brings in selection events the compositor has already sent. On a lost connection its
// result is ignored and the last known count comes back. Equal values from two successful calls
// mean no selection event came between them.
uint64_t Connection::change_count(Selection s) {
  std::unique_lock lock(mu_);
  sync(lock);
  return state(s).count;
}

// Take this value before sending the paste and pass it to await_requests() as `since`, so a read
// that comes between the two calls still counts.
uint64_t Connection::requests_answered(Selection s) {
  std::lock_guard lock(mu_);
  return state(s).served;
}

// Returns whether anyone read our content after `since`. Take quiet 50, at_least 100, none_limit
// 400 and cap 1000 ms: with no read it returns false at 400. A read at 120 moves the end to 170, a
// second at 160 moves it to 210, and then it returns true. Steady reads end at 1000.
bool Connection::await_requests(Selection s, uint64_t since, const RequestWait& wait) {
  const Clock::time_point start = Clock::now(), cap = start + wait.cap;
  std::unique_lock lock(mu_);
  const SelectionState& sel = state(s);
  for (;;) {
    const bool asked = sel.served > since;
    // If the read came before this call, last_served + quiet may already be past; at_least then
    // still gives later reads that long from the start.
    const Clock::time_point read = std::max(sel.last_served + wait.quiet, start + wait.at_least);
    const Clock::time_point until = std::min(cap, asked ? read : start + wait.none_limit);
    if (Clock::now() >= until) return asked;
    cv_.wait_until(lock, until);
  }
}

bool Connection::keyboard_ready() {
  std::lock_guard lock(mu_);
  return !broken_ && vk_manager_ != nullptr;
}

// The caller has checked that the compositor offers a virtual keyboard, as vk_manager_ is used
// unchecked. The keymap counts only on the first successful call; later ones return the same
// keyboard whatever they pass.
Result<wl_proxy*, std::string> Connection::keyboard(const PasteKeymap& keymap) {
  std::unique_lock lock(mu_);
  if (broken_) return Err(std::string("the connection to the Wayland compositor was lost"));
  if (keyboard_) return keyboard_;
  uint32_t size = 0;
  const int fd = keymap_fd(keymap.text, size);
  if (fd < 0) return Err(std::string("cannot make the virtual keyboard's keymap file"));
  wl_proxy* keyboard = wl_proxy_marshal_flags(vk_manager_, op::kVkManagerCreate, &zwp_virtual_keyboard_v1_interface, 1,
                                              0, seat_, nullptr);
  // The request carries a duplicate of the descriptor.
  wl_proxy_marshal_flags(keyboard, op::kVkKeymap, nullptr, 1, 0, kKeymapFormatXkbV1, fd, size);
  ::close(fd);
  // A refusal comes as a protocol error, which breaks the whole connection and shows up here.
  // keyboard_ is set only after this, so a keyboard that was not confirmed is not handed out.
  if (!sync(lock)) return Err(std::string("the compositor refused Dravo's virtual keyboard"));
  keyboard_ = keyboard;
  return keyboard_;
}

Status<std::string> Connection::send_key(wl_proxy* keyboard, uint32_t keycode, bool down, uint32_t modifiers_after) {
  std::unique_lock lock(mu_);
  if (broken_) return Err(std::string("the connection to the Wayland compositor was lost"));
  // The key goes out first, then the modifiers it leaves held. The three zeros of the second
  // request are the latched modifiers, the locked modifiers and the layout group.
  wl_proxy_marshal_flags(keyboard, op::kVkKey, nullptr, 1, 0, now_ms(), keycode, down ? 1u : 0u);
  // The compositor takes the modifiers as the keyboard states them, not from the keys.
  wl_proxy_marshal_flags(keyboard, op::kVkModifiers, nullptr, 1, 0, modifiers_after, 0u, 0u, 0u);
  // Waiting after each key means the compositor has handled it before the next one is sent, and an
  // error is reported at the key where it appeared.
  if (!sync(lock)) return Err(std::string("the compositor did not take the virtual keyboard's key"));
  return {};
}

// nullopt means the windows cannot be told here; an empty FocusedWindow means they can and none is
// active.
std::optional<FocusedWindow> Connection::focus() {
  std::unique_lock lock(mu_);
  if (!toplevel_manager_ || !sync(lock)) return std::nullopt;
  // No window active (a desktop with every window closed): window 0, no class.
  return focus_.focused().value_or(FocusedWindow{});
}

class WlrClipboard final : public Clipboard {
 public:
  explicit WlrClipboard(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
  PasteboardSnapshot snapshot(Selection s) override { return c_->snapshot(s); }
  ClipboardWrite write_text(Selection s, std::string_view text) override {
    PasteboardItem item;
    // Each type carries the same UTF-8 bytes. With the marker below the item has six entries, all
    // announced by own() and served by on_send().
    for (std::string_view type : kTextTypes) item.push_back({std::string(type), std::string(text), {}, 8});
    item.push_back({std::string(kConcealedMarkerType), std::string(kConcealedMarkerValue), {}, 8});
    const bool written = c_->own(s, std::move(item));
    return {written, written};
  }
  uint64_t change_count(Selection s) override { return c_->change_count(s); }
  void restore(Selection s, const std::vector<PasteboardItem>& items) override {
    // An empty list is what snapshot() returns for an empty selection, so restoring it means
    // emptying the selection again.
    if (items.empty()) c_->clear(s);
    else c_->own(s, items.front());  // a Wayland selection holds one item
  }
  uint64_t requests_answered(Selection s) override { return c_->requests_answered(s); }
  bool await_requests(Selection s, uint64_t since, const RequestWait& wait) override {
    return c_->await_requests(s, since, wait);
  }
  // No protocol hands content to a clipboard manager: one that runs copies each new
  // selection itself.
  bool hand_over_to_manager(std::chrono::milliseconds) override { return false; }

 private:
  std::shared_ptr<Connection> c_;
};

// Turns key presses into key and modifier requests. The Connection owns the keyboard proxy, and c_
// keeps that alive for as long as the session lasts.
class WlrKeySession final : public KeySession {
 public:
  WlrKeySession(std::shared_ptr<Connection> c, wl_proxy* keyboard, const PasteKeymap& keymap)
      : c_(std::move(c)), keyboard_(keyboard), keymap_(keymap) {}
  std::optional<uint32_t> keycode_for(PasteKey key) override { return keymap_.keycode_for(key); }
  Status<std::string> key(uint32_t keycode, bool down) override {
    const uint32_t mask = keymap_.mask_of(keycode);
    // With masks of 4 for Ctrl and 1 for Shift, pressing both gives 4 and then 5; a key with mask
    // 0 leaves it at 5, and releasing Shift brings it back to 4.
    held_ = down ? (held_ | mask) : (held_ & ~mask);
    return c_->send_key(keyboard_, keycode, down, held_);
  }

 private:
  std::shared_ptr<Connection> c_;
  wl_proxy* keyboard_;
  // Only a reference, so the keymap has to outlive the session; open() passes the one from
  // shared_keymap(), which lasts for the whole run.
  const PasteKeymap& keymap_;
  uint32_t held_ = 0;
};

// Built on the first call and kept, a failure included, so a keymap that could not be made is not
// tried again.
const Result<PasteKeymap, std::string>& shared_keymap() {
  static const Result<PasteKeymap, std::string> keymap = paste_keymap();
  return keymap;
}

class WlrPasteKeyboard final : public PasteKeyboard {
 public:
  explicit WlrPasteKeyboard(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
  // Nothing on a wlroots desktop grants or withholds synthetic keys: a compositor
  // without the virtual keyboard is told by `open`, with the reason.
  bool accessibility_trusted() override { return true; }
  // The checks go from lasting to passing causes, so the caller gets the most telling reason.
  // After prepare() has succeeded, keyboard() returns at once with the keyboard made then.
  Result<std::unique_ptr<KeySession>, std::string> open() override {
    if (!c_->offers().virtual_keyboard) return Err(std::string(kNoVirtualKeyboard));
    if (!c_->keyboard_ready()) return Err(std::string("the connection to the Wayland compositor was lost"));
    const Result<PasteKeymap, std::string>& keymap = shared_keymap();
    if (!keymap) return Err(keymap.error());
    auto keyboard = c_->keyboard(*keymap);
    if (!keyboard) return Err(keyboard.error());
    return std::unique_ptr<KeySession>(std::make_unique<WlrKeySession>(c_, *keyboard, *keymap));
  }
  // Makes the virtual keyboard now, well before the first paste: clients see the seat's
  // new keyboard and bind it before any key comes.
  void prepare() {
    if (!c_->offers().virtual_keyboard) return;
    // An error is dropped here because open() asks for the keyboard again and returns the reason
    // to whoever wants to paste.
    if (const auto& keymap = shared_keymap()) (void)c_->keyboard(*keymap);
  }
  std::optional<FocusedWindow> focus() override { return c_->focus(); }

 private:
  std::shared_ptr<Connection> c_;
};

}  // namespace

// `clipboard` stays null without data control, while `keyboard` is set in any case: even without a
// virtual keyboard it can tell the focused window, and its open() gives the reason for not
// pasting.
Result<WlrDesktop, std::string> open_wlr_desktop(const char* display_name) {
  auto connection = Connection::open(display_name);
  if (!connection) return Err(connection.error());
  WlrDesktop desktop;
  desktop.offers = (*connection)->offers();
  if (desktop.offers.data_control) desktop.clipboard = std::make_shared<WlrClipboard>(*connection);
  auto keyboard = std::make_shared<WlrPasteKeyboard>(*connection);
  keyboard->prepare();
  desktop.keyboard = std::move(keyboard);
  return desktop;
}

// A keyboard passed in is used as it is, and null asks for a choice to be made here. Missing
// clipboard access is an error, but a missing virtual keyboard is not.
Result<std::shared_ptr<TextInjector>, std::string> make_wlroots_text_injector(std::shared_ptr<PasteKeyboard> keyboard) {
  auto desktop = open_wlr_desktop();
  if (!desktop) return Err(desktop.error());
  if (!desktop->clipboard)
    return Err(std::string("this desktop offers no clipboard access (data control) to applications without a window"));
  const bool given = keyboard != nullptr;
  if (!keyboard) keyboard = desktop->keyboard;
  // Without a virtual keyboard the X display's keystroke still reaches XWayland windows.
  const char* x_display = std::getenv("DISPLAY");
  // Without a virtual keyboard, DISPLAY=":0" selects the X keystroke. An unset or empty DISPLAY
  // keeps the desktop's own keyboard, whose open() then fails with kNoVirtualKeyboard.
  if (!given && !desktop->offers.virtual_keyboard && x_display && *x_display) keyboard = x11_paste_keyboard();
  log::info(kTarget, "pasting through the compositor's protocols",
            {{"data_control", std::string(desktop->offers.ext_data_control ? "ext" : "wlr")},
             {"virtual_keyboard", desktop->offers.virtual_keyboard},
             {"keystroke", std::string(given                              ? "given"
                                       : desktop->offers.virtual_keyboard ? "virtual_keyboard"
                                       : keyboard != desktop->keyboard    ? "x11"
                                                                          : "none")},
             {"toplevels", desktop->offers.toplevels}});
  return std::shared_ptr<TextInjector>(std::make_shared<SystemTextInjector>(desktop->clipboard, std::move(keyboard)));
}

// Looks through the registry on a short connection of its own and binds nothing, so the seat gains
// no keyboard from asking. A compositor that cannot be reached or does not answer counts as not
// offering one.
bool virtual_keyboard_offered(const char* display_name) {
  wl_display* display = wl_display_connect(display_name);
  if (!display) return false;
  bool offered = false;
  // It can be a local variable because the round trip below delivers the events before the
  // function returns.
  const wl_registry_listener listener = {
      [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
        if (interface && std::string_view(interface) == "zwp_virtual_keyboard_manager_v1")
          *static_cast<bool*>(data) = true;
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &offered);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return offered;
}

}  // namespace dravo::pipeline_runner::wayland
