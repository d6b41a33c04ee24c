// dravo-app process entry.
#include <cstdio>

#include "app/app_info.h"

int main(int, char**) {
  std::fprintf(stderr, "%s\n", dravo::app::build_banner(dravo::app::AppInfo::current()).c_str());
  return 0;
}
