#include "notice/linux_notifier.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/base/glib/loop_thread.h"
#include "core/base/join_handle.h"
#include "core/base/log.h"

namespace dravo::notice {
namespace {

constexpr std::string_view kTarget = "dravo::notice";
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Dravo";
// The icon name the installation puts in the desktop's icon theme, and its desktop file.
constexpr const char* kAppIcon = "dravo";
constexpr const char* kDesktopEntry = "dravo";
constexpr const char* kDefaultAction = "default";
constexpr const char* kOpenAction = "open";

// Errors the bus answers when nobody serves the notification name.
bool means_no_server(std::string_view name) {
  return name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         name.starts_with("org.freedesktop.DBus.Error.Spawn.");
}

// The error the bus (a policy, a sandbox's filter) or the server answers a caller it
// does not let in.
constexpr std::string_view kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Notification servers read a small markup in bodies: only what it treats as markup is
// escaped. Entities such as &apos; are not read by every server and would show as typed.
std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;
struct ObjectDeleter {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectDeleter>;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Numbers the picture copies of this process; only ever grows.
std::atomic<uint64_t> picture_copies{0};

std::filesystem::path default_picture_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  return std::filesystem::path(runtime) / "dravo";
}

// Copies `source` into `dir` under a new name of our own; none when the picture has no
// usable extension or anything fails (the notice then goes without a picture).
std::optional<std::filesystem::path> copy_picture(const std::filesystem::path& source,
                                                  const std::filesystem::path& dir) {
  if (dir.empty()) return std::nullopt;
  const auto ext = picture_extension(source);
  if (!ext) return std::nullopt;
  // The folder is ours and private: made 0700, opened without following a link, and
  // only used when we own it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(folder.fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return std::nullopt;
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return std::nullopt;
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::string name = fmt::format("dravo-notice-{}-{}.{}", ::getpid(), picture_copies.fetch_add(1), *ext);
  Fd out(::openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return std::nullopt;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::unlinkat(folder.fd, name.c_str(), 0);
      return std::nullopt;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ::unlinkat(folder.fd, name.c_str(), 0);
        return std::nullopt;
      }
      done += w;
    }
  }
  return dir / name;
}

void remove_picture(const std::optional<std::filesystem::path>& picture) {
  if (picture) ::unlink(picture->c_str());
}

}  // namespace

std::optional<std::string> picture_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!g_utf8_validate(ext.data(), static_cast<gssize>(ext.size()), nullptr)) return std::nullopt;
  return ext;
}

struct LinuxNotifier::Impl {
  // A notice shown by us, until the server reports it closed.
  struct Live {
    std::string owner;                             // unique name of the connection that answered Notify
    ClickCallback click;                           // empty once run, or for a notice without a click
    std::optional<std::filesystem::path> picture;  // our copy of its thumbnail
  };

  ClickHandler on_click;
  LinuxNotifierOptions options;

  std::mutex connect_mu;  // guards everything up to `pending_mu`'s members
  GDBusConnection* conn = nullptr;
  std::optional<bool> body_markup;         // the server's capability, once known
  std::unique_ptr<glib::LoopThread> loop;  // runs the signal handlers ("dravo-notices")
  guint sub_action = 0;
  guint sub_closed = 0;

  std::mutex pending_mu;
  std::unordered_map<uint32_t, Live> live;
  // The notice last shown under each identifier, while it is shown.
  struct Shown {
    uint32_t id = 0;
    std::string owner;
  };
  std::unordered_map<std::string, Shown> shown_ids;

  ~Impl();
  Result<GDBusConnection*, NoticeError> connection();
  Status<std::string> connect_locked();
  bool server_has_body_markup(GDBusConnection* c);
  Result<NoticeId, NoticeError> notify(GDBusConnection* c, const NoticeRequest& request, bool markup);
  void forget(uint32_t id, const char* sender);

  void on_action(const char* sender, uint32_t id, std::string_view action);
  void on_closed(const char* sender, uint32_t id);

