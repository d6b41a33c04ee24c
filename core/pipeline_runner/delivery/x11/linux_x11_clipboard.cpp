// The CLIPBOARD and PRIMARY selections over one X connection that lives on the thread
// "dravo-clipboard": every call from outside is queued to that thread, which also
// answers other clients' requests while a selection is ours (MULTIPLE included, as
// clipboard managers use it) and counts the reads of the text itself for the delivery
// waiting on the target: asking for the list of types (TARGETS) is not a read.
#include "core/base/thread.h"
#include "core/pipeline_runner/delivery/x11/linux_x11.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef Status  // Xlib's macro; ours is a template

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace dravo::pipeline_runner {
namespace {

using Clock = std::chrono::steady_clock;
// How long one conversion of the current owner's data may take.
constexpr auto kReplyWait = std::chrono::milliseconds(500);

// A requestor that vanished before its reply must not end the process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct RawProperty {
  // Atom of the property's type; read_property gives no RawProperty when it is None, because the
  // property is then absent.
  Atom type = None;
  int format = 8;
  std::string bytes;  // 32-bit data as 4-byte units, not Xlib's longs
};

// Xlib hands 32-bit property data as longs; the snapshot keeps 4-byte units.
std::string units_from_xlib(const unsigned char* data, unsigned long items, int format) {
  // Formats 8 and 16 arrive packed, so their bytes are copied as they stand: 5 items of format 16
  // give 10 bytes. Format 32 arrives as one long per item, so where a long has 8 bytes, 3 items
  // take 24 bytes in `data` and 12 in the result.
  if (format != 32) return std::string(reinterpret_cast<const char*>(data), items * (format / 8));
  std::string out(items * 4, '\0');
  const long* longs = reinterpret_cast<const long*>(data);
  for (unsigned long i = 0; i < items; ++i) {
    uint32_t unit = static_cast<uint32_t>(longs[i]);
    std::memcpy(out.data() + i * 4, &unit, 4);
  }
  return out;
}

// The reverse of units_from_xlib, for XChangeProperty, which expects an array of long at format
// 32. A tail shorter than 4 bytes is dropped: 10 bytes give 2 longs. convert gets its item count
// by the same division, so count and array agree.
std::vector<long> longs_from_units(const std::string& bytes) {
  std::vector<long> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t unit;
    std::memcpy(&unit, bytes.data() + i * 4, 4);
    out[i] = static_cast<long>(unit);
  }
  return out;
}

// One thread at a time uses the connection: open sets it up before the thread starts, the
// clipboard thread has it while it runs, and the destructor takes it back after the join. Private
// methods that touch X therefore expect to run on the clipboard thread, which public ones reach
// through `call`. The two await methods only read counters and must be called from another thread:
// blocking the clipboard thread would stop the very requests they wait for.
class X11Clipboard : public Clipboard {
 public:
  ~X11Clipboard() override;
  static Result<std::shared_ptr<Clipboard>, std::string> open(const char* display_name);

  PasteboardSnapshot snapshot(Selection selection) override {
    return call([this, selection] { return take_snapshot(state(selection)); });
  }
  ClipboardWrite write_text(Selection selection, std::string_view text) override;
  uint64_t change_count(Selection selection) override {
    return call([this, selection] {
      XSync(dpy_, False);  // our own owner change has reached the queue after this
      drain_events();
      return state(selection).count;
    });
  }
  void restore(Selection selection, const std::vector<PasteboardItem>& items) override;
  uint64_t requests_answered(Selection selection) override {
    std::lock_guard lock(served_mu_);
    return state(selection).served;
  }
  bool await_requests(Selection selection, uint64_t since, const RequestWait& wait) override;
  uint64_t requests_seen(Selection selection) override {
    std::lock_guard lock(served_mu_);
    return state(selection).seen;
  }
  bool await_taken_up(Selection selection, uint64_t since_seen, uint64_t since_read, const BridgeWait& wait) override;
  bool hand_over_to_manager(std::chrono::milliseconds limit) override;

