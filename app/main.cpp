// dravo-app process entry.
#include "app/startup.h"
#include "core/base/lmdb/store_check.h"

int main(int argc, char** argv) {
  // The store-check mode (a child the store opener starts) comes before anything else.
  if (auto code = dravo::lmdb::store_check_entry(argc, argv)) return *code;
  return dravo::app::run_application(argc, argv);
}
