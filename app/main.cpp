// dravo-app process entry: "--mcp" as the first argument is the assistant relay,
// anything else the application.
#include <signal.h>

#include <cstring>

#include "app/run.h"
#include "app/shell/single_instance.h"
#include "core/base/lmdb/store_check.h"
#include "relay/relay.h"

int main(int argc, char** argv) {
  // The store-check mode (a child the store opener starts) comes before anything else.
  if (auto code = dravo::lmdb::store_check_entry(argc, argv)) return *code;
  // A write to a pipe or socket whose reader has gone fails instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--mcp") == 0) return dravo::relay::run();
  // A compositor's key binding: hand the push-to-talk verb to the running copy.
  if (argc > 1 && std::strcmp(argv[1], "--ptt") == 0) return dravo::shell::ptt_client_main(argc > 2 ? argv[2] : "");
  dravo::app::record_process_arguments(argc, argv);
  return dravo::app::run(argc, argv);
}
