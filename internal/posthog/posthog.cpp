/*
 * Builds PostHog batch requests and posts them in order. Send calls sendAll, which borrows the
 * caller's HttpClient or creates one, cuts the events into batches and passes each to send. There
 * batchBody turns the events into JSON through wireEvent, and the response status decides between
 * success and an error. A failure ends the run but does not undo batches already accepted, so
 * calling again with the same vector sends those again.
 */
#include "internal/posthog/posthog.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "internal/json.h"
#include "internal/text.h"

namespace sv::posthog {
namespace {

std::string formatUUID(const unsigned char (&b)[16]) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0xf];
  }
  return out;
}

// json::Value keeps insertion order, so the order of these assignments is the order of the keys on
// the wire.
json::Value wireEvent(const Event& e) {
  json::Value w = json::Value::object();
  w["event"] = e.Name;
  w["distinct_id"] = e.DistinctID;
  if (!e.UUID.empty()) w["uuid"] = e.UUID;
  w["timestamp"] = wireTime(e.Timestamp);
  // The properties come as a sorted document and keep that order (nested objects too).
  if (!e.Properties.empty()) w["properties"] = json::Value(e.Properties);
  return w;
}

// The keys stand in sorted order: api_key, batch, historical_migration.
Result<std::string> batchBody(std::string_view key, bool historicalMigration, const Event* first,
                              size_t n) {
  json::Value body = json::Value::object();
  body["api_key"] = std::string(key);
  json::Value batch = json::Value::array();
  for (size_t i = 0; i < n; ++i) batch.push_back(wireEvent(first[i]));
  body["batch"] = std::move(batch);
  if (historicalMigration) body["historical_migration"] = true;
  return json::marshal(body);
}

std::string batchURL(std::string_view host) {
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  return std::string(host) + "/batch/";
}

// The answer's status and, for a refused batch, this much of its body in the error.
constexpr size_t kErrorBodyBytes = 200;

}  // namespace

std::string NewUUID() {
  unsigned char b[16] = {};
  (void)RAND_bytes(b, sizeof b);
  // The top four bits become the version, 4, and the top two bits of byte 8 the variant, binary
  // 10: AB turns into 4B, and FF in byte 8 into BF.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  return formatUUID(b);
}

std::string wireTime(const Time& t) {
  return formatRFC3339Nano(Time::unix(t.sec, t.nsec, 0));
}

Error send(const Context& ctx, HttpClient& client, std::string_view host, std::string_view key,
           bool historicalMigration, const Event* first, size_t n) {
  auto body = batchBody(key, historicalMigration, first, n);
  // The body is complete before anything is sent, so a NaN or infinity in one event's properties
  // fails the whole batch without a request.
  if (!body) return Error::wrap("posthog /batch/", body.error());
  HttpRequest req{.method = "POST",
                  .url = batchURL(host),
                  .headers = {{"Content-Type", "application/json"}},
                  .body = std::move(*body),
                  .maxBody = kErrorBodyBytes};
  auto res = client.send(ctx, req);
  if (!res) return Error::wrap("posthog /batch/", res.error());
  if (res->status >= 200 && res->status <= 299) return {};
  return Error::make(
      fmt::format("posthog /batch/: HTTP {}: {}", res->status, trimSpace(res->body)));
}

Error sendAll(const Context& ctx, HttpClient* client, std::string_view host, std::string_view key,
              bool historicalMigration, const Progress& progress,
              const std::vector<Event>& events) {
  if (events.empty()) return {};
  // Owns a client created here until the loop ends; a client passed in stays the caller's.
  std::unique_ptr<HttpClient> own;
  if (!client) {
    HttpOptions opts;
    opts.getenv = [](std::string_view name) {
      // std::getenv needs a terminated string, which a view does not promise, hence the copy. An
      // unset variable reads as empty.
      const char* v = std::getenv(std::string(name).c_str());
      return v ? std::string(v) : std::string();
    };
    auto c = HttpClient::create(std::move(opts));
    if (!c) return c.error();
    own = std::move(*c);
    client = own.get();
  }
  for (size_t sent = 0; sent < events.size();) {
    // 1200 events go out as 500, 500 and 200.
    const size_t n = std::min(kBatchSize, events.size() - sent);
    if (Error e = send(ctx, *client, host, key, historicalMigration, events.data() + sent, n)) {
      return e;
    }
    // Advancing before the callback makes the reported count include this batch.
    sent += n;
    if (progress) {
      if (Error e = progress(sent)) return e;
    }
  }
  return {};
}

Error Send(const Context& ctx, std::string_view host, std::string_view key,
           const std::vector<Event>& events) {
  return sendAll(ctx, nullptr, host, key, false, nullptr, events);
}

}  // namespace sv::posthog