 private:
  // One selection's state; `owned`, `count` on the clipboard thread, `served`, `seen`
  // and `last_served` under `served_mu_`. `served` counts the reads of the content
  // itself, `seen` the requests of any kind; `last_served` is the time of the last one.
  struct SelectionState {
    Atom atom = None;
    // Filled by take_ownership, emptied by SelectionClear or by a restore without items. convert
    // and reads_content dereference it unchecked, so test it before calling them.
    std::optional<PasteboardItem> owned;
    // Owner changes reported by XFixes, our own included. It starts at 0 when the connection
    // opens, so what tells something is the difference between two readings.
    uint64_t count = 0;
    uint64_t served = 0;
    uint64_t seen = 0;
    Clock::time_point last_served{};
  };

  X11Clipboard() = default;
  SelectionState& state(Selection s) { return s == Selection::Primary ? primary_ : clipboard_sel_; }
  SelectionState* state_of(Atom atom) {
    if (atom == clipboard_sel_.atom) return &clipboard_sel_;
    if (atom == primary_.atom) return &primary_;
    return nullptr;
  }
  bool convert(const SelectionState& sel, Atom target, Atom property, Window requestor);
  bool reads_content(const SelectionState& sel, Atom target);
  template <typename F>
  auto call(F f) -> decltype(f());
  void run();
  void drain_events();
  void handle(XEvent& ev);
  void serve(const XSelectionRequestEvent& req);
  bool pump_until(Clock::time_point deadline, const std::function<bool()>& done);
  Time server_time();
  bool take_ownership(SelectionState& sel, PasteboardItem item);
  PasteboardSnapshot take_snapshot(SelectionState& sel);
  std::optional<PasteboardEntry> fetch(Atom selection, Atom target);
  std::optional<RawProperty> read_property(Atom property);
  size_t max_property_bytes() const;

  Display* dpy_ = nullptr;
  Window win_ = None;
  Atom targets_ = None, timestamp_ = None, incr_ = None, utf8_ = None, multiple_ = None, atom_pair_ = None,
       manager_ = None, save_targets_ = None, data_prop_ = None, stamp_prop_ = None, save_prop_ = None;
  int fixes_event_base_ = 0;
  // Read end, then write end; -1 marks an end that was never opened, which the destructor skips.
  int wake_[2] = {-1, -1};
  std::thread thread_;
  // Set by open before the object is handed out, so `call` can read it without a lock.
  std::thread::id thread_id_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;

  SelectionState clipboard_sel_, primary_;
  std::mutex served_mu_;
  std::condition_variable served_cv_;
  // Touched only on the clipboard thread.
  std::optional<XSelectionEvent> notify_;
  std::optional<Time> stamp_time_;
  // Grows with each new value stored in data_prop_ on our window; fetch watches it to learn that
  // the next chunk has arrived. Deletions, which our own reads cause, are not counted.
  uint64_t data_new_values_ = 0;
};

Result<std::shared_ptr<Clipboard>, std::string> X11Clipboard::open(const char* display_name) {
  // Owned from the first line, so each early error return runs the destructor. That one copes with
  // a half-built object: a null display, no window, pipe ends at -1, a thread that never started.
  std::shared_ptr<X11Clipboard> c(new X11Clipboard());
  c->dpy_ = XOpenDisplay(display_name);
  if (!c->dpy_) return Err(std::string("cannot open the X display"));
  int fixes_error_base = 0;
  if (!XFixesQueryExtension(c->dpy_, &c->fixes_event_base_, &fixes_error_base))
    return Err(std::string("the X server has no XFixes extension"));
  // Xlib keeps one error handler per process, so this also covers connections opened elsewhere. A
  // failed request is then noticed only through return values or a reply that does not come.
  XSetErrorHandler(ignore_x_error);
  Display* d = c->dpy_;
  c->win_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  // server_time and the chunked read in fetch both wait for PropertyNotify on this window; without
  // this mask they would run into their time limits.
  XSelectInput(d, c->win_, PropertyChangeMask);
  c->clipboard_sel_.atom = XInternAtom(d, "CLIPBOARD", False);
  c->primary_.atom = XA_PRIMARY;
  c->targets_ = XInternAtom(d, "TARGETS", False);
  c->multiple_ = XInternAtom(d, "MULTIPLE", False);
  c->atom_pair_ = XInternAtom(d, "ATOM_PAIR", False);
  c->manager_ = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  c->save_targets_ = XInternAtom(d, "SAVE_TARGETS", False);
  c->save_prop_ = XInternAtom(d, "DRAVO_CLIPBOARD_SAVE", False);
  c->timestamp_ = XInternAtom(d, "TIMESTAMP", False);
  c->incr_ = XInternAtom(d, "INCR", False);
  c->utf8_ = XInternAtom(d, "UTF8_STRING", False);
  c->data_prop_ = XInternAtom(d, "DRAVO_CLIPBOARD_DATA", False);
  c->stamp_prop_ = XInternAtom(d, "DRAVO_CLIPBOARD_STAMP", False);
  for (Atom sel : {c->clipboard_sel_.atom, c->primary_.atom})
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), sel, XFixesSetSelectionOwnerNotifyMask);
  XSync(d, False);
  if (pipe2(c->wake_, O_CLOEXEC | O_NONBLOCK) != 0)
    return Err(std::string("cannot create the clipboard thread's wake-up pipe"));
  try {
    // The thread gets a raw pointer on purpose: a shared_ptr held by the thread would keep the
    // object alive, and the destructor that stops the thread would never run.
    c->thread_ = std::thread([raw = c.get()] {
      set_current_thread_name("dravo-clipboard");
      raw->run();
    });
  } catch (const std::system_error&) {
    return Err(std::string("cannot start the clipboard thread"));
  }
  c->thread_id_ = c->thread_.get_id();
  return std::shared_ptr<Clipboard>(c);
}