  static void action_cb(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer self) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(params, "(u&s)", &id, &action);
    static_cast<Impl*>(self)->on_action(sender, id, action ? action : "");
  }
  static void closed_cb(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer self) {
    guint32 id = 0, reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    static_cast<Impl*>(self)->on_closed(sender, id);
  }
};

LinuxNotifier::Impl::~Impl() {
  if (loop) loop->stop();
  if (conn) {
    if (sub_action) g_dbus_connection_signal_unsubscribe(conn, sub_action);
    if (sub_closed) g_dbus_connection_signal_unsubscribe(conn, sub_closed);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
  }
  loop.reset();
  for (auto& [id, notice] : live) remove_picture(notice.picture);
}

Status<std::string> LinuxNotifier::Impl::connect_locked() {
  GError* error = nullptr;
  std::string address = options.bus_address;
  if (address.empty()) {
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!found) return Err(take_message(error));
    address = found;
    g_free(found);
  }
  // A private connection: its exit-on-close and its life are ours alone.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!c) return Err(take_message(error));
  g_dbus_connection_set_exit_on_close(c, FALSE);

  // Signals are dispatched on the context that is thread-default when subscribing:
  // make it ours (nobody runs it yet), subscribe, then hand it to the loop thread.
  auto l = std::make_unique<glib::LoopThread>();
  GMainContext* context = l->context();
  g_main_context_push_thread_default(context);
  sub_action = g_dbus_connection_signal_subscribe(c, nullptr, kInterface, "ActionInvoked", kPath, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, &Impl::action_cb, this, nullptr);
  sub_closed = g_dbus_connection_signal_subscribe(c, nullptr, kInterface, "NotificationClosed", kPath, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, &Impl::closed_cb, this, nullptr);
  g_main_context_pop_thread_default(context);

  auto started = l->start("dravo-notices", glib::LoopThread::ThreadDefault::Leave);
  if (!started) {
    g_dbus_connection_signal_unsubscribe(c, sub_action);
    g_dbus_connection_signal_unsubscribe(c, sub_closed);
    sub_action = sub_closed = 0;
    l.reset();
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return Err(fmt::format("could not start the notice thread: {}", started.error().to_string()));
  }
  conn = c;
  loop = std::move(l);
  return {};
}

Result<GDBusConnection*, NoticeError> LinuxNotifier::Impl::connection() {
  std::lock_guard lock(connect_mu);
  if (!conn) {
    auto connected = connect_locked();
    if (!connected)
      return Err(NoticeError{NoticeError::Kind::NoServer,
                             fmt::format("could not reach the session bus: {}", connected.error())});
  }
  return conn;
}

bool LinuxNotifier::Impl::server_has_body_markup(GDBusConnection* c) {
  {
    std::lock_guard lock(connect_mu);
    if (body_markup) return *body_markup;
  }
  GError* error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(c, kName, kPath, kInterface, "GetCapabilities", nullptr,
                                               G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                               static_cast<gint>(options.call_timeout.count()), nullptr, &error));
  if (!reply) {
    g_error_free(error);
    return false;  // asked again with the next notice
  }
  bool markup = false;
  GVariantIter* caps = nullptr;
  const gchar* cap = nullptr;
  g_variant_get(reply.get(), "(as)", &caps);
  while (g_variant_iter_next(caps, "&s", &cap)) markup = markup || std::string_view(cap) == "body-markup";
  g_variant_iter_free(caps);
  std::lock_guard lock(connect_mu);
  body_markup = markup;
  return markup;
}

