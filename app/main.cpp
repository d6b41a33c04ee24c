// dravo-app process entry: "--mcp" as the first argument is the assistant relay,
// anything else the application.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "app/run.h"
#include "core/base/lmdb/store_check.h"

namespace {

// The assistant relay is not part of this build yet: say so and fail, so that an
// assistant that starts us sees a clear error instead of a silent hang.
int run_relay() {
  std::fprintf(stderr, "dravo-app --mcp: the assistant relay is not available in this build\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The store-check mode (a child the store opener starts) comes before anything else.
  if (auto code = dravo::lmdb::store_check_entry(argc, argv)) return *code;
  // A write to a pipe or socket whose reader has gone fails instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--mcp") == 0) return run_relay();
  dravo::app::record_process_arguments(argc, argv);
  return dravo::app::run(argc, argv);
}
