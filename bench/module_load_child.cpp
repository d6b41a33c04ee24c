// Opens each argument in turn as dravo-app opens its libraries (RTLD_NOW | RTLD_LOCAL,
// each call a load group of its own) and prints the CPU time the process has used, in ms;
// exits 1 with the loader's reason when one cannot be opened. A fresh process for
// BM_ApplicationModuleLoad, whose own binary already holds every library of the tree.
#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (::dlopen(argv[i], RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr, "%s\n", ::dlerror());
      return 1;
    }
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  std::printf("%.3f\n", ms(usage.ru_utime) + ms(usage.ru_stime));
  return 0;
}