X11Clipboard::~X11Clipboard() {
  if (thread_.joinable()) {
    {
      // The flag goes up before the byte is written, so the woken thread finds it on its next
      // turn. Pipe and display are released only after the join, because run uses them until it
      // returns. A thread cannot join itself, so the last reference must not be dropped on the
      // clipboard thread.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  if (dpy_) {
    if (win_ != None) XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
}

template <typename F>
auto X11Clipboard::call(F f) -> decltype(f()) {
  // A call made on the clipboard thread runs at once; queued, it would wait for itself forever.
  if (std::this_thread::get_id() == thread_id_) return f();
  std::packaged_task<decltype(f())()> task(std::move(f));
  auto result = task.get_future();
  {
    std::lock_guard lock(mu_);
    // A packaged_task cannot be copied into a std::function, so the queue holds a reference to the
    // one on this stack frame. Waiting in get() keeps the frame alive until the job has its
    // result, and also lets jobs capture the caller's arguments by reference or as a string_view.
    // An exception thrown by the job reaches the caller through the future.
    queue_.emplace_back([&task] { task(); });
  }
  [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
  return result.get();
}

void X11Clipboard::run() {
  for (;;) {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      // The jobs are taken out under the lock and run without it, so other threads can queue more
      // meanwhile.
      work.swap(queue_);
    }
    for (auto& job : work) job();
    // Jobs make round trips to the server, and these can move events into Xlib's own queue, where
    // poll on the socket does not see them. Draining before the sleep keeps such a request from
    // lying unanswered until something else arrives.
    drain_events();
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) {
      char buf[64];
      // Emptying the pipe before the queue is looked at again loses no job: one queued before this
      // read is found by the next swap, and one queued later leaves a new byte that ends the next
      // poll. The pipe is non-blocking, so the loop stops when it is empty.
      while (::read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
  }
}

void X11Clipboard::drain_events() {
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    handle(ev);
  }
}

void X11Clipboard::handle(XEvent& ev) {
  // The XFixes event number is known only at run time, as an offset from the base the server gave,
  // so it cannot be a case of the switch.
  if (ev.type == fixes_event_base_ + XFixesSelectionNotify) {
    if (auto* sel = state_of(reinterpret_cast<XFixesSelectionNotifyEvent&>(ev).selection)) ++sel->count;
    return;
  }
  switch (ev.type) {
    case SelectionClear:
      if (auto* sel = state_of(ev.xselectionclear.selection)) sel->owned.reset();
      break;
    case SelectionRequest: serve(ev.xselectionrequest); break;
    case SelectionNotify: notify_ = ev.xselection; break;
    case PropertyNotify:
      if (ev.xproperty.window != win_) break;
      // The time of this event is the server's clock, which is what server_time waits for.
      if (ev.xproperty.atom == stamp_prop_) stamp_time_ = ev.xproperty.time;
      if (ev.xproperty.atom == data_prop_ && ev.xproperty.state == PropertyNewValue) ++data_new_values_;
      break;
    default: break;
  }
}

size_t X11Clipboard::max_property_bytes() const {
  // Both calls count in units of 4 bytes, and the extended one returns 0 when the server has no
  // big requests. With a plain limit of 65535 units the result is 65535 * 4 - 1024 = 261116 bytes.
  long units = XExtendedMaxRequestSize(dpy_);
  if (units == 0) units = XMaxRequestSize(dpy_);
  return static_cast<size_t>(units) * 4 - 1024;  // room for the request's own header
}

// Writes the owned content for `target` into `property` of `requestor`.
bool X11Clipboard::convert(const SelectionState& sel, Atom target, Atom property, Window requestor) {
  if (target == targets_) {
    std::vector<long> atoms{static_cast<long>(targets_), static_cast<long>(timestamp_), static_cast<long>(multiple_)};
    for (const auto& e : *sel.owned) atoms.push_back(XInternAtom(dpy_, e.type.c_str(), False));
    XChangeProperty(dpy_, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    return true;
  }
  for (const auto& e : *sel.owned) {
    if (XInternAtom(dpy_, e.type.c_str(), False) != target) continue;
    // Content too large for one request is refused rather than sent in part.
    if (e.bytes.size() > max_property_bytes()) return false;
    // An empty representation means that the data's type has the same name as the target. The TEXT
    // entry of write_text names UTF8_STRING here, so a client that asks for TEXT gets a property
    // of type UTF8_STRING.
    Atom repr = XInternAtom(dpy_, (e.representation.empty() ? e.type : e.representation).c_str(), False);
    const int format = e.unit_bits == 16 || e.unit_bits == 32 ? e.unit_bits : 8;
    std::vector<long> longs;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(e.bytes.data());
    // XChangeProperty counts items, not bytes: 12 bytes are 12 items at format 8, 6 at format 16
    // and 3 at format 32.
    int count = static_cast<int>(e.bytes.size() / (format / 8));
    if (format == 32) {
      longs = longs_from_units(e.bytes);
      data = reinterpret_cast<const unsigned char*>(longs.data());
    }
    XChangeProperty(dpy_, requestor, property, repr, format, PropModeReplace, data, count);
    return true;
  }
  return false;
}

// Whether a request for `target` reads the owned text itself: the list of types, the
// timestamp and the concealed marker (which clipboard managers check before copying)
// are not reads.
bool X11Clipboard::reads_content(const SelectionState& sel, Atom target) {
  if (target == targets_ || target == timestamp_ || target == multiple_ || target == None) return false;
  for (const auto& e : *sel.owned)
    if (e.type != kConcealedMarkerType && XInternAtom(dpy_, e.type.c_str(), False) == target) return true;
  return false;
}

void X11Clipboard::serve(const XSelectionRequestEvent& req) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = req.display;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  // None tells the requestor that the conversion was refused. It stays so unless a branch below
  // stores something, and the reply is sent in either case, so that the requestor does not wait in
  // vain.
  reply.property = None;
  // Older clients may leave the property out; by convention the target's atom then names it.
  // MULTIPLE has no such fallback, since its property carries the list of pairs.
  const Atom property = req.property == None ? req.target : req.property;
  SelectionState* sel = state_of(req.selection);
  if (sel && sel->owned) {
    bool read = reads_content(*sel, req.target);
    if (req.target == multiple_ && req.property != None) {
      // The requestor lists (target, property) pairs; a pair that cannot be
      // converted gets None as its target.
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy_, req.requestor, req.property, 0, 0x1FFFFFFF, False, AnyPropertyType, &type, &format,
                             &items, &after, &data) == Success &&
          data && format == 32) {
        long* pairs = reinterpret_cast<long*>(data);
        // Only whole pairs are handled: with 5 atoms, the pairs at 0 and 2 are converted and the
        // last atom is left alone. A MULTIPLE inside the list is refused, so requests do not nest.
        // The list then goes back into the same property, where the requestor finds which pairs
        // failed.
        for (unsigned long i = 0; i + 1 < items; i += 2) {
          const Atom target = static_cast<Atom>(pairs[i]);
          const Atom prop = static_cast<Atom>(pairs[i + 1]);
          read = read || reads_content(*sel, target);
          if (target == multiple_ || !convert(*sel, target, prop, req.requestor)) pairs[i] = None;
        }
        XChangeProperty(dpy_, req.requestor, req.property, atom_pair_, 32, PropModeReplace, data,
                        static_cast<int>(items));
        reply.property = req.property;
      }
      if (data) XFree(data);
    } else if (req.target != multiple_ && convert(*sel, req.target, property, req.requestor)) {
      reply.property = property;
    }
    {
      // One request adds at most one read: a MULTIPLE naming both UTF8_STRING and TEXT raises
      // `served` by 1 and `seen` by 1. A lone TARGETS raises only `seen`, yet it moves
      // `last_served` too, and with it the quiet periods of both await methods.
      std::lock_guard lock(served_mu_);
      if (read) ++sel->served;
      ++sel->seen;
      sel->last_served = Clock::now();
    }
    served_cv_.notify_all();
  }
  XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(dpy_);
}

