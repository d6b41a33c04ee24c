/*
 * Turns a fatal signal into a report file while the process is dying. install() builds the texts
 * and buffers the signal path needs, publishes them through g_prepared and only then hooks the
 * signals. On a signal, write_report() walks the stack, looks each address up in /proc/self/maps
 * to get an image and an offset, fills the report buffer through Out and writes it to a new file;
 * handler() then lets the signal kill the process. prepare_thread() gives further threads their
 * own signal stack, but only once install() has finished.
 */
#include "core/crash_report/native.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/thread.h"

namespace dravo::crash_report::native {
namespace {

// Shared by the static stack, mmap and munmap, so the sizes stay equal. The local arrays of
// write_report take roughly 10 KB of it on a 64-bit build.
constexpr size_t kAltStackBytes = 64 * 1024;
constexpr size_t kReportBytes = 256 * 1024;
constexpr size_t kMapsBytes = 1024 * 1024;
constexpr int kMaxFrames = 128;
constexpr int kMaxImages = 64;

struct SignalKind {
  int signo;
  const char* type;
  const char* name;
};
constexpr SignalKind kSignals[] = {
    {SIGSEGV, "EXC_BAD_ACCESS", "SIGSEGV"},    {SIGBUS, "EXC_BAD_ACCESS", "SIGBUS"},
    {SIGILL, "EXC_BAD_INSTRUCTION", "SIGILL"}, {SIGFPE, "EXC_ARITHMETIC", "SIGFPE"},
    {SIGABRT, "EXC_CRASH", "SIGABRT"},         {SIGTRAP, "EXC_BREAKPOINT", "SIGTRAP"},
};

// Everything the handler reads, made at install and never freed.
struct Prepared {
  std::string dir;
  std::string header_head;  // the header up to the time's value
  std::string proc_name_json;
  char* report = nullptr;
  char* maps = nullptr;
};
// Set before the handlers go in and not changed afterwards; write_report dereferences it without a
// null test.
Prepared* g_prepared = nullptr;
std::atomic<bool> g_attempted{false};
std::atomic<bool> g_installed{false};  // the handlers are in place
// Becomes 1 with the first signal handled and is never reset, so one process writes at most one
// report.
std::atomic<int> g_handling{0};
alignas(16) char g_main_alt_stack[kAltStackBytes];

// A fixed buffer filled without allocating; text past its end is dropped.
class Out {
 public:
  Out(char* buf, size_t cap) : buf_(buf), cap_(cap) {}
  void put(const char* s, size_t n) {
    // len_ never exceeds cap_, so the subtraction cannot wrap. With cap_ 10 and len_ 8, a put of 5
    // bytes copies 2 and later puts copy none.
    if (n > cap_ - len_) n = cap_ - len_;
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put(const std::string& s) { put(s.data(), s.size()); }
  void dec(uint64_t v) {
    char t[24];
    // Digits are laid down from the right end: 305 fills t[21] to t[23]. The do-while makes 0 come
    // out as "0", and 24 bytes hold the 20 digits of the largest value.
    int i = 24;
    do {
      t[--i] = char('0' + v % 10);
      v /= 10;
    } while (v);
    put(t + i, size_t(24 - i));
  }
  void sdec(int64_t v) {
    if (v < 0) {
      put("-", 1);
      dec(uint64_t(0) - uint64_t(v));
    } else {
      dec(uint64_t(v));
    }
  }
  void hex16(uint64_t v) {
    char t[18] = {'0', 'x'};
    // Takes the highest four bits first, so the width is fixed: 11 becomes 0x000000000000000b.
    for (int i = 0; i < 16; ++i) t[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 0xf];
    put(t, 18);
  }
  void str(const char* s) { str(s, std::strlen(s)); }
  // A JSON string of `s`: quotes, backslashes and control characters escaped.
  void str(const char* s, size_t n) {
    put("\"", 1);
    for (const char* end = s + n; s < end; ++s) {
      const unsigned char c = static_cast<unsigned char>(*s);
      if (c == '"' || c == '\\') {
        const char e[2] = {'\\', char(c)};
        put(e, 2);
      } else if (c < 0x20) {
        char e[6] = {'\\', 'u', '0', '0', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 0xf]};
        put(e, 6);
      } else {
        put(reinterpret_cast<const char*>(&c), 1);
      }
    }
    put("\"", 1);
  }
  size_t size() const { return len_; }
  const char* data() const { return buf_; }

