// A small sender of analytics events to a PostHog capture endpoint: events go out in batches
// of at most 500, one POST to HOST/batch/ each, and nothing of the answer is kept beyond
// whether the batch was taken.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/context.h"
#include "internal/error.h"
#include "internal/http_client.h"
#include "internal/time.h"

namespace sv::posthog {

struct Event {
  std::string Name;
  std::string DistinctID;
  std::string UUID;  // empty: the event goes without one
  Time Timestamp;
  // Written with sorted keys; an empty object leaves the properties out.
  nlohmann::json Properties = nlohmann::json::object();
};

// The most events one request carries.
inline constexpr size_t kBatchSize = 500;

// A random version-4 UUID in lower-case text. A failing random source is not reported: the
// ID only tells events apart.
std::string NewUUID();

// The time in UTC as RFC 3339 with the fraction's trailing zeros dropped.
std::string wireTime(const Time& t);

// Called after each batch the endpoint took, with the number of events sent so far; an error
// stops the sending and is returned.
using Progress = std::function<Error(size_t sent)>;

// Sends events in order, kBatchSize at a time, and stops at the first failure, which it
// returns. client null: a client of its own with the default settings and proxies from the
// process environment. No events: no request.
Error sendAll(const Context& ctx, HttpClient* client, std::string_view host, std::string_view key,
              bool historicalMigration, const Progress& progress,
              const std::vector<Event>& events);
// One batch. Any status from 200 to 299 means it was taken; any other fails with at most 200
// bytes of the answer.
Error send(const Context& ctx, HttpClient& client, std::string_view host, std::string_view key,
           bool historicalMigration, const Event* first, size_t n);
// sendAll with a client of its own, no progress callback and no historical_migration.
Error Send(const Context& ctx, std::string_view host, std::string_view key,
           const std::vector<Event>& events);

}  // namespace sv::posthog
