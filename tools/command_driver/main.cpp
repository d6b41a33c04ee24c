// dravo-command-driver: reads interface calls as JSON lines on standard input and
// writes their answers and the interface events as JSON lines on standard output.
// The home is the one the XDG variables name; API keys stay in memory unless
// "--secret-service" asks for the desktop's key ring; "--program PATH" names the program
// the assistants' entries start (the built dravo-app); the program ends at the end of its
// input, once every call is answered (and, after a data removal, its quit has come).
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "tools/command_driver/command_driver.h"

int main(int argc, char** argv) {
  dravo::tools::DriverOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--secret-service") {
      options.keys = dravo::config::default_key_store();
    } else if (std::string_view(argv[i]) == "--program" && i + 1 < argc) {
      options.program = argv[++i];
    } else {
      std::cerr << "dravo-command-driver: unknown argument " << argv[i]
                << " (only --secret-service and --program PATH)\n";
      return 2;
    }
  }
  auto driver = dravo::tools::CommandDriver::start(std::move(options), [](const std::string& line) {
    std::cout << line << '\n';
    std::cout.flush();
  });
  if (!driver) {
    std::cerr << "dravo-command-driver: " << driver.error() << '\n';
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    (*driver)->call_line(line);
  }
  (*driver)->wait_idle();
  return 0;
}
