#include "cmd/skelvane/main.h"

#include <cstdio>

#include "cmd/skelvane/version.h"

namespace skelvane {
int mainEntry(int, char**) {
  std::printf("skelvane %s\n", kVersion);
  return 0;
}
}  // namespace skelvane