bool X11Clipboard::await_requests(Selection selection, uint64_t since, const RequestWait& wait) {
  const SelectionState& sel = state(selection);
  const Clock::time_point start = Clock::now(), cap = start + wait.cap;
  std::unique_lock lock(served_mu_);
  for (;;) {
    // Until a read beyond `since` shows, the wait ends at `none_limit`; after one, it ends once
    // `quiet` has passed since the last request, but not before `at_least`. `cap` bounds both.
    // With quiet 100 ms, at_least 60 ms and a read at 40 ms, the wait ends at 140 ms; another
    // request at 120 ms moves that to 220 ms. The sums are redone after each wake-up, since a
    // request may have changed them.
    const bool asked = sel.served > since;
    const Clock::time_point read = std::max(sel.last_served + wait.quiet, start + wait.at_least);
    const Clock::time_point until = std::min(cap, asked ? read : start + wait.none_limit);
    if (Clock::now() >= until) return asked;
    served_cv_.wait_until(lock, until);
  }
}

bool X11Clipboard::await_taken_up(Selection selection, uint64_t since_seen, uint64_t since_read,
                                  const BridgeWait& wait) {
  const SelectionState& sel = state(selection);
  const Clock::time_point cap = Clock::now() + wait.limit;
  std::unique_lock lock(served_mu_);
  for (;;) {
    const bool asked = sel.seen > since_seen;
    // A read of the content ends the wait at once. With requests of another kind only, such as
    // TARGETS, the wait lasts until `quiet` has passed without a further one and still gives true.
    // With no request at all it gives false when the limit is reached.
    if (asked && sel.served > since_read) return true;
    const Clock::time_point until = asked ? std::min(cap, sel.last_served + wait.quiet) : cap;
    if (Clock::now() >= until) return asked;
    served_cv_.wait_until(lock, until);
  }
}

