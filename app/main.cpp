// dravo-app process entry. The first argument chooses the role, here and nowhere else:
//   --dravo-store-check  the store check a store opener runs in a child of this program;
//   --mcp                the assistant relay on standard input and output;
//   --ptt VERB           a key binding's push-to-talk verb, handed to the running copy;
//   anything else        the application, loaded from its module beside this program.
// This program links the entry, the relay, the push-to-talk request and the store check
// alone, so the first three roles start without GTK, WebKit or ONNX Runtime (a key
// edge reaches the running copy a few milliseconds after the binding runs it).
#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/entry.h"
#include "app/shell/ptt_client.h"
#include "core/base/heap.h"
#include "core/base/lmdb/store_check.h"
#include "relay/relay.h"

namespace {

constexpr const char* kNoImplicitTlsSetup = "GNUTLS_NO_IMPLICIT_INIT";

// Loads the application module from this program's own folder and runs it.
int run_application(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "dravo-app: could not find its own program file: %s\n", ec.message().c_str());
    return 1;
  }
  const std::filesystem::path module = exe.parent_path() / dravo::app::kApplicationModule;
  // The web view's library and the toolkit beneath it first, as a group of their own: a
  // group's libraries look their symbols up along the group's list, and the toolkit's
  // own list is far shorter than the module's, where the application's libraries come
  // first (a tenth of the loading time). The module's other large needs the same way.
  // Not fatal: the module's load says what fails.
  ::dlopen(dravo::app::kToolkitLibrary, RTLD_NOW | RTLD_LOCAL);
  // libcurl brings GnuTLS (through librtmp), whose constructor sets it up at load: 0.7 MB
  // resident that nothing here uses. GnuTLS's own switch skips that while the early
  // libraries load (librtmp and GIO's TLS module set it up themselves when they use it);
  // it is gone again before any thread or child starts.
  const bool skip_tls_setup = std::getenv(kNoImplicitTlsSetup) == nullptr;
  if (skip_tls_setup) ::setenv(kNoImplicitTlsSetup, "1", 0);
  for (const char* library : dravo::app::kEarlyLibraries) ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (skip_tls_setup) ::unsetenv(kNoImplicitTlsSetup);
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "dravo-app: could not load the application (%s)\n", ::dlerror());
    return 1;
  }
  auto* entry = reinterpret_cast<dravo::app::ApplicationEntry>(::dlsym(handle, dravo::app::kApplicationEntry));
  if (entry == nullptr) {
    std::fprintf(stderr, "dravo-app: %s holds no application entry\n", module.c_str());
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  dravo::heap::apply_policy();
  // A write to a pipe or socket whose reader has gone fails instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  if (auto code = dravo::lmdb::store_check_entry(argc, argv)) return *code;
  if (argc > 1 && std::strcmp(argv[1], "--mcp") == 0) return dravo::relay::run();
  if (argc > 1 && std::strcmp(argv[1], "--ptt") == 0) return dravo::shell::ptt_client_main(argc > 2 ? argv[2] : "");
  return run_application(argc, argv);
}
