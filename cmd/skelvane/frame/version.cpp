#include "cmd/skelvane/frame/version.h"

#include <ostream>

namespace skelvane {

sv::Error printVersion(app& a) {
  a.out() << "skelvane " << kVersion << "\n";
  return {};
}

sv::Error cmdVersion(app& a, const sv::Context&, const std::string&,
                     const std::vector<std::string>&) {
  return printVersion(a);
}

}  // namespace skelvane
