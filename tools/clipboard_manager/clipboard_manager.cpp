// A small clipboard manager for tests: it owns CLIPBOARD_MANAGER and, when the
// clipboard's owner asks it to save the content (SAVE_TARGETS, as an application
// does before it exits), fetches the named targets with one MULTIPLE request, confirms,
// and then owns CLIPBOARD itself, serving the saved copy. Runs until SIGTERM or SIGINT.
// It prints "ready" on standard output once it owns CLIPBOARD_MANAGER.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
// Xlib's default handler ends the process on a protocol error, such as BadWindow when a
// requestor's window is gone before its reply. Returning here keeps the manager running.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct Saved {
  Atom type = None;
  int format = 8;
  std::vector<unsigned char> data;  // as Xlib returned it (longs for format 32)
  // Counts items, not bytes: 3 items of format 32 fill 24 bytes of data where long has 8.
  unsigned long items = 0;
};

// One window, never mapped, owns both selections and receives the converted properties. Everything
// runs on the thread that calls run(), so saved_ needs no lock.
class Manager {
 public:
  explicit Manager(Display* d) : d_(d) {
    win_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    clipboard_ = atom("CLIPBOARD");
    manager_ = atom("CLIPBOARD_MANAGER");
    save_targets_ = atom("SAVE_TARGETS");
    targets_ = atom("TARGETS");
    multiple_ = atom("MULTIPLE");
    atom_pair_ = atom("ATOM_PAIR");
    XSetSelectionOwner(d, manager_, win_, CurrentTime);
    XSync(d, False);
  }
  bool owns_manager() { return XGetSelectionOwner(d_, manager_) == win_; }

