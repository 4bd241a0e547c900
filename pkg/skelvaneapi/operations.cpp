/*
 * Fetches operations and polls one until it ends. WaitOperation repeats GetOperationWait, handing
 * each fetched state to the progress callback, and returns once Done() holds. Between rounds it
 * sleeps for a growing interval, skips the sleep when the state has just changed, and rides out a
 * limited run of transient errors. A "failed" operation comes back as a value, so callers must
 * check State as well as the error.
 */
#include <algorithm>
#include <chrono>

#include "internal/duration.h"
#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {
namespace {

using namespace std::chrono_literals;

// A zero or negative setting takes the default.
Duration orDefault(Duration d, Duration def) {
  return d > Duration::zero() ? d : def;
}

}  // namespace

sv::Result<Operation> Client::GetOperation(const sv::Context& ctx, const std::string& id) const {
  return GetOperationWait(ctx, id, Duration::zero());
}

sv::Result<Operation> Client::GetOperationWait(const sv::Context& ctx, const std::string& id,
                                               Duration wait) const {
  std::string target = "/v1/operations/" + sv::pathEscape(id);
  if (wait > Duration::zero()) target += "?wait=" + sv::queryEscape(sv::formatDuration(wait));
  return call<Operation>(ctx, {.method = "GET", .path = target});
}

sv::Result<Operation> Client::WaitOperation(const sv::Context& ctx, const std::string& id,
                                            const std::function<void(Operation)>& progress) const {
  const Duration maxInterval = orDefault(PollMax, 1s);
  const Duration failureWindow = orDefault(PollFailureWindow, 10s);
  // Only an exact zero takes the default here: a negative OperationWait is kept and turns the wait
  // query off.
  const Duration wait = OperationWait == Duration::zero() ? Duration(25s) : OperationWait;
  Duration interval = orDefault(PollInitial, 250ms);

  std::optional<Operation> prev;
  int failures = 0;
  Clock::time_point firstFailure;
  for (;;) {
    const auto t0 = Now();
    auto op = GetOperationWait(ctx, id, wait);
    Duration pause = interval;
    if (!op) {
      // Checked first, so a canceled caller gets the context's error and not the request failure
      // it caused.
      if (ctx.canceled()) return ctx.err();
      if (!transient(op.error())) return op.error();
      const auto now = Now();
      if (failures++ == 0) firstFailure = now;
      // Both limits must be passed: with the defaults, five failures within 3 s keep polling, and
      // so do four within 12 s.
      if (failures >= 5 && now - firstFailure >= failureWindow) return op.error();
    } else {
      if (progress) progress(*op);
      if (op->Done()) return std::move(*op);
      const bool changed = !prev || op->State != prev->State || op->Phase != prev->Phase;
      prev = std::move(*op);
      failures = 0;
      // Asks again at once, without growing the interval, because the next request itself can wait
      // for news.
      if (wait > Duration::zero() && changed) continue;
      // Time spent in the request counts towards the pause: 250 ms less a 100 ms call leaves 150
      // ms, and a longer call leaves none.
      pause = std::max(Duration::zero(), interval - (Now() - t0));
    }
    if (sv::Error e = Sleep(ctx, pause)) return e;
    // With the defaults the interval runs 250 ms, 375 ms, about 562 ms, about 844 ms, then stays
    // at 1 s.
    interval = std::min(maxInterval, interval * 3 / 2);
  }
}

}  // namespace skelvaneapi