bool X11Clipboard::pump_until(Clock::time_point deadline, const std::function<bool()>& done) {
  for (;;) {
    // `done` is asked before each event, so pumping stops right at the event that satisfies it and
    // later ones stay queued; a later SelectionNotify cannot overwrite the one the caller is about
    // to read. Events go through `handle` as usual, so other clients are served during the wait,
    // but jobs queued by other threads are not run.
    while (!done() && XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      handle(ev);
    }
    if (done()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    // The remaining time was cut down to whole milliseconds; adding one makes poll sleep past the
    // deadline instead of waking just short of it.
    poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
}

// A server timestamp, from a zero-length append to a property of our window.
Time X11Clipboard::server_time() {
  // An older stamp must go first, or the wait would end at once with it. If no stamp comes in
  // time, CurrentTime is returned and the server uses its own clock.
  stamp_time_.reset();
  XChangeProperty(dpy_, win_, stamp_prop_, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XFlush(dpy_);
  if (!pump_until(Clock::now() + kReplyWait, [this] { return stamp_time_.has_value(); })) return CurrentTime;
  return *stamp_time_;
}

bool X11Clipboard::take_ownership(SelectionState& sel, PasteboardItem item) {
  // Waiting for the stamp also handles events queued ahead of it, so an older SelectionClear does
  // its work before the new content is stored.
  const Time at = server_time();
  XSetSelectionOwner(dpy_, sel.atom, win_, at);
  // The server silently ignores a claim whose time is older than the last owner change, so the
  // owner is asked for. `owned` changes only once the claim has held.
  if (XGetSelectionOwner(dpy_, sel.atom) != win_) return false;
  sel.owned = std::move(item);
  return true;
}

ClipboardWrite X11Clipboard::write_text(Selection selection, std::string_view text) {
  return call([this, selection, text] {
    PasteboardItem item{{"UTF8_STRING", std::string(text), "", 8},
                        {"text/plain;charset=utf-8", std::string(text), "", 8},
                        {"TEXT", std::string(text), "UTF8_STRING", 8}};
    bool ascii = true;
    // Plain ASCII reads the same in Latin-1 and UTF-8. In "é" the bytes 0xC3 and 0xA9 are both
    // above 0x7F, so such text is offered without a STRING entry.
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) item.push_back({"STRING", std::string(text), "", 8});  // STRING is Latin-1
    item.push_back({std::string(kConcealedMarkerType), std::string(kConcealedMarkerValue), "", 8});
    const bool written = take_ownership(state(selection), std::move(item));
    return ClipboardWrite{written, written};
  });
}

void X11Clipboard::restore(Selection selection, const std::vector<PasteboardItem>& items) {
  call([this, selection, &items] {
    SelectionState& sel = state(selection);
    if (!items.empty()) {
      take_ownership(sel, items.front());  // an X selection holds one item
    } else if (sel.owned) {
      XSetSelectionOwner(dpy_, sel.atom, None, server_time());
      sel.owned.reset();
      // Applied by the server before the call returns, so whoever asks next sees it.
      XSync(dpy_, False);
    }
  });
}

// The clipboard-manager convention: the owner converts CLIPBOARD_MANAGER to
// SAVE_TARGETS, naming the targets to keep; the manager fetches them from us and
// answers with a SelectionNotify once it holds a copy. Our requests keep being served
// while we wait.
bool X11Clipboard::hand_over_to_manager(std::chrono::milliseconds limit) {
  return call([this, limit] {
    SelectionState& sel = clipboard_sel_;
    // A SelectionClear may still be queued; handling it first keeps us from offering content we no
    // longer own.
    drain_events();
    if (!sel.owned || XGetSelectionOwner(dpy_, sel.atom) != win_) return false;
    if (XGetSelectionOwner(dpy_, manager_) == None) return false;
    std::vector<long> targets;
    for (const auto& e : *sel.owned) targets.push_back(XInternAtom(dpy_, e.type.c_str(), False));
    XChangeProperty(dpy_, win_, save_prop_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(targets.data()), static_cast<int>(targets.size()));
    // An answer left from an earlier conversion must not pass for the manager's. If the manager
    // refuses, it answers with property None, which counts as failure just as silence up to
    // `limit` does.
    notify_.reset();
    XConvertSelection(dpy_, manager_, save_targets_, save_prop_, win_, server_time());
    XFlush(dpy_);
    const bool answered = pump_until(Clock::now() + limit, [&] {
      return notify_ && notify_->selection == manager_ && notify_->target == save_targets_;
    });
    return answered && notify_->property != None;
  });
}

std::optional<RawProperty> X11Clipboard::read_property(Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy_, win_, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &items, &after,
                         &data) != Success)
    return std::nullopt;
  RawProperty raw;
  raw.type = type;
  raw.format = format == 0 ? 8 : format;
  if (data) {
    raw.bytes = units_from_xlib(data, items, raw.format);
    XFree(data);
  }
  // An absent property has type None, while an empty one has a type and no bytes. fetch relies on
  // the difference: the first means wait on, the second ends an incremental transfer.
  if (type == None) return std::nullopt;
  return raw;
}

