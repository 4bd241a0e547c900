// Any bytes as the sandbox-side answers the program reads from the service, and as its
// pending-change file: decoding, the error decoding of every status class, the progress
// texts and the views that print these records must never crash, and a decoded record must
// write out as text that reads back and writes the same again.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string_view>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/mutate.h"
#include "cmd/skelvane/core/pending.h"
#include "cmd/skelvane/sandbox/sandbox.h"
#include "cmd/skelvane/snapshot/snapshot.h"
#include "fuzz/fuzz_support.h"
#include "pkg/skelvaneapi/errors.h"
#include "pkg/skelvaneapi/machines.h"
#include "pkg/skelvaneapi/operation.h"
#include "pkg/skelvaneapi/snapshots.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The views print local times; a fixed zone keeps them from reading a zone file per input.
  setenv("TZ", "UTC0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const sv::Time now = sv::Time::unix(1717243200, 0, 0);
  std::ostringstream out;

  for (int status : {400, 404, 409, 503}) {
    sv::Error e = skelvaneapi::decodeError(status, text);
    fuzz::require(static_cast<bool>(e), "an error status always gives an error");
    fuzz::require(!e.message().empty(), "a service error says something");
    fuzz::require(!skelvaneapi::ErrorCode(e).empty(), "a service error always has a code");
    skelvane::definitive(e);
  }

  auto doc = sv::json::parse(text);
  if (!doc) return 0;
  skelvaneapi::Operation op;
  if (fuzz::stableRecord(*doc, &op)) {
    skelvane::opDisplay(op);
    skelvane::opStatus(op);
    sv::Error e = skelvane::opError(op, skelvane::opLabel(op, ""));
    if (e) fuzz::require(!e.message().empty(), "an operation's error says something");
  }
  skelvaneapi::Machine m;
  if (fuzz::stableRecord(*doc, &m)) {
    skelvane::writeMachineDetail(out, m, "", now);
    skelvane::writeTimeout(out, m, now);
    skelvane::specString(m.Spec);
    skelvane::sizeText(m.Spec);
  }
  skelvaneapi::MachineList ml;
  if (fuzz::stableRecord(*doc, &ml) && ml.Machines)
    skelvane::writeMachineTable(out, *ml.Machines, now);
  skelvaneapi::SnapshotList sl;
  if (fuzz::stableRecord(*doc, &sl) && sl.Snapshots) {
    std::map<std::string, std::string> names;
    for (const auto& s : *sl.Snapshots) names[s.SourceMachineID] = s.Name;
    skelvane::writeSnapshotTable(out, *sl.Snapshots, names, now);
  }
  skelvaneapi::Usage u;
  if (fuzz::stableRecord(*doc, &u)) (void)skelvane::writeUsage(out, u, now);
  fuzz::stableRecord<skelvaneapi::Snapshot>(*doc);
  fuzz::stableRecord<skelvaneapi::TemplateList>(*doc);
  fuzz::stableRecord<skelvaneapi::Files>(*doc);
  fuzz::stableRecord<skelvaneapi::ActivityLease>(*doc);
  fuzz::stableRecord<skelvane::pendingFile>(*doc);
  return 0;
}