  void run() {
    while (!g_stop) {
      // Drained before the poll because Xlib may already hold events in its own queue, which
      // polling the socket would not reveal.
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        handle(ev);
      }
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      // A signal interrupts the poll; one landing just after the g_stop test is noticed within 50
      // ms.
      poll(&fd, 1, 50);
    }
  }

 private:
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  void handle(XEvent& ev) {
    if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard_) {
      // Another client has taken CLIPBOARD, so the copy is stale; with saved_ empty, serve()
      // refuses every target.
      saved_.clear();
    } else if (ev.type == SelectionRequest) {
      const XSelectionRequestEvent& req = ev.xselectionrequest;
      if (req.selection == manager_ && req.target == save_targets_) save(req);
      else serve(req);
    }
  }

  // Waits for the SelectionNotify of a conversion into our window, answering nothing
  // else meanwhile (the owner is busy serving us).
  bool await_notify(Atom target, Atom& property) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        // Matching the target keeps a late TARGETS reply from passing for the MULTIPLE one. True
        // only means the owner replied: a refusal arrives as property None, which callers test
        // for.
        if (ev.type == SelectionNotify && ev.xselection.target == target) {
          property = ev.xselection.property;
          return true;
        }
      }
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      poll(&fd, 1, 20);
    }
    return false;
  }

  bool read(Window w, Atom property, Saved& out, bool remove) {
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so 0x1FFFFFFF asks for up to 2147483644 bytes in a single
    // call. A property that does not exist yields type None.
    if (XGetWindowProperty(d_, w, property, 0, 0x1FFFFFFF, remove ? True : False, AnyPropertyType, &out.type,
                           &out.format, &out.items, &after, &data) != Success ||
        out.type == None)
      return false;
    // Xlib returns format 32 items as longs, so with an 8-byte long 2 items take 16 bytes; formats
    // 8 and 16 take 1 and 2 bytes an item.
    const size_t unit = out.format == 32 ? sizeof(long) : static_cast<size_t>(out.format / 8);
    out.data.assign(data, data + out.items * unit);
    XFree(data);
    return true;
  }

  void save(const XSelectionRequestEvent& req) {
    // The targets to keep: the list the owner gave, else its own TARGETS.
    std::vector<Atom> wanted;
    Saved list;
    // The property belongs to the requestor's window, so it is read without being deleted.
    if (req.property != None && read(req.requestor, req.property, list, false) && list.format == 32) {
      const long* atoms = reinterpret_cast<const long*>(list.data.data());
      for (unsigned long i = 0; i < list.items; ++i) wanted.push_back(static_cast<Atom>(atoms[i]));
    } else {
      Atom prop = atom("STANDIN_TARGETS");
      XConvertSelection(d_, clipboard_, targets_, prop, win_, req.time);
      Atom got = None;
      // TARGETS and MULTIPLE are dropped from this list because they describe the conversion and
      // are not content to keep.
      if (await_notify(targets_, got) && got != None && read(win_, got, list, true)) {
        const long* atoms = reinterpret_cast<const long*>(list.data.data());
        for (unsigned long i = 0; i < list.items; ++i)
          if (static_cast<Atom>(atoms[i]) != targets_ && static_cast<Atom>(atoms[i]) != multiple_)
            wanted.push_back(static_cast<Atom>(atoms[i]));
      }
    }
    // Target and property alternate, each target with its own numbered property: targets A and B
    // give A, STANDIN_PART_0, B, STANDIN_PART_1. They are longs because Xlib takes format 32 data
    // that way.
    std::vector<long> pairs;
    std::vector<Atom> props;
    for (size_t i = 0; i < wanted.size(); ++i) {
      props.push_back(atom(("STANDIN_PART_" + std::to_string(i)).c_str()));
      pairs.push_back(static_cast<long>(wanted[i]));
      pairs.push_back(static_cast<long>(props.back()));
    }
    const Atom multi = atom("STANDIN_MULTIPLE");
    // The pairs must be on the window before the conversion is requested, as the owner reads them
    // from there.
    XChangeProperty(d_, win_, multi, atom_pair_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(pairs.data()),
                    static_cast<int>(pairs.size()));
    XConvertSelection(d_, clipboard_, multiple_, multi, win_, req.time);
    Atom got = None;
    std::map<Atom, Saved> copy;
    if (!wanted.empty() && await_notify(multiple_, got) && got != None) {
      Saved answered;
      if (read(win_, multi, answered, true) && answered.format == 32) {
        const long* back = reinterpret_cast<const long*>(answered.data.data());
        for (unsigned long i = 0; i + 1 < answered.items; i += 2) {
          // The owner puts None in place of a target it could not convert, so A, P0, None, P1
          // keeps only A.
          if (back[i] == None) continue;
          Saved part;
          if (read(win_, static_cast<Atom>(back[i + 1]), part, true))
            copy[static_cast<Atom>(back[i])] = std::move(part);
        }
      }
    }
    // None tells the requestor that nothing was saved; in that case an earlier saved_ and the
    // ownership of CLIPBOARD stay as they were.
    answer(req, copy.empty() ? None : (req.property != None ? req.property : req.target));
    if (!copy.empty()) {
      saved_ = std::move(copy);
      XSetSelectionOwner(d_, clipboard_, win_, CurrentTime);
    }
    XFlush(d_);
  }

  void answer(const XSelectionRequestEvent& req, Atom property) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = property;
    // With no event mask, the event goes to the client that created the requestor's window.
    XSendEvent(d_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d_);
  }

  void serve(const XSelectionRequestEvent& req) {
    Atom answered = None;
    // Older clients may send no property; the target atom then names it, by convention.
    const Atom property = req.property == None ? req.target : req.property;
    if (req.selection == clipboard_ && !saved_.empty()) {
      if (req.target == targets_) {
        // TARGETS lists itself first, so two saved targets are announced as three atoms.
        std::vector<long> atoms{static_cast<long>(targets_)};
        for (const auto& [target, _] : saved_) atoms.push_back(static_cast<long>(target));
        XChangeProperty(d_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        answered = property;
      } else if (auto it = saved_.find(req.target); it != saved_.end()) {
        // The count is in items, and data still has the layout Xlib returned, so it goes back
        // unconverted.
        XChangeProperty(d_, req.requestor, property, it->second.type, it->second.format, PropModeReplace,
                        it->second.data.data(), static_cast<int>(it->second.items));
        answered = property;
      }
    }
    // Sent on refusal too, with None, so the requestor is not left waiting.
    answer(req, answered);
  }

  Display* d_;
  Window win_ = None;
  Atom clipboard_, manager_, save_targets_, targets_, multiple_, atom_pair_;
  // Keyed by target; empty means there is nothing to serve.
  std::map<Atom, Saved> saved_;
};

}  // namespace

int main() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "clipboard_manager: cannot open the X display\n");
    return 1;
  }
  // Installed before Manager makes its first requests, so that their errors are covered too.
  XSetErrorHandler(ignore_x_error);
  Manager manager(d);
  if (!manager.owns_manager()) {
    std::fprintf(stderr, "clipboard_manager: another clipboard manager runs\n");
    return 1;
  }
  std::printf("ready\n");
  // Standard output is fully buffered when it is a pipe, so without the flush a waiting reader
  // would not see the line while run() loops.
  std::fflush(stdout);
  manager.run();
  XCloseDisplay(d);
  return 0;
}
