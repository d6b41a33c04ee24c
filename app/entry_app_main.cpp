// The application module's one exported function (see app/entry.h).
#include <cstdio>
#include <cstring>

#include "app/base/app_info.h"
#include "app/entry.h"
#include "app/run.h"
#include "core/base/lmdb/store_check.h"

extern "C" __attribute__((visibility("default"))) int dravo_application_main(int argc, char** argv) {
  // The module's own store layer learns that this program can be re-executed for checks
  // (the program itself answered the store-check mode before loading the module).
  (void)dravo::lmdb::store_check_entry(argc, argv);
  // The version this program is: what the updater checks of a staged release.
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("dravo-app %s\n", dravo::app::AppInfo::current().version.c_str());
    return 0;
  }
  dravo::app::record_process_arguments(argc, argv);
  return dravo::app::run(argc, argv);
}
