#include "cmd/skelvane/frame/version.h"

#include <ostream>

namespace skelvane {

#if defined(__linux__)
const char* const kOS = "linux";
#elif defined(__APPLE__)
const char* const kOS = "darwin";
#elif defined(__FreeBSD__)
const char* const kOS = "freebsd";
#else
const char* const kOS = "unknown";
#endif

#if defined(__x86_64__)
const char* const kArch = "amd64";
#elif defined(__aarch64__)
const char* const kArch = "arm64";
#elif defined(__i386__)
const char* const kArch = "386";
#elif defined(__arm__)
const char* const kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
const char* const kArch = "riscv64";
#else
const char* const kArch = "unknown";
#endif

sv::Error printVersion(app& a) {
  a.out() << "skelvane " << kVersion << "\n";
  return {};
}

sv::Error cmdVersion(app& a, const sv::Context&, const std::string&,
                     const std::vector<std::string>&) {
  return printVersion(a);
}

}  // namespace skelvane
