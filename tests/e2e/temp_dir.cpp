/*
 * mkdtemp creates the directory and replaces the X's in templ itself, so path_ holds the final
 * name.
 */
#include "tests/e2e/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace sv::e2e {

TempDir::TempDir() {
  auto base = std::filesystem::temp_directory_path().string();
  std::string templ = base + "/skelvane-test-XXXXXX";
  if (!mkdtemp(templ.data()))
    throw std::runtime_error("mkdtemp in " + base + ": " + std::strerror(errno));
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a filesystem failure through ec, so the destructor doesn't
  // throw for it.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace sv::e2e
