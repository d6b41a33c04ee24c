// dravo-command-driver: reads interface calls as JSON lines on standard input and
// writes their answers and the interface events as JSON lines on standard output.
// The home is the one the XDG variables name; the program ends at the end of its
// input, once every call is answered.
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/dravo-command-driver/command_driver.h"

int main() {

  auto driver = dravo::tools::CommandDriver::start({}, [](const std::string& line) {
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