Result<NoticeId, NoticeError> LinuxNotifier::Impl::notify(GDBusConnection* c, const NoticeRequest& request,
                                                          bool markup) {
  // The notice's click job: its own callback, else the handler with its page.
  ClickCallback click = request.on_click;
  if (!click && request.target_page && on_click)
    click = [handler = on_click, page = *request.target_page] { handler(page); };
  const bool clickable = request.on_click || request.target_page;

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (clickable) {
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "Open");
  }
  if (request.action) {
    g_variant_builder_add(&actions, "s", kOpenAction);
    g_variant_builder_add(&actions, "s", request.action->c_str());
  }
  const std::string thread_id = request.thread_id.empty() ? std::string(kThreadId) : request.thread_id;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  g_variant_builder_add(&hints, "{sv}", "x-dravo-thread-id", g_variant_new_string(thread_id.c_str()));

  std::optional<std::filesystem::path> picture;
  if (request.thumbnail) {
    picture =
        copy_picture(*request.thumbnail, options.picture_dir.empty() ? default_picture_dir() : options.picture_dir);
    gchar* uri = picture ? g_filename_to_uri(picture->c_str(), nullptr, nullptr) : nullptr;
    if (uri) {
      g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(uri));
      g_free(uri);
    } else {
      remove_picture(picture);
      picture.reset();
    }
  }

  // A server that reads markup in bodies must not see our texts as markup.
  const std::string body = markup ? escape_body_markup(request.body) : request.body;

  // Sent under the identifier's last notice id, the server replaces that notice.
  uint32_t replaces = 0;
  if (!request.identifier.empty()) {
    std::lock_guard lock(pending_mu);
    if (auto it = shown_ids.find(request.identifier); it != shown_ids.end()) replaces = it->second.id;
  }
  // Expiry 0 asks the server never to close the notice itself; -1 leaves it to the server.
  const gint32 expire_timeout = request.stays_until_answered ? 0 : -1;
  ObjectPtr<GDBusMessage> call(g_dbus_message_new_method_call(kName, kPath, kInterface, "Notify"));
  g_dbus_message_set_body(
      call.get(), g_variant_new("(susssasa{sv}i)", kAppName, replaces, kAppIcon, request.title.c_str(), body.c_str(),
                                &actions, &hints, expire_timeout));
  GError* error = nullptr;
  ObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
      c, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, static_cast<gint>(options.call_timeout.count()), nullptr, nullptr,
      &error));
  if (!reply) {
    remove_picture(picture);
    const bool closed = error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED;
    const bool timed_out = error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT;
    std::string text = take_message(error);
    if (closed) return Err(NoticeError{NoticeError::Kind::NoServer, fmt::format("the session bus is gone: {}", text)});
    if (timed_out)
      return Err(NoticeError{
          NoticeError::Kind::Refused,
          fmt::format("the notification server did not answer within {} ms", options.call_timeout.count())});
    return Err(NoticeError{NoticeError::Kind::Refused, fmt::format("the notice could not be sent: {}", text)});
  }
  if (g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_ERROR) {
    remove_picture(picture);
    const gchar* name = g_dbus_message_get_error_name(reply.get());
    std::string detail;
    GVariant* body_args = g_dbus_message_get_body(reply.get());
    if (body_args && g_variant_is_of_type(body_args, G_VARIANT_TYPE("(s)"))) {
      const gchar* text = nullptr;
      g_variant_get(body_args, "(&s)", &text);
      detail = text ? text : "";
    }
    const std::string what = fmt::format("{}: {}", name ? name : "unknown error", detail);
    if (means_no_server(name ? name : ""))
      return Err(NoticeError{NoticeError::Kind::NoServer, fmt::format("no notification server is running ({})", what)});
    if (name && name == kAccessDenied)
      return Err(NoticeError{NoticeError::Kind::NotAllowed,
                             fmt::format("notifications are not allowed for this app ({})", what)});
    return Err(
        NoticeError{NoticeError::Kind::Refused, fmt::format("the notification server refused the notice ({})", what)});
  }
  GVariant* result = g_dbus_message_get_body(reply.get());
  if (!result || !g_variant_is_of_type(result, G_VARIANT_TYPE("(u)"))) {
    remove_picture(picture);
    return Err(NoticeError{NoticeError::Kind::Refused, "the notification server answered Notify without an id"});
  }
  guint32 id = 0;
  g_variant_get(result, "(u)", &id);
  const gchar* sender = g_dbus_message_get_sender(reply.get());
  const std::string owner = sender ? sender : "";
  std::optional<std::filesystem::path> replaced_picture;
  {
    std::lock_guard lock(pending_mu);
    if (!request.identifier.empty()) shown_ids[request.identifier] = Shown{id, owner};
    // A replaced notice keeps its id: its click now belongs to the new one, or to none,
    // and its picture is no longer shown.
    Live& entry = live[id];
    if (entry.picture != picture) replaced_picture = std::move(entry.picture);
    entry = Live{owner, std::move(click), std::move(picture)};
  }
  remove_picture(replaced_picture);
  return id;
}