 private:
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
};

struct Mapping {
  uintptr_t start, end, offset;
  uint64_t inode;
  const char* path;  // inside the maps buffer, up to the line's end
  size_t path_len;
};

// Leaves `p` on the first character that is not a lower-case hex digit, which is how find_mapping
// and image_base step through a line. With no digit it returns 0 and `p` stays put.
uintptr_t parse_hex(const char*& p) {
  uintptr_t v = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') v = v * 16 + uintptr_t(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + uintptr_t(c - 'a' + 10);
    else break;
  }
  return v;
}
uint64_t parse_dec(const char*& p) {
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + uint64_t(*p - '0');
  return v;
}
void skip_spaces(const char*& p) {
  while (*p == ' ') ++p;
}
void skip_field(const char*& p) {
  while (*p && *p != ' ' && *p != '\n') ++p;
}

// Reads /proc/self/maps into `buf` (NUL-terminated) with read(2).
size_t read_maps(char* buf, size_t cap) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t len = 0;
  while (len + 1 < cap) {
    const ssize_t n = ::read(fd, buf + len, cap - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += size_t(n);
  }
  ::close(fd);
  buf[len] = 0;
  return len;
}

// The file mapping holding `addr`.
bool find_mapping(const char* maps, uintptr_t addr, Mapping& out) {
  // For "00401000-00402000 r-xp 00001000 08:01 42 /bin/app", the address 0x401234 gives start
  // 0x401000, offset 0x1000, inode 42 and the path; 0x402000 does not match, as the end is
  // exclusive.
  for (const char* line = maps; *line;) {
    const char* eol = std::strchr(line, '\n');
    const char* p = line;
    Mapping m{};
    m.start = parse_hex(p);
    if (*p == '-') ++p;
    m.end = parse_hex(p);
    skip_spaces(p);
    skip_field(p);  // perms
    skip_spaces(p);
    m.offset = parse_hex(p);
    skip_spaces(p);
    skip_field(p);  // device
    skip_spaces(p);
    m.inode = parse_dec(p);
    skip_spaces(p);
    if (addr >= m.start && addr < m.end) {
      // Anonymous memory and entries such as [stack] have no file behind them. Mappings do not
      // overlap, so the search can end here.
      if (*p != '/' || m.inode == 0) return false;
      m.path = p;
      m.path_len = eol ? size_t(eol - p) : std::strlen(p);
      out = m;
      return true;
    }
    if (!eol) break;
    line = eol + 1;
  }
  return false;
}

// The load address of the file mapped at `m`: the start of its mapping at file offset 0.
uintptr_t image_base(const char* maps, const Mapping& m) {
  // Fallback when no line of the file has offset 0: a mapping at 0x7f0000021000 with offset
  // 0x21000 gives 0x7f0000000000.
  uintptr_t base = m.start - m.offset;
  for (const char* line = maps; *line;) {
    const char* p = line;
    const uintptr_t start = parse_hex(p);
    if (*p == '-') ++p;
    (void)parse_hex(p);
    skip_spaces(p);
    skip_field(p);
    skip_spaces(p);
    const uintptr_t offset = parse_hex(p);
    skip_spaces(p);
    skip_field(p);
    skip_spaces(p);
    const uint64_t inode = parse_dec(p);
    // The kernel lists mappings by rising address, so this is the lowest one of that inode at
    // offset 0; the bound on start rejects a base above the frame's own mapping.
    if (inode == m.inode && offset == 0 && start <= m.start) return start;
    const char* eol = std::strchr(line, '\n');
    if (!eol) break;
    line = eol + 1;
  }
  return base;
}

void handler(int signo, siginfo_t* info, void* context);

void install_handlers() {
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  // SA_SIGINFO selects the three-argument handler, which receives the fault address and the
  // registers. SA_ONSTACK moves it to the alternate stack; on an overflowed stack it would have no
  // room to run.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (const SignalKind& k : kSignals) ::sigaction(k.signo, &sa, nullptr);
}

void write_report(int signo, siginfo_t* info, void* context) {
  Prepared& pr = *g_prepared;
  const SignalKind* kind = &kSignals[0];
  for (const SignalKind& k : kSignals)
    if (k.signo == signo) kind = &k;

  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t ms = now.tv_sec < 0 ? 0 : uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
  const pid_t pid = ::getpid();

  // Frames: from the interrupted instruction on, past this handler's own frames.
  void* raw[kMaxFrames];
  int count = ::backtrace(raw, kMaxFrames);
  uintptr_t pc = 0;
#if defined(__x86_64__)
  if (context) pc = uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#endif
  int first = -1;
  // No break, so the last match wins; with pc 0 the loop does not run.
  for (int i = 0; i < count && pc; ++i)
    if (uintptr_t(raw[i]) == pc) first = i;
  uintptr_t frames[kMaxFrames + 1];
  int frame_count = 0;
  // If the walk passed through the interrupted instruction, everything before it is dropped:
  // {write_report, handler, return stub, pc, caller} has first 3 and leaves {pc, caller}.
  // Otherwise pc, when known, goes in front and the two newest entries, which belong to the signal
  // path, are skipped.
  if (first >= 0) {
    for (int i = first; i < count; ++i) frames[frame_count++] = uintptr_t(raw[i]);
  } else {
    if (pc) frames[frame_count++] = pc;
    for (int i = 2; i < count; ++i) frames[frame_count++] = uintptr_t(raw[i]);
  }

  // Read once per report: the images below keep pointers into this buffer, so it must stay
  // unchanged until the last path is written.
  read_maps(pr.maps, kMapsBytes);
  // The images the frames fall in, each once, in order of first use.
  struct Image {
    uint64_t inode;
    uintptr_t base;
    const char* path;
    size_t path_len;
  };
  Image images[kMaxImages];
  int image_count = 0;
  int frame_image[kMaxFrames + 1];
  uintptr_t frame_offset[kMaxFrames + 1];
  for (int i = 0; i < frame_count; ++i) {
    // -1 means no image; frame_offset is then left unset, so readers must test frame_image first.
    frame_image[i] = -1;
    Mapping m{};
    if (!find_mapping(pr.maps, frames[i], m)) continue;
    int found = -1;
    for (int j = 0; j < image_count; ++j)
      if (images[j].inode == m.inode && images[j].path_len == m.path_len &&
          std::memcmp(images[j].path, m.path, m.path_len) == 0)
        found = j;
    if (found < 0 && image_count < kMaxImages) {
      images[image_count] = Image{m.inode, image_base(pr.maps, m), m.path, m.path_len};
      found = image_count++;
    }
    if (found < 0) continue;
    frame_image[i] = found;
    frame_offset[i] = frames[i] - images[found].base;
  }

  Out o(pr.report, kReportBytes);
  o.put(pr.header_head);
  o.dec(ms);
  o.put("}\n{\"pid\":");
  o.dec(uint64_t(pid));
  o.put(",\"procName\":");
  o.put(pr.proc_name_json);
  o.put(",\"exception\":{\"type\":");
  o.str(kind->type);
  o.put(",\"signal\":");
  o.str(kind->name);
  o.put(",\"codes\":\"");
  // Widening through int64_t keeps the sign: an si_code of -6 is written as 0xfffffffffffffffa.
  o.hex16(uint64_t(int64_t(info ? info->si_code : 0)));
  o.put(", ");
  o.hex16(info ? uint64_t(uintptr_t(info->si_addr)) : 0);
  o.put("\"},\"termination\":{\"namespace\":\"SIGNAL\",\"code\":");
  o.sdec(signo);
  // The threads array holds just the thread that took the signal, so index 0 always names it.
  o.put("},\"faultingThread\":0,\"threads\":[{\"triggered\":true,\"name\":");
  const std::string& given = given_thread_name();
  const bool main_thread = ::syscall(SYS_gettid) == pid;
  o.str(!given.empty() ? given.c_str() : main_thread ? "main" : "<unnamed>");
  o.put(",\"frames\":[");
  for (int i = 0; i < frame_count; ++i) {
    if (i) o.put(",");
    if (frame_image[i] < 0) {
      o.put("{\"address\":");
      o.dec(frames[i]);
      o.put("}");
      continue;
    }
    o.put("{\"imageIndex\":");
    o.dec(uint64_t(frame_image[i]));
    o.put(",\"imageOffset\":");
    o.dec(frame_offset[i]);
    o.put("}");
  }
  o.put("]}],\"usedImages\":[");
  for (int j = 0; j < image_count; ++j) {
    if (j) o.put(",");
    const char* path = images[j].path;
    size_t name_at = images[j].path_len;
    while (name_at > 0 && path[name_at - 1] != '/') --name_at;
    o.put("{\"name\":");
    o.str(path + name_at, images[j].path_len - name_at);
    o.put(",\"path\":");
    o.str(path, images[j].path_len);
    o.put(",\"base\":");
    o.dec(images[j].base);
    o.put("}");
  }
  o.put("]}");

  ::mkdir(pr.dir.c_str(), 0700);
  char path[4096];
  Out name(path, sizeof path - 1);
  name.put(pr.dir);
  name.put("/dravo-app-");
  name.dec(ms);
  name.put("-");
  name.dec(uint64_t(pid));
  name.put(".ips");
  path[name.size()] = 0;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  for (size_t done = 0; done < o.size();) {
    const ssize_t n = ::write(fd, o.data() + done, o.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  ::fsync(fd);
  ::close(fd);
}

void handler(int signo, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (g_handling.exchange(1) == 0) {
    write_report(signo, info, context);
  } else {
    // Another thread is writing its report: give it time to finish, then die anyway.
    struct timespec wait {
      0, 50 * 1000 * 1000
    };
    for (int i = 0; i < 200; ++i) ::nanosleep(&wait, nullptr);
  }
  // The default action must be back before the raise, or the signal would enter this handler
  // again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signo, &dfl, nullptr);
  errno = saved_errno;
  // Delivered when the handler returns (the signal is blocked meanwhile): the process
  // dies by it, whether the kernel or a sender raised it.
  ::raise(signo);
}

// The destructor runs at thread exit and takes the stack out of use before unmapping it; in the
// other order the kernel would still hold a pointer to unmapped memory. In a thread that never got
// a stack, memory is null and nothing is undone.
struct ThreadAltStack {
  void* memory = nullptr;
  ~ThreadAltStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, kAltStackBytes);
  }
};
thread_local ThreadAltStack tl_alt_stack;

void use_alt_stack(void* memory) {
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = kAltStackBytes;
  ::sigaltstack(&ss, nullptr);
}

int note_callback(struct dl_phdr_info* info, size_t, void* data) {
  auto* out = static_cast<std::string*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
    const char* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const auto* nh = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const char* name = p + sizeof(ElfW(Nhdr));
      // Name and descriptor are each padded to a multiple of 4: sizes 4 and 5 take 4 and 8 bytes.
      const char* desc = name + ((nh->n_namesz + 3) & ~3u);
      if (nh->n_type == NT_GNU_BUILD_ID && nh->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        static const char digits[] = "0123456789abcdef";
        for (uint32_t k = 0; k < nh->n_descsz; ++k) {
          const unsigned char b = static_cast<unsigned char>(desc[k]);
          out->push_back(digits[b >> 4]);
          out->push_back(digits[b & 0xf]);
        }
        return 1;
      }
      p = desc + ((nh->n_descsz + 3) & ~3u);
    }
  }
  return 1;  // the first object is the executable: stop after it
}

}  // namespace

