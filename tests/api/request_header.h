// A header of a request the fake service saw, or "<none>".
#pragma once

#include <string>

#include "tests/api/fake_server.h"

namespace skelvane::testing {

inline std::string header(const FakeServer::Seen& s, const char* name) {
  auto it = s.headers.find(name);
  return it == s.headers.end() ? "<none>" : it->second;
}

}  // namespace skelvane::testing
