// Reading a whole file in tests; a file that cannot be opened reads as empty.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace sv::testutil {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace sv::testutil