std::string executable_build_id() {
  std::string id;
  ::dl_iterate_phdr(note_callback, &id);
  return id;
}

void prepare_thread() {
  // The acquire pairs with the release in install, so a thread that sees true also sees the writes
  // made before it. A thread that already has a stack keeps it.
  if (!g_installed.load(std::memory_order_acquire) || tl_alt_stack.memory) return;
  void* m = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (m == MAP_FAILED) return;
  tl_alt_stack.memory = m;
  use_alt_stack(m);
}

Status<std::string> install(const std::filesystem::path& native_dir, const NativeIdentity& identity) {
  // Set before any step that can fail, so later calls return at once even if the first one failed.
  if (g_attempted.exchange(true)) return {};
  if (auto made = create_private_dir(native_dir); !made) return Err(made.error().to_string());
  auto* pr = new Prepared();
  pr->dir = native_dir.string();
  json::Writer head;
  head.begin_object();
  head.field("app_name", std::string_view("dravo-app")).field("bundleID", std::string_view("dravo"));
  head.field("bug_type", std::string_view("309")).field("app_version", identity.app_version);
  head.field("os_version", identity.os_version).field("slice_uuid", identity.build_id);
  // The key is left without its value, so the text stops exactly where the handler appends the
  // milliseconds.
  head.key("timestamp_ms");
  // The header is closed by the handler after the time.
  pr->header_head = head.text();
  json::Writer proc;
  proc.value(identity.proc_name);
  pr->proc_name_json = proc.text();
  pr->report = static_cast<char*>(::operator new(kReportBytes));
  pr->maps = static_cast<char*>(::operator new(kMapsBytes));
  // Must precede install_handlers, since a signal may arrive the moment the first one is hooked.
  g_prepared = pr;

  // The first backtrace loads the unwinder, which must not happen inside the handler.
  void* warm[4];
  (void)::backtrace(warm, 4);
  use_alt_stack(g_main_alt_stack);
  install_handlers();
  g_installed.store(true, std::memory_order_release);
  return {};
}

}  // namespace dravo::crash_report::native