// Converts the owner's data for `target` into our window and reads it, following the
// incremental transfer that large data takes.
std::optional<PasteboardEntry> X11Clipboard::fetch(Atom selection, Atom target) {
  // Data left from an earlier conversion, perhaps one that timed out, must not be read as the
  // answer to this one.
  XDeleteProperty(dpy_, win_, data_prop_);
  notify_.reset();
  XConvertSelection(dpy_, selection, target, data_prop_, win_, CurrentTime);
  XFlush(dpy_);
  auto deadline = Clock::now() + kReplyWait;
  // An owner that missed its time limit may still answer later, so selection and target are
  // compared before an answer is accepted.
  if (!pump_until(deadline, [&] { return notify_ && notify_->selection == selection && notify_->target == target; }))
    return std::nullopt;
  if (notify_->property == None) return std::nullopt;
  auto raw = read_property(data_prop_);
  if (!raw) return std::nullopt;
  if (raw->type == incr_) {
    // Deleting the INCR property (done by the read) asks the owner for the first chunk.
    std::string all;
    std::optional<RawProperty> chunk;
    for (;;) {
      // The count is taken before events are pumped, so a chunk whose notice is already queued
      // still registers as new. The time limit starts afresh for each chunk, so a long transfer
      // may take longer than kReplyWait in total.
      const uint64_t seen = data_new_values_;
      deadline = Clock::now() + kReplyWait;
      if (!pump_until(deadline, [&] { return data_new_values_ != seen; })) return std::nullopt;
      chunk = read_property(data_prop_);
      if (!chunk) continue;  // a notice about a property already read
      // A chunk of zero length marks the end. Chunks of 60000, 60000 and 5000 bytes followed by an
      // empty one give 125000 bytes, and the type comes from the chunks, replacing INCR.
      if (chunk->bytes.empty()) break;
      all += chunk->bytes;
      raw->type = chunk->type;
      raw->format = chunk->format;
    }
    raw->bytes = std::move(all);
  }
  PasteboardEntry entry;
  char* target_name = XGetAtomName(dpy_, target);
  char* type_name = raw->type != None ? XGetAtomName(dpy_, raw->type) : nullptr;
  entry.type = target_name ? target_name : "";
  std::string repr = type_name ? type_name : "";
  // Stored only when it differs from the target, which is how convert reads it back: a TEXT target
  // answered as UTF8_STRING keeps "UTF8_STRING", a UTF8_STRING target answered in kind keeps "".
  if (repr != entry.type) entry.representation = repr;
  if (target_name) XFree(target_name);
  if (type_name) XFree(type_name);
  entry.unit_bits = static_cast<uint8_t>(raw->format);
  entry.bytes = std::move(raw->bytes);
  return entry;
}

