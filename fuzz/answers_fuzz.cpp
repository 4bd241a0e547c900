// Any bytes as the answers the program reads from the service, and as its pending-change
// file: decoding, the error decoding of every status class and the progress texts must
// never crash, and a decoded record must encode again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/skelvane/core/mutate.h"
#include "cmd/skelvane/core/pending.h"
#include "internal/record.h"
#include "pkg/skelvaneapi/errors.h"
#include "pkg/skelvaneapi/machines.h"
#include "pkg/skelvaneapi/operation.h"
#include "pkg/skelvaneapi/snapshots.h"

namespace {

template <class T>
void decodeEncode(std::string_view text) {
  T rec;
  if (sv::json::decodeText(text, rec)) return;
  auto v = sv::json::encode(rec);
  if (v && !sv::json::marshal(*v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  skelvaneapi::Operation op;
  if (!sv::json::decodeText(text, op)) {
    skelvane::opDisplay(op);
    skelvane::opError(op, skelvane::opLabel(op, ""));
  }
  decodeEncode<skelvaneapi::Operation>(text);
  decodeEncode<skelvaneapi::MachineList>(text);
  decodeEncode<skelvaneapi::Snapshot>(text);
  decodeEncode<skelvaneapi::Usage>(text);
  decodeEncode<skelvane::pendingFile>(text);
  for (int status : {400, 404, 409, 503}) {
    sv::Error e = skelvaneapi::decodeError(status, text);
    e.message();
    skelvane::definitive(e);
  }
  return 0;
}
