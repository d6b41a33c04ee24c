// Loaded into dravo-app with LD_PRELOAD by tests only. With DRAVO_PAGE_DRIVER naming a
// socket path, a thread of its own listens there (Unix stream socket, mode 0600, peers of
// our uid only). Each request is one line of JSON, {"window": "main", "script": "<body of
// an async function>"}; the body runs on the GTK main thread in the web view whose
// window.__DRAVO_WINDOW__ is that label, and the answer is one line:
// {"ok": true, "value": <the awaited result as JSON>} or {"ok": false, "error": "..."}.
// Requests of one connection are answered in order; connections run side by side.
// Both variables are removed at load, so the program's children run without it.
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string failure(const std::string& error) { return "{\"ok\": false, \"error\": " + quoted(error) + "}"; }

void collect_views(GtkWidget* widget, std::vector<WebKitWebView*>& out) {
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    out.push_back(WEBKIT_WEB_VIEW(widget));
    return;
  }
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) { collect_views(child, *static_cast<std::vector<WebKitWebView*>*>(data)); },
        &out);
}

// One request on its way through the web views: each view answers null unless its
// window is the one asked for, in which case it answers the result's JSON text.
struct Request {
  std::string line;
  std::string window;
  std::string script;
  std::promise<std::string> answer;
  size_t waiting = 0;
  bool answered = false;
  std::string first_error;

  void finish(std::string line) {
    if (answered) return;
    answered = true;
    answer.set_value(std::move(line));
  }
};

// The page's own body inside a check of its window; the value comes back as JSON text.
std::string wrapped(const std::string& body) {
  return "if (window.__DRAVO_WINDOW__ !== want) return null;\n"
         "const value = await (async () => {\n" +
         body +
         "\n})();\n"
         "const text = JSON.stringify(value);\n"
         "return text === undefined ? 'null' : text;";
}

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    if (request->first_error.empty()) request->first_error = error ? error->message : "the script failed";
    if (error) g_error_free(error);
  } else {
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      request->finish(std::string("{\"ok\": true, \"value\": ") + text + "}");
      g_free(text);
    }
    g_object_unref(value);
  }
  if (--request->waiting > 0) return;
  if (!request->first_error.empty()) request->finish(failure(request->first_error));
  request->finish(failure("no web view of the window " + request->window));
  delete request;
}

// Reads the request's two texts with JavaScriptCore's own JSON reader.
bool parse(const std::string& line, std::string& window, std::string& script, std::string& error) {
  JSCContext* context = jsc_context_new();
  JSCValue* request = jsc_value_new_from_json(context, line.c_str());
  bool ok = false;
  if (request && jsc_value_is_object(request)) {
    JSCValue* w = jsc_value_object_get_property(request, "window");
    JSCValue* s = jsc_value_object_get_property(request, "script");
    if (jsc_value_is_string(w) && jsc_value_is_string(s)) {
      char* wt = jsc_value_to_string(w);
      char* st = jsc_value_to_string(s);
      window = wt;
      script = st;
      g_free(wt);
      g_free(st);
      ok = true;
    }
    g_object_unref(w);
    g_object_unref(s);
  }
  if (!ok) error = "a request is {\"window\": text, \"script\": text}";
  if (request) g_object_unref(request);
  g_object_unref(context);
  return ok;
}

// On the main thread (JavaScriptCore stays there too): reads the request and starts it in
// every web view.
gboolean start(gpointer data) {
  auto* request = static_cast<Request*>(data);
  std::string error;
  if (!parse(request->line, request->window, request->script, error)) {
    request->finish(failure(error));
    delete request;
    return G_SOURCE_REMOVE;
  }
  std::vector<WebKitWebView*> views;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) collect_views(GTK_WIDGET(w->data), views);
  g_list_free(windows);
  if (views.empty()) {
    request->finish(failure("no web view is open"));
    delete request;
    return G_SOURCE_REMOVE;
  }
  const std::string body = wrapped(request->script);
  request->waiting = views.size();
  for (WebKitWebView* view : views) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "want", "s", request->window.c_str());
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                   nullptr, answered, request);
  }
  return G_SOURCE_REMOVE;
}

std::string run(const std::string& line) {
  auto* request = new Request{line, {}, {}, {}, 0, false, {}};
  auto answer = request->answer.get_future();
  g_main_context_invoke(nullptr, start, request);
  return answer.get();
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

void serve(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, size_t(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!write_all(fd, run(line) + "\n")) {
        ::close(fd);
        return;
      }
    }
  }
  ::close(fd);
}

// Binds before any thread runs (the mask is process-wide); the socket file is 0600.
int bound_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "page driver: no socket at %s\n", path.c_str());
    if (fd >= 0) ::close(fd);
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  const mode_t mask = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(mask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    std::perror("page driver");
    ::close(fd);
    return -1;
  }
  return fd;
}

void accept_peers(int fd) {
  for (;;) {
    const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(peer);
      continue;
    }
    std::thread(serve, peer).detach();
  }
  ::close(fd);
}

[[gnu::constructor]] void arm() {
  const char* path = std::getenv("DRAVO_PAGE_DRIVER");
  if (path == nullptr || *path == '\0') return;
  const int fd = bound_socket(path);
  ::unsetenv("DRAVO_PAGE_DRIVER");
  ::unsetenv("LD_PRELOAD");
  if (fd >= 0) std::thread(accept_peers, fd).detach();
}

}  // namespace