PasteboardSnapshot X11Clipboard::take_snapshot(SelectionState& sel) {
  const Window owner = XGetSelectionOwner(dpy_, sel.atom);
  if (owner == None) return std::vector<PasteboardItem>{};
  // Our own content is copied from memory; a conversion would go through `serve` and count as a
  // read by the target.
  if (owner == win_) {
    if (sel.owned) return std::vector<PasteboardItem>{*sel.owned};
    return std::vector<PasteboardItem>{};
  }
  auto list = fetch(sel.atom, targets_);
  // No usable list of types gives nullopt, meaning that the content is unknown; an empty vector
  // means that there was nothing to keep.
  if (!list || list->unit_bits != 32) return std::nullopt;
  // Targets that are requests or facts about the selection, not its content.
  const std::vector<std::string> skipped{"TARGETS",      "MULTIPLE",         "TIMESTAMP",      "DELETE",
                                         "SAVE_TARGETS", "INSERT_SELECTION", "INSERT_PROPERTY"};
  PasteboardItem item;
  for (size_t i = 0; i + 4 <= list->bytes.size(); i += 4) {
    uint32_t atom;
    std::memcpy(&atom, list->bytes.data() + i, 4);
    if (atom == None) continue;
    char* name = XGetAtomName(dpy_, atom);
    if (!name) continue;
    const std::string target = name;
    XFree(name);
    if (std::find(skipped.begin(), skipped.end(), target) != skipped.end()) continue;
    // A target that the owner refuses or answers too late is left out, and the rest is still
    // collected. Each silent one costs up to kReplyWait.
    if (auto entry = fetch(sel.atom, atom)) item.push_back(std::move(*entry));
  }
  if (item.empty()) return std::vector<PasteboardItem>{};
  return std::vector<PasteboardItem>{std::move(item)};
}

}  // namespace

Result<std::shared_ptr<Clipboard>, std::string> open_x11_clipboard(const char* display_name) {
  return X11Clipboard::open(display_name);
}

}  // namespace dravo::pipeline_runner
