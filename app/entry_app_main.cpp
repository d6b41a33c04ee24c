// The application module's one exported function (see app/entry.h).
#include "app/entry.h"
#include "app/run.h"
#include "core/base/lmdb/store_check.h"

extern "C" __attribute__((visibility("default"))) int dravo_application_main(int argc, char** argv) {
  // The module's own store layer learns that this program can be re-executed for checks
  // (the program itself answered the store-check mode before loading the module).
  (void)dravo::lmdb::store_check_entry(argc, argv);
  dravo::app::record_process_arguments(argc, argv);
  return dravo::app::run(argc, argv);
}
