/*
 * The returned callback holds a pointer to the app, so it must not be called after the app is
 * gone.
 */
#include "cmd/skelvane/core/app.h"

#include <ostream>

#include "cmd/skelvane/core/display.h"

namespace skelvane {

std::function<void(const std::string& path)> app::lockNotice() {
  return [this](const std::string& path) {
    printSafe(err(), "Waiting for {}, held by another skelvane command (Ctrl-C stops waiting)\n",
              path);
  };
}

}  // namespace skelvane
