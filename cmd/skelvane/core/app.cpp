#include "cmd/skelvane/core/app.h"

#include <ostream>

namespace skelvane {

std::function<void(const std::string& path)> app::lockNotice() {
  return [this](const std::string& path) {
    err() << "Waiting for " << path
          << ", held by another skelvane command (Ctrl-C stops waiting)\n";
  };
}

}  // namespace skelvane
