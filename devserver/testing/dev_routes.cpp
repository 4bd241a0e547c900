// /_dev/: controls for tests, never part of the service's own API under /v1/.
#include "devserver/accounts/account_json.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/testing/handlers.h"

namespace devserver {
namespace {

// Both clock handlers answer with this. A wait with no time set shows "until" as null instead of
// dropping the key, so each entry has the same two keys.
nlohmann::ordered_json clockJson(const Clock& clock) {
  auto waits = nlohmann::ordered_json::array();
  for (const auto& w : clock.waits())
    waits.push_back({{"what", w.what},
                     {"until", w.until ? nlohmann::ordered_json(timeText(*w.until))
                                       : nlohmann::ordered_json(nullptr)}});
  return {{"now", timeText(clock.now())}, {"fake", clock.fake()}, {"waits", std::move(waits)}};
}

}  // namespace

// A body readJsonObject refuses gets that function's own error; an object that is not a valid
// fault gets a 400 with parseFault's reason.
Reply devAddFault(Call& c) {
  auto j = readJsonObject(c.req);
  if (!j) return j.error();
  auto f = parseFault(*j);
  if (!f) return statusError(400, "invalid fault: " + f.error().message());
  c.server.faults().add(std::move(*f));
  return noContent();
}

Reply devClearFaults(Call& c) {
  c.server.faults().clear();
  return noContent();
}

Reply devListRequests(Call& c) {
  return jsonReply(200, c.server.requests().toJson());
}

Reply devForgetRequests(Call& c) {
  c.server.requests().clear();
  return noContent();
}

Reply devGetClock(Call& c) {
  return jsonReply(200, clockJson(c.server.clock()));
}

Reply devAdvanceClock(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto by = optionalDuration(*body, "advance");
  // An absent key comes back as an empty optional, not an error. Made an error here, it shares the
  // 400 below with a malformed value, and past that check **by is sure to hold a duration.
  if (by && !*by) by = sv::Error::make("\"advance\" is required");
  if (!by) return statusError(400, "invalid clock change: " + by.error().message());
  // A refused advance ends here as a conflict, before the driver is asked to catch up.
  if (auto err = c.server.clock().advance(**by)) return conflict(err.message());
  // Answered only once operations and snapshots stand as they should at the new time.
  c.server.driver().catchUp();
  return jsonReply(200, clockJson(c.server.clock()));
}

}  // namespace devserver