void LinuxNotifier::Impl::on_action(const char* sender, uint32_t id, std::string_view action) {
  ClickCallback click;
  {
    std::lock_guard lock(pending_mu);
    auto it = live.find(id);
    if (it == live.end()) return;
    if (!sender || it->second.owner.empty() || it->second.owner != sender) {
      log::warn(kTarget, "ignored a notice click signal from a sender that does not own the notice",
                {{"sender", sender ? sender : ""}});
      return;
    }
    if (action != kDefaultAction && action != kOpenAction) return;
    click = std::move(it->second.click);
    it->second.click = nullptr;  // once only
  }
  if (!click) return;
  try {
    click();
  } catch (...) {
    log::warn(kTarget, "the notice click handler failed", {{"err", rt::describe_exception(std::current_exception())}});
  }
}

void LinuxNotifier::Impl::forget(uint32_t id, const char* sender) {
  // The picture goes under the lock: a withdrawal racing the server's close returns only
  // once the copy is gone, whichever of the two took it.
  std::lock_guard lock(pending_mu);
  auto it = live.find(id);
  if (it != live.end() && (!sender || it->second.owner == sender)) {
    remove_picture(it->second.picture);
    live.erase(it);
  }
  // A closed notice is replaced by nothing: the next one under its identifier is new.
  std::erase_if(shown_ids,
                [&](const auto& entry) { return entry.second.id == id && (!sender || entry.second.owner == sender); });
}

void LinuxNotifier::Impl::on_closed(const char* sender, uint32_t id) {
  // Only the server's own word counts, as for clicks.
  if (!sender) return;
  forget(id, sender);
}

LinuxNotifier::LinuxNotifier(ClickHandler on_click, LinuxNotifierOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->on_click = std::move(on_click);
  impl_->options = std::move(options);
}

LinuxNotifier::~LinuxNotifier() = default;

Result<NoticeId, NoticeError> LinuxNotifier::show(const NoticeRequest& request) {
  auto c = impl_->connection();
  if (!c) return Err(std::move(c.error()));
  const bool markup = impl_->server_has_body_markup(*c);
  return impl_->notify(*c, request, markup);
}

NoticePermission LinuxNotifier::permission() {
  auto c = impl_->connection();
  if (!c) return NoticePermission::Unreadable;
  GError* error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      *c, kName, kPath, kInterface, "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(impl_->options.call_timeout.count()), nullptr, &error));
  if (reply) return NoticePermission::Allowed;
  gchar* remote = error ? g_dbus_error_get_remote_error(error) : nullptr;
  const bool denied = remote && std::string_view(remote) == kAccessDenied;
  g_free(remote);
  g_error_free(error);
  return denied ? NoticePermission::Denied : NoticePermission::Unreadable;
}

Status<NoticeError> LinuxNotifier::withdraw(NoticeId id) {
  auto c = impl_->connection();
  if (!c) return Err(std::move(c.error()));
  GError* error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      *c, kName, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(impl_->options.call_timeout.count()), nullptr, &error));
  if (!reply) {
    std::string text = take_message(error);
    return Err(NoticeError{NoticeError::Kind::Refused, fmt::format("the notice could not be withdrawn: {}", text)});
  }
  // Withdrawn by us: its click and picture go now, whether or not the server says so.
  impl_->forget(id, nullptr);
  return {};
}

}  // namespace dravo::notice
