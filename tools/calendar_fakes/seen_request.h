// The recorded form of a request one of the calendar fakes served.
#pragma once

#include <map>
#include <string>

namespace dravo::fakes {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

}  // namespace dravo::fakes
